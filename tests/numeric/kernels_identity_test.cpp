// The blocked and fused kernels against plain reference loops kept here: one running sum per
// output element, ascending index, exactly as the kernels were first written. Every comparison is
// bit for bit, including NaN payloads and signed zeros, over odd sizes that leave remainders in
// every blocked loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "numeric/kernels.h"
#include "pca/nipals_pca.h"
#include "test_support.h"

namespace {

using lxtest::Matrix;
using std::size_t;
using Vec = std::vector<double>;

// Index of the first element that differs in its bits, where any two not-a-numbers count as
// equal: when both operands of an addition are not-a-numbers the hardware returns the first one,
// and the compiler may swap the operands of a commutative addition, so which payload and sign
// survives is not a property of the arithmetic (the old loops differ between compilers too).
// Every other value, signed zeros and infinities included, must match bit for bit.
long FirstBitDifference(const Vec& a, const Vec& b) {
    if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
    for (size_t k = 0; k < a.size(); ++k)
        if (!lxtest::SameBits(a[k], b[k]) && !(std::isnan(a[k]) && std::isnan(b[k])))
            return static_cast<long>(k);
    return -1;
}

// The number of not-a-numbers, so a test can show that its data reached them.
size_t NaNCount(const Vec& a) {
    size_t count = 0;
    for (double value : a) count += std::isnan(value) ? 1 : 0;
    return count;
}

// ---- Plain reference loops -------------------------------------------------------------------

void RefMultiplyMatrixVector(const double* x, size_t n, size_t m, const double* p, double* t) {
    for (size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (size_t j = 0; j < m; ++j) sum += x[i * m + j] * p[j];
        t[i] = sum;
    }
}

// X^T t through an explicit transposed copy, the form the faster kernels must match.
void RefMultiplyTransposedVector(const double* x, size_t n, size_t m, const double* t, double* v) {
    Vec xt(n * m);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j) xt[j * n + i] = x[i * m + j];
    for (size_t j = 0; j < m; ++j) {
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i) sum += xt[j * n + i] * t[i];
        v[j] = sum;
    }
}

double RefLargestColumnAbsSum(const double* x, size_t rows, size_t cols) {
    double best = 0.0;
    for (size_t j = 0; j < cols; ++j) {
        double sum = 0.0;
        for (size_t i = 0; i < rows; ++i) sum += std::fabs(x[i * cols + j]);
        if (sum > best) best = sum;
    }
    return best;
}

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

double RefNorm(const double* v, size_t n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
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

// ---- Data ------------------------------------------------------------------------------------

enum class Special { kNone, kNaN, kInfinity, kBoth };

// A random matrix with, on request, a few not-a-number and infinite entries and a negative zero.
Matrix Data(int rows, int cols, uint64_t seed, Special special) {
    Matrix x = lxtest::RandomMatrix(rows, cols, seed);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const size_t count = x.v.size();
    x.v[count / 2] = -0.0;
    if (special == Special::kNaN || special == Special::kBoth) x.v[(count * 2) / 3] = nan;
    if (special == Special::kInfinity || special == Special::kBoth) {
        x.v[count / 3] = inf;
        x.v[count - 1] = -inf;
    }
    return x;
}

const int kSizes[] = {1, 2, 3, 7, 1001};
const Special kSpecials[] = {Special::kNone, Special::kNaN, Special::kInfinity, Special::kBoth};

// ---- Kernels ---------------------------------------------------------------------------------

TEST(KernelIdentity, ProductsAndSumsMatchPlainLoopsOverOddSizes) {
    uint64_t seed = 1;
    for (int n : kSizes) {
        for (int m : kSizes) {
            for (Special special : kSpecials) {
                SCOPED_TRACE(::testing::Message() << n << " x " << m << " special "
                                                  << static_cast<int>(special));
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

                // Column sums of X and of a second matrix of the same rows.
                const Matrix y = Data(n, m, seed++, special);
                double xNorm = 7.0, yNorm = 7.0;
                lx::MaxColumnAbsSum(x.v.data(), y.v.data(), n, m, m, &xNorm, &yNorm);
                EXPECT_EQ(FirstBitDifference({xNorm, yNorm},
                                             {RefLargestColumnAbsSum(x.v.data(), rn, rm),
                                              RefLargestColumnAbsSum(y.v.data(), rn, rm)}),
                          -1)
                    << "MaxColumnAbsSum";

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

// ---- Whole PCA decompositions ----------------------------------------------------------------

struct PcaCase {
    const char* name;
    Matrix x;
    int components;
};

// Rank two with singular values 1 and 1 - 1e-9: the scores cannot settle within the pass limit.
Matrix NearTie(int n, int m) {
    Matrix x = lxtest::MakeMatrix(n, m, {});
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const double u1 = std::cos(2 * pi * (i + 0.5) / n), u2 = std::sin(2 * pi * (i + 0.5) / n);
            const double v1 = std::cos(2 * pi * (j + 0.25) / m), v2 = std::sin(2 * pi * (j + 0.25) / m);
            x.at(i, j) = u1 * v1 + (1.0 - 1e-9) * u2 * v2;
        }
    return x;
}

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
        const int status =
            lx::NipalsPca(x.data(), c.x.rows, c.x.cols, c.components, t.data(), p.data(),
                          passes.data());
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
