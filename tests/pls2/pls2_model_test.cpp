// GetMatrixPLS2 / OutPLS2 through the exports: the model against a PLS2 computed from singular
// vectors, the outputs of each mode, refused argument pairs, and memory failures in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "frame/workspace.h"
#include "latentix.h"
#include "pls2_run.h"

namespace {

using lxtest::Matrix;
using pls2test::Pls2Run;
using pls2test::RunPls2;
using pls2test::Switches;

// Responses that depend on X, with their own offsets and spreads, plus noise.
Matrix ResponsesOf(const Matrix& x, int k, uint64_t seed) {
    const Matrix noise = lxtest::RandomMatrix(x.rows, k, seed);
    Matrix y = lxtest::MakeMatrix(x.rows, k, {});
    for (int i = 0; i < x.rows; ++i)
        for (int r = 0; r < k; ++r) {
            double v = 0.5 * noise.at(i, r) + 100.0 * (r + 1) * ((r % 2) ? -1 : 1);
            for (int j = 0; j < x.cols; ++j) v += (1.0 + ((j + r) % 3)) * x.at(i, j) / (r + 1);
            y.at(i, r) = v;
        }
    return y;
}

struct ReferenceCase {
    std::string name;
    Matrix x, y;
    int components;
    Switches switches;
};

std::vector<ReferenceCase> ReferenceCases() {
    const lxtest::DataSet linnerud = lxtest::LoadDataSet("linnerud.csv");
    const Matrix lx = lxtest::Columns(linnerud.values, {0, 1, 2});
    const Matrix ly = lxtest::Columns(linnerud.values, {3, 4, 5});
    const Matrix rx = lxtest::RandomMatrix(30, 7, 11);
    // Two X columns and three unscaled responses whose last has the largest sum of squares: the
    // start column index 2 has no X column, so the X-score seed is all zeros.
    const Matrix nx = lxtest::RandomMatrix(15, 2, 5);
    Matrix ny = ResponsesOf(nx, 3, 6);
    for (int i = 0; i < ny.rows; ++i) ny.at(i, 2) *= 10.0;
    Switches unscaledY;
    unscaledY.scaleY = 0;
    // Raw X of magnitude 1e-20: the tolerance 1e-10 t^T t is far below the rounding of t, so an
    // inner iteration can only end at the pass limit, keeping the last pass's vectors.
    Matrix tx = lxtest::RandomMatrix(12, 4, 3);
    const Matrix ty = ResponsesOf(tx, 3, 4);
    for (double& v : tx.v) v *= 1e-20;
    Switches rawX;
    rawX.centerX = rawX.scaleX = 0;
    return {{"linnerud", lx, ly, 3, Switches()},
            {"random 30x7, 3 responses", rx, ResponsesOf(rx, 3, 12), 5, Switches()},
            {"start column beyond X", nx, ny, 2, unscaledY},
            {"tiny X scores", tx, ty, 3, rawX}};
}

// Each component against the dominant singular pair of X^T F of the deflated matrices, up to
// one sign per component (w, t, p, q and u flip together).
TEST(Pls2Model, AgreesWithSingularVectorsOfTheDeflatedCrossProduct) {
    for (const ReferenceCase& c : ReferenceCases()) {
        SCOPED_TRACE(c.name);
        const int n = c.x.rows, m = c.x.cols, k = c.y.cols, A = c.components;
        const Pls2Run run = RunPls2(c.x, c.y, A, 0, Matrix(), 0, Matrix(), c.switches);
        ASSERT_EQ(run.status, 1);
        const pls2test::Pls2Reference ref = pls2test::ReferencePls2(c.x, c.y, A, c.switches);
        for (int a = 0; a < A; ++a) {
            double dot = 0.0;
            for (int j = 0; j < m; ++j) dot += run.w[a * m + j] * ref.w[a * m + j];
            const double sign = dot < 0 ? -1.0 : 1.0;
            auto check = [&](const char* what, const std::vector<double>& got,
                             const std::vector<double>& want, int len) {
                double scale = 0.0, worst = 0.0;
                for (int i = 0; i < len; ++i) {
                    scale = std::max(scale, std::fabs(want[a * len + i]));
                    worst = std::max(worst,
                                     std::fabs(got[a * len + i] - sign * want[a * len + i]));
                }
                EXPECT_LE(worst, 1e-7 * scale) << what << " of component " << a;
            };
            check("w", run.w, ref.w, m);
            check("t", run.t, ref.t, n);
            check("p", run.p, ref.p, m);
            check("q", run.q, ref.q, k);
            check("u", run.u, ref.u, n);
        }
    }
}

// What each output array receives in each accepted mode: counts written, the element after them
// untouched.
TEST(Pls2Model, WritesEachModesTablesAndPlaceholders) {
    const Matrix x = lxtest::RandomMatrix(12, 4, 3), y = ResponsesOf(x, 2, 4);
    const Matrix testX = lxtest::RandomMatrix(5, 4, 8), testY = ResponsesOf(testX, 2, 9);
    const int n = 12, m = 4, k = 2, A = 2, N = 5, M = 3;
    struct Mode {
        const char* name;
        int xValidation, yValidation;
        int tCount, pCount, qCount;  // model tables: 0 means the placeholder
        int tNewCount, uNewCount;    // validation tables: 0 means the placeholder
    };
    const Mode modes[] = {
        {"none", 0, 0, A * n, A * m, A * k, 0, 0},
        {"test set, X side", N, 0, A * n, A * m, A * k, A * N, 0},
        {"test set, both sides", N, M, A * n, A * m, A * k, A * N, A * M},
        {"cross-validation, both sides", LX_CROSS_VALIDATION, LX_CROSS_VALIDATION, 0, 0, 0, A * n,
         A * n},
        {"cross-validation, X side", LX_CROSS_VALIDATION, 0, 0, 0, 0, A * n, A * n},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        const Pls2Run run = RunPls2(x, y, A, mode.xValidation, testX, mode.yValidation,
                                    lxtest::RowsOf(testY, 0, M));
        ASSERT_EQ(run.status, 1);
        auto check = [](const char* what, const std::vector<double>& out, int count) {
            if (count == 0) {
                EXPECT_EQ(out[0], 1.0) << what;
                EXPECT_EQ(out[1], lxtest::kSentinel) << what;
                return;
            }
            for (int e = 0; e < count; ++e)
                ASSERT_NE(out[e], lxtest::kSentinel) << what << " element " << e;
            EXPECT_EQ(out[count], lxtest::kSentinel) << what;
        };
        check("T", run.t, mode.tCount);
        check("P", run.p, mode.pCount);
        check("W", run.w, mode.pCount);
        check("U", run.u, mode.tCount);
        check("Q", run.q, mode.qCount);
        check("Tnew", run.tNew, mode.tNewCount);
        check("Unew", run.uNew, mode.uNewCount);
        if (mode.xValidation == LX_CROSS_VALIDATION && mode.yValidation == 0) {
            for (int e = 0; e < A * n; ++e) EXPECT_EQ(run.uNew[e], 0.0);
        }
    }
}

TEST(Pls2Model, NoComponentsWritesOnlyThePlaceholders) {
    const Matrix x = lxtest::RandomMatrix(6, 3, 1), y = ResponsesOf(x, 2, 2);
    const Pls2Run run = RunPls2(x, y, 0);
    ASSERT_EQ(run.status, 1);
    for (const std::vector<double>* out : {&run.t, &run.p, &run.w, &run.u, &run.q})
        EXPECT_EQ((*out)[0], lxtest::kSentinel);
    EXPECT_EQ(run.tNew[0], 1.0);
    EXPECT_EQ(run.uNew[0], 1.0);
}

// Pairs without a meaning are refused before any cell is read, leaving no model.
TEST(Pls2Model, RefusesPairsWithoutAMeaning) {
    const Matrix x = lxtest::RandomMatrix(12, 3, 1), y = ResponsesOf(x, 2, 2);
    const Matrix testX = lxtest::RandomMatrix(4, 3, 3), testY = ResponsesOf(testX, 2, 4);
    const std::vector<LxCell> xc = lxtest::HostCells(x), yc = lxtest::HostCells(y);
    const std::vector<LxCell> txc = lxtest::HostCells(testX), tyc = lxtest::HostCells(testY);
    struct Refused {
        const char* name;
        int rows, yVars, xValidation, yValidation;
    };
    const Refused cases[] = {
        {"no validation with a response code", 12, 2, 0, 2},
        {"no validation with -2 responses", 12, 2, 0, LX_CROSS_VALIDATION},
        {"test set with -2 responses", 12, 2, 4, LX_CROSS_VALIDATION},
        {"test set with -1 responses", 12, 2, 4, -1},
        {"more response rows than test objects", 12, 2, 3, 4},
        {"cross-validation with test responses", 12, 2, LX_CROSS_VALIDATION, 2},
        {"cross-validation with -1 responses", 12, 2, LX_CROSS_VALIDATION, -1},
        {"negative code other than -2", 12, 2, -1, 0},
        {"no response variables", 12, 0, 0, 0},
        {"cross-validation of one row", 1, 2, LX_CROSS_VALIDATION, LX_CROSS_VALIDATION},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetMatrixPLS2(xc.data(), yc.data(), c.rows, 3, c.yVars, 2, 1, 1, 1, 1,
                                c.xValidation, txc.data(), c.yValidation, tyc.data()),
                  0);
        EXPECT_EQ(lx::Workspace().kind, lx::ModelKind::kNone);
        std::vector<double> out = lxtest::Sentinels(2);
        double* o = out.data();
        EXPECT_EQ(OutPLS2(o, o, o, o, o, o, o), 1);
        EXPECT_EQ(out[0], 1.0);
        EXPECT_EQ(out[1], lxtest::kSentinel);
    }
}

// Every allocation of every mode, failing once and from then on: 0, no model, nothing left.
TEST(Pls2Model, MemoryFailuresReleaseEverythingInEveryMode) {
    const Matrix x = lxtest::RandomMatrix(13, 3, 21), y = ResponsesOf(x, 2, 22);
    const Matrix testX = lxtest::RandomMatrix(4, 3, 23), testY = ResponsesOf(testX, 2, 24);
    const std::vector<LxCell> xc = lxtest::HostCells(x), yc = lxtest::HostCells(y);
    const std::vector<LxCell> txc = lxtest::HostCells(testX), tyc = lxtest::HostCells(testY);
    const int pairs[][2] = {{0, 0},
                            {4, 0},
                            {4, 4},
                            {4, 2},
                            {LX_CROSS_VALIDATION, LX_CROSS_VALIDATION},
                            {LX_CROSS_VALIDATION, 0}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE("xValidation " + std::to_string(pair[0]) + ", yValidation " +
                     std::to_string(pair[1]));
        std::vector<double> out(200);
        double* o = out.data();
        const lxtest::SweepResult result = lxtest::SweepAllocationFailures(
            [&] {
                return GetMatrixPLS2(xc.data(), yc.data(), 13, 3, 2, 3, 1, 1, 1, 1, pair[0],
                                     txc.data(), pair[1], tyc.data());
            },
            [&] { OutPLS2(o, o, o, o, o, o, o); },
            [] { return lx::Workspace().kind == lx::ModelKind::kNone; });
        EXPECT_GT(result.failurePoints, 5);
        for (const std::string& problem : result.problems) ADD_FAILURE() << problem;
    }
}

}  // namespace
