// The figures a fit works out after its decomposition (the calibration predictions and errors,
// the selectivity ratios, VIP, T2 and Q, the transposed tables) run in blocks side by side on
// the team's threads: every table must keep the bits of the single-threaded run when every
// job is split (grain 1) at 3 and at all threads, at the full count and after a change of the
// count in use.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis_helpers.h"
#include "numeric/thread_team.h"

namespace {

using lxtest::Matrix;

struct Tables {
    std::vector<std::string> names;
    std::vector<Matrix> values;
};

Tables AllTables(const LxaModel* model) {
    Tables t;
    int32_t count = 0;
    EXPECT_EQ(lxa_model_table_count(model, &count), LXA_OK);
    for (int32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        EXPECT_EQ(lxa_model_table_name(model, i, &name, nullptr), LXA_OK);
        t.names.push_back(name);
        t.values.push_back(lxatest::Table(model, name));
    }
    return t;
}

void ExpectSameBits(const Tables& got, const Tables& want, const std::string& what) {
    ASSERT_EQ(got.names, want.names) << what;
    for (size_t k = 0; k < want.values.size(); ++k) {
        const std::vector<double>& a = got.values[k].v;
        const std::vector<double>& b = want.values[k].v;
        ASSERT_EQ(a.size(), b.size()) << what << " " << want.names[k];
        for (size_t e = 0; e < a.size(); ++e)
            if (!(a[e] == b[e] && std::signbit(a[e]) == std::signbit(b[e])) && !(a[e] != a[e] && b[e] != b[e])) {
                ADD_FAILURE() << what << ": table " << want.names[k] << " entry " << e << ": " << a[e]
                              << " against " << b[e];
                break;
            }
    }
}

TEST(FitFigures, KeepTheSingleThreadedBitsWhenEveryJobIsSplit) {
    // Tall enough for many blocks of rows; a few references missing in one case.
    const Matrix x = lxtest::RandomMatrix(2500, 14, 41), wide = lxtest::RandomMatrix(30, 400, 42);
    Matrix y = lxtest::RandomMatrix(2500, 4, 43), wideY = lxtest::RandomMatrix(30, 3, 44);
    for (int i = 0; i < y.rows; ++i)
        for (int k = 0; k < y.cols; ++k) y.at(i, k) += x.at(i, k) - 0.5 * x.at(i, k + 3);
    Matrix positive = y;
    for (double& v : positive.v) v = std::fabs(v) + 1.0;
    Matrix y1 = lxtest::MakeMatrix(y.rows, 1, std::vector<double>(static_cast<size_t>(y.rows)));
    for (int i = 0; i < y.rows; ++i) y1.at(i, 0) = y.at(i, 0);
    struct Case {
        const char* label;
        int kind;
        const char* method;
        const Matrix* x;
        const Matrix* y;
        const char* plan;
        const char* transform;
        const char* scaling;
    };
    const Case cases[] = {
        {"PLS2 kernel", LXA_KIND_PLS2, "kernel", &x, &y, "none", "", ""},
        {"PLS2 nipals, folds", LXA_KIND_PLS2, "nipals", &x, &y, "venetian:5", "", ""},
        {"PLS2 kernel, log responses", LXA_KIND_PLS2, "kernel", &x, &positive, "none", "log", ""},
        {"PLS2 kernel, pareto", LXA_KIND_PLS2, "kernel", &x, &y, "none", "", "pareto"},
        {"PLS1 kernel, folds", LXA_KIND_PLS1, "kernel", &x, &y1, "contiguous:4", "", ""},
        {"PLS2 wide", LXA_KIND_PLS2, "auto", &wide, &wideY, "none", "", ""},
        {"PCA gram", LXA_KIND_PCA, "gram", &x, nullptr, "none", "", ""},
        {"PCA wide", LXA_KIND_PCA, "auto", &wide, nullptr, "none", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Tables alone, aloneAtTwo;
        for (const int threads : {1, 3, 0}) {
            lx::SetParallelGrainForTesting(threads == 1 ? 0 : 1);
            lxatest::Request r;
            r.kind = c.kind;
            r.components = 5;
            r.method = c.method;
            r.plan = c.plan;
            r.threads = threads;
            r.x = c.x;
            r.y = c.y;
            r.responseTransform = c.transform;
            r.columnScaling = c.scaling;
            r.columnScalingY = c.scaling;
            const lxatest::Fitted f = lxatest::Fit(r);
            ASSERT_EQ(f.code, LXA_OK) << f.message;
            const Tables full = AllTables(f.model);
            ASSERT_EQ(lxa_model_use_components(f.model, 2, nullptr), LXA_OK);
            const Tables two = AllTables(f.model);
            lx::SetParallelGrainForTesting(0);
            if (threads == 1) {
                alone = full;
                aloneAtTwo = two;
                continue;
            }
            ExpectSameBits(full, alone, std::to_string(threads) + " threads");
            ExpectSameBits(two, aloneAtTwo, std::to_string(threads) + " threads, 2 components");
        }
    }
}

}  // namespace
