// The blocked and fused kernels against the plain reference loops of reference_loops.h: one
// running sum per output element, ascending index, exactly as the kernels were first written. Every
// comparison is bit for bit, including NaN payloads and signed zeros, over odd sizes that leave
// remainders in every blocked loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "nipals/convergence.h"
#include "numeric/kernels.h"
#include "numeric/scaling.h"
#include "numeric/thread_team.h"
#include "numeric/wide_kernels.h"
#include "pca/nipals_pca.h"
#include "reference_loops.h"
#include "test_support.h"

namespace {

using namespace lxref;

int RefStartColumn(const double* x, size_t rows, size_t cols) {
    int best = 0;
    double largest = 0.0;
    for (size_t j = 0; j < cols; ++j) {
        double sum = 0.0;
        for (size_t i = 0; i < rows; ++i) sum += std::fabs(x[i * cols + j]);
        if (j == 0) {
            largest = sum;
        } else if (largest < sum) {
            best = static_cast<int>(j);
            largest = sum;
        }
    }
    return best;
}

// Strand i of the flat buffer: positions i, i + rows, i + 2 rows, ..., summed strand by strand.
double RefPcaStopMeasure(const double* x, size_t rows, size_t cols) {
    double measure = 0.0;
    for (size_t i = 0; i < rows; ++i) {
        double sum = 0.0;
        for (size_t k = 0; k < cols; ++k) sum += std::fabs(x[i + rows * k]);
        if (sum > measure) measure = sum;
    }
    return measure;
}

// The NIPALS loop as first written: separate products, a stop measure and a start-column sweep
// of their own, and a plain deflation.
int RefNipalsPca(double* x, size_t n, size_t m, int components, double* t, double* p,
                 std::vector<int>* passes) {
    Vec tv(n), tOld(n), v(m), pv(m);
    const double stopLevel = RefPcaStopMeasure(x, n, m) * lx::kStopFraction;
    bool active = true;
    for (int a = 0; a < components; ++a) {
        double* ta = t + static_cast<size_t>(a) * n;
        double* pa = p + static_cast<size_t>(a) * m;
        if (!active) {
            for (size_t i = 0; i < n; ++i) ta[i] = 0.0;
            for (size_t j = 0; j < m; ++j) pa[j] = 0.0;
            passes->push_back(0);
            continue;
        }
        const size_t c = static_cast<size_t>(RefStartColumn(x, n, m));
        for (size_t i = 0; i < n; ++i) tOld[i] = x[i * m + c];
        int pass = 0;
        for (; pass < lx::kMaxInnerPasses; ++pass) {
            RefMultiplyTransposedVector(x, n, m, tOld.data(), v.data());
            const double norm = RefNorm(v.data(), m);
            for (size_t j = 0; j < m; ++j) pv[j] = v[j] / norm;
            RefMultiplyMatrixVector(x, n, m, pv.data(), tv.data());
            const double tol = lx::kConvergenceFactor * RefNorm(tv.data(), n);
            bool converged = true;
            for (size_t i = 0; i < n; ++i)
                if (std::fabs(tv[i] - tOld[i]) > tol) converged = false;
            if (converged) break;
            tOld = tv;
        }
        passes->push_back(pass < lx::kMaxInnerPasses ? pass + 1 : pass);
        for (size_t i = 0; i < n; ++i) ta[i] = tv[i];
        for (size_t j = 0; j < m; ++j) pa[j] = pv[j];
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < m; ++j) x[i * m + j] = x[i * m + j] - tv[i] * pv[j];
        if (a < components - 1 && RefPcaStopMeasure(x, n, m) < stopLevel) active = false;
    }
    return active ? 1 : -1;
}

// ---- Kernels ---------------------------------------------------------------------------------

// The pass from X's transposed copy must give the reference t = X p and v = X^T t.
void ExpectPassByColumnsMatches(const Matrix& x, const Vec& p, const Vec& tRef, const Vec& vRef) {
    const size_t rn = static_cast<size_t>(x.rows), rm = static_cast<size_t>(x.cols);
    Vec xt(rn * rm), t(rn, 7.0), v(rm, 7.0);
    lx::Transpose(x.v.data(), x.rows, x.cols, xt.data());
    lx::MultiplyBothWaysByColumns(x.v.data(), xt.data(), x.rows, x.cols, p.data(), t.data(),
                                  v.data());
    EXPECT_EQ(FirstBitDifference(t, tRef), -1) << "MultiplyBothWaysByColumns t";
    EXPECT_EQ(FirstBitDifference(v, vRef), -1) << "MultiplyBothWaysByColumns v";
}

// Rows are taken 32, then 4 to 28, then one at a time: every count of rows up to 70 reaches
// each split.
TEST(KernelIdentity, PassByColumnsMatchesPlainLoopsForEveryRowSplit) {
    uint64_t seed = 900;
    for (int n = 1; n <= 70; ++n)
        for (int m : {1, 5}) {
            const Special special = n % 3 == 0 ? Special::kBoth : Special::kNone;
            SCOPED_TRACE(::testing::Message() << n << " x " << m);
            const Matrix x = Data(n, m, seed++, special);
            const Vec p = Data(1, m, seed++, special).v;
            const size_t rn = static_cast<size_t>(n), rm = static_cast<size_t>(m);
            Vec tRef(rn), vRef(rm);
            RefMultiplyMatrixVector(x.v.data(), rn, rm, p.data(), tRef.data());
            RefMultiplyTransposedVector(x.v.data(), rn, rm, tRef.data(), vRef.data());
            ExpectPassByColumnsMatches(x, p, tRef, vRef);
        }
}

// The one-thread fused pass takes rows in a pipeline of eight-row blocks (one sweep finds a
// block's scores and adds the block before it to v), then four rows, then single rows; its
// scores hold several rows in vector lanes and take columns a register's width at a time, then
// one by one; X p alone takes eight-row blocks in lanes too. Row counts on either side of each
// block size, column counts on either side of each lane width, and large tables, on each vector
// path.
TEST(KernelIdentity, RowLanePassesMatchPlainLoopsOnEveryVectorPath) {
    struct Shape {
        int rows, cols;
    };
    std::vector<Shape> shapes;
    for (int n : {1, 3, 4, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 29, 44})
        for (int m : {1, 2, 3, 4, 5, 6, 7, 9, 17}) shapes.push_back({n, m});
    // Over 2^20 cells with at least 64 columns the pass prefetches; 40003 x 7 is too narrow to.
    for (Shape large : {Shape{1031, 1021}, Shape{4099, 257}, Shape{17, 65537}, Shape{40003, 7}})
        shapes.push_back(large);
    std::vector<int> paths = {1};
    if (lx::Avx2Available()) paths.push_back(2);
    lx::SetThreadBudgetForTesting(1);
    uint64_t seed = 700;
    for (int path : paths) {
        lx::SetVectorPathForTesting(path);
        for (const Shape& shape : shapes) {
            const Special special = (shape.rows + shape.cols) % 2 == 0 ? Special::kBoth
                                                                       : Special::kNone;
            SCOPED_TRACE(::testing::Message() << "path " << path << ", " << shape.rows << " x "
                                              << shape.cols);
            const Matrix x = Data(shape.rows, shape.cols, seed++, special);
            const Vec p = Data(1, shape.cols, seed++, special).v;
            const size_t rn = static_cast<size_t>(shape.rows), rm = static_cast<size_t>(shape.cols);
            Vec tRef(rn), vRef(rm), t(rn, 7.0), v(rm, 7.0);
            RefMultiplyMatrixVector(x.v.data(), rn, rm, p.data(), tRef.data());
            RefMultiplyTransposedVector(x.v.data(), rn, rm, tRef.data(), vRef.data());
            lx::MultiplyBothWays(x.v.data(), shape.rows, shape.cols, p.data(), t.data(), v.data());
            EXPECT_EQ(FirstBitDifference(t, tRef), -1) << "t";
            EXPECT_EQ(FirstBitDifference(v, vRef), -1) << "v";
            Vec tAlone(rn, 7.0);
            lx::MultiplyMatrixVector(x.v.data(), shape.rows, shape.cols, p.data(), tAlone.data());
            EXPECT_EQ(FirstBitDifference(tAlone, tRef), -1) << "X p alone";
        }
    }
    lx::SetVectorPathForTesting(0);
    lx::SetThreadBudgetForTesting(0);
}

TEST(KernelIdentity, ProductsAndSumsMatchPlainLoopsOverOddSizes) {
    uint64_t seed = 1;
    for (int n : kSizes) {
        for (int m : kSizes) {
            for (Special special : kSpecials) {
                SCOPED_TRACE(::testing::Message()
                             << n << " x " << m << " special " << static_cast<int>(special));
                const Matrix x = Data(n, m, seed++, special);
                const size_t rn = static_cast<size_t>(n), rm = static_cast<size_t>(m);
                // Vectors with their own special values, so NaN and infinity enter both ways.
                Vec p = Data(1, m, seed++, special).v;
                Vec tIn = Data(1, n, seed++, special).v;

                Vec tRef(rn), t(rn, 7.0);
                RefMultiplyMatrixVector(x.v.data(), rn, rm, p.data(), tRef.data());
                lx::MultiplyMatrixVector(x.v.data(), n, m, p.data(), t.data());
                EXPECT_EQ(FirstBitDifference(t, tRef), -1) << "MultiplyMatrixVector";

                Vec vRef(rm), v(rm, 7.0);
                RefMultiplyTransposedVector(x.v.data(), rn, rm, tIn.data(), vRef.data());
                lx::MultiplyTransposedVector(x.v.data(), n, m, tIn.data(), v.data());
                EXPECT_EQ(FirstBitDifference(v, vRef), -1) << "MultiplyTransposedVector";

                // The fused pass: t = X p, then v = X^T of that t.
                Vec tBoth(rn, 7.0), vBoth(rm, 7.0), vOfT(rm);
                lx::MultiplyBothWays(x.v.data(), n, m, p.data(), tBoth.data(), vBoth.data());
                RefMultiplyTransposedVector(x.v.data(), rn, rm, tRef.data(), vOfT.data());
                EXPECT_EQ(FirstBitDifference(tBoth, tRef), -1) << "MultiplyBothWays t";
                EXPECT_EQ(FirstBitDifference(vBoth, vOfT), -1) << "MultiplyBothWays v";
                ExpectPassByColumnsMatches(x, p, tRef, vOfT);

                // Column sums of X and of a second matrix of the same rows.
                const Matrix y = Data(n, m, seed++, special);
                double xNorm = 7.0, yNorm = 7.0;
                lx::MaxColumnAbsSum(x.v.data(), y.v.data(), n, m, m, &xNorm, &yNorm);
                EXPECT_EQ(FirstBitDifference({xNorm, yNorm},
                                             {RefLargestColumnAbsSum(x.v.data(), rn, rm),
                                              RefLargestColumnAbsSum(y.v.data(), rn, rm)}),
                          -1)
                    << "MaxColumnAbsSum";

                // The fused deflation: X - t p^T, its largest column sum and X^T u of the result,
                // each part present or left out.
                for (bool deflate : {false, true})
                    for (bool multiply : {false, true}) {
                        Vec xRef = x.v, xFused = x.v, uIn = Data(1, n, seed++, special).v;
                        if (deflate)
                            for (size_t i = 0; i < rn; ++i)
                                for (size_t j = 0; j < rm; ++j)
                                    xRef[i * rm + j] = xRef[i * rm + j] - tIn[i] * p[j];
                        Vec vDef(rm, 7.0), vDefRef(rm, 7.0), sums(rm, 7.0);
                        if (multiply)
                            RefMultiplyTransposedVector(xRef.data(), rn, rm, uIn.data(),
                                                        vDefRef.data());
                        double largest = 7.0;
                        lx::DeflateSumAndMultiply(xFused.data(), n, m,
                                                  deflate ? tIn.data() : nullptr, p.data(),
                                                  uIn.data(), multiply ? vDef.data() : nullptr,
                                                  sums.data(), &largest);
                        SCOPED_TRACE(::testing::Message()
                                     << "deflate " << deflate << " multiply " << multiply);
                        EXPECT_EQ(FirstBitDifference(xFused, xRef), -1) << "deflated X";
                        EXPECT_EQ(FirstBitDifference(vDef, vDefRef), -1) << "X^T u";
                        EXPECT_EQ(FirstBitDifference({largest},
                                                     {RefLargestColumnAbsSum(xRef.data(), rn, rm)}),
                                  -1)
                            << "largest column sum";
                    }

                Vec scratch(std::max(rn, rm));
                EXPECT_EQ(lx::StartColumn(x.v.data(), n, m, scratch.data()),
                          RefStartColumn(x.v.data(), rn, rm));
                EXPECT_EQ(FirstBitDifference({lx::PcaStopMeasure(x.v.data(), n, m, scratch.data())},
                                             {RefPcaStopMeasure(x.v.data(), rn, rm)}),
                          -1)
                    << "PcaStopMeasure";
            }
        }
    }
}

// ---- Column statistics -----------------------------------------------------------------------

// Autoscale's statistics as first written: one column at a time, strided, the equal-values rule
// first.
void RefColumnStatistics(const double* x, size_t n, size_t stride, double* mean, double* std) {
    bool equal = n >= 2;
    for (size_t i = 1; i < n && equal; ++i) equal = x[i * stride] == x[0];
    if (equal) {
        *mean = x[0];
        *std = 0.0;
        return;
    }
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += x[i * stride];
    const double m = sum / static_cast<double>(n);
    double squares = 0.0;
    for (size_t i = 0; i < n; ++i) squares += (x[i * stride] - m) * (x[i * stride] - m);
    *mean = m;
    *std = std::sqrt(squares / (static_cast<double>(n) - 1.0));
}

TEST(KernelIdentity, BlockedColumnStatisticsMatchOneColumnAtATime) {
    uint64_t seed = 900;
    for (int n : kSizes) {
        for (int m : {1, 3, 255, 257, 1001}) {
            for (Special special : kSpecials) {
                SCOPED_TRACE(::testing::Message()
                             << n << " x " << m << " special " << static_cast<int>(special));
                Matrix x = Data(n, m, seed++, special);
                // A constant column and one whose first value alone differs.
                for (int i = 0; i < n; ++i) {
                    x.at(i, 0) = 2.5;
                    if (m > 1) x.at(i, m - 1) = i == 0 ? 1.0 : 3.0;
                }
                const size_t rn = static_cast<size_t>(n), rm = static_cast<size_t>(m);
                Vec meanRef(rm), stdRef(rm), mean(rm), std(rm), xRef = x.v;
                for (size_t j = 0; j < rm; ++j)
                    RefColumnStatistics(x.v.data() + j, rn, rm, &meanRef[j], &stdRef[j]);
                for (size_t i = 0; i < rn; ++i)
                    for (size_t j = 0; j < rm; ++j) {
                        double& value = xRef[i * rm + j];
                        value = value - meanRef[j];
                        if (stdRef[j] != 0.0) value = value / stdRef[j];
                    }
                lx::Autoscale(x.v.data(), n, m, true, true, mean.data(), std.data());
                EXPECT_EQ(FirstBitDifference(mean, meanRef), -1) << "mean";
                EXPECT_EQ(FirstBitDifference(std, stdRef), -1) << "deviation";
                EXPECT_EQ(FirstBitDifference(x.v, xRef), -1) << "scaled X";
            }
        }
    }
}

// ---- Whole PCA decompositions ----------------------------------------------------------------

struct PcaCase {
    const char* name;
    Matrix x;
    int components;
};

std::vector<PcaCase> PcaCases() {
    std::vector<PcaCase> cases;
    uint64_t seed = 100;
    for (int n : kSizes)
        for (int m : kSizes) {
            if (n * static_cast<long>(m) > 7 * 1001) continue;  // 1001 x 1001 adds time, no path
            cases.push_back({"random", Data(n, m, seed++, Special::kNone), 4});
        }
    cases.push_back({"nan", Data(7, 3, seed++, Special::kNaN), 3});
    cases.push_back({"infinity", Data(3, 7, seed++, Special::kInfinity), 3});
    cases.push_back({"nan and infinity 1001 rows", Data(1001, 7, seed++, Special::kBoth), 2});
    cases.push_back({"rank one, early stop", lxtest::MakeMatrix(3, 2, {1, 2, 2, 4, 3, 6}), 3});
    cases.push_back({"all zero", lxtest::MakeMatrix(2, 3, {0, 0, 0, 0, 0, 0}), 2});
    cases.push_back({"pass limit", NearTie(7, 3), 1});
    cases.push_back({"wide", Data(3, 1001, seed++, Special::kNone), 3});
    cases.push_back({"in cache, rows in lanes", Data(61, 37, seed++, Special::kBoth), 3});
    return cases;
}

TEST(KernelIdentity, NipalsPcaMatchesTheOriginalLoopBitForBit) {
    bool sawPassLimit = false, sawEarlyStop = false, sawNaN = false;
    for (const PcaCase& c : PcaCases()) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.x.rows << " x " << c.x.cols);
        const size_t n = static_cast<size_t>(c.x.rows), m = static_cast<size_t>(c.x.cols);
        const size_t a = static_cast<size_t>(c.components);
        Vec xRef = c.x.v, tRef(a * n), pRef(a * m);
        std::vector<int> passesRef;
        const int statusRef =
            RefNipalsPca(xRef.data(), n, m, c.components, tRef.data(), pRef.data(), &passesRef);

        Vec x = c.x.v, t(a * n), p(a * m);
        std::vector<int> passes(a, -1);
        const int status = lx::NipalsPca(x.data(), c.x.rows, c.x.cols, c.components, t.data(),
                                         p.data(), passes.data());
        EXPECT_EQ(status, statusRef);
        EXPECT_EQ(passes, passesRef);
        EXPECT_EQ(FirstBitDifference(t, tRef), -1) << "scores";
        EXPECT_EQ(FirstBitDifference(p, pRef), -1) << "loadings";
        EXPECT_EQ(FirstBitDifference(x, xRef), -1) << "residual";
        for (int k : passes) sawPassLimit = sawPassLimit || k == lx::kMaxInnerPasses;
        sawEarlyStop = sawEarlyStop || status == -1;
        sawNaN = sawNaN || NaNCount(t) > 0;
    }
    // The table must reach the paths that end an iteration or a decomposition differently, and
    // not-a-numbers in the results.
    EXPECT_TRUE(sawPassLimit);
    EXPECT_TRUE(sawEarlyStop);
    EXPECT_TRUE(sawNaN);
}

}  // namespace
