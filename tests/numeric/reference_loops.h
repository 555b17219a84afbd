// Plain reference loops and data shared by the bit-identity tests: one running sum per output
// element, ascending index, exactly as the kernels were first written.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "test_support.h"

namespace lxref {

using lxtest::Matrix;
using std::size_t;
using Vec = std::vector<double>;

// Index of the first element that differs in its bits, where any two not-a-numbers count as
// equal: when both operands of an addition are not-a-numbers the hardware returns the first one,
// and the compiler may swap the operands of a commutative addition, so which payload and sign
// survives is not a property of the arithmetic (the old loops differ between compilers too).
// Every other value, signed zeros and infinities included, must match bit for bit.
inline long FirstBitDifference(const Vec& a, const Vec& b) {
    if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
    for (size_t k = 0; k < a.size(); ++k)
        if (!lxtest::SameBits(a[k], b[k]) && !(std::isnan(a[k]) && std::isnan(b[k])))
            return static_cast<long>(k);
    return -1;
}

// The number of not-a-numbers, so a test can show that its data reached them.
inline size_t NaNCount(const Vec& a) {
    size_t count = 0;
    for (double value : a) count += std::isnan(value) ? 1 : 0;
    return count;
}

inline void RefMultiplyMatrixVector(const double* x, size_t n, size_t m, const double* p,
                                    double* t) {
    for (size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (size_t j = 0; j < m; ++j) sum += x[i * m + j] * p[j];
        t[i] = sum;
    }
}

// X^T t through an explicit transposed copy, the form the faster kernels must match.
inline void RefMultiplyTransposedVector(const double* x, size_t n, size_t m, const double* t,
                                        double* v) {
    Vec xt(n * m);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j) xt[j * n + i] = x[i * m + j];
    for (size_t j = 0; j < m; ++j) {
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i) sum += xt[j * n + i] * t[i];
        v[j] = sum;
    }
}

inline double RefLargestColumnAbsSum(const double* x, size_t rows, size_t cols) {
    double best = 0.0;
    for (size_t j = 0; j < cols; ++j) {
        double sum = 0.0;
        for (size_t i = 0; i < rows; ++i) sum += std::fabs(x[i * cols + j]);
        if (sum > best) best = sum;
    }
    return best;
}

inline double RefNorm(const double* v, size_t n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

// ---- Data ------------------------------------------------------------------------------------

enum class Special { kNone, kNaN, kInfinity, kBoth };

// A random matrix with, on request, a few not-a-number and infinite entries and a negative zero.
inline Matrix Data(int rows, int cols, uint64_t seed, Special special) {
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

// Row blocks are eight, then four, then one: 13 takes every kind of block once, 1001 many.
constexpr int kSizes[] = {1, 2, 3, 7, 13, 1001};
constexpr Special kSpecials[] = {Special::kNone, Special::kNaN, Special::kInfinity, Special::kBoth};

// Rank two with singular values 1 and 1 - 1e-9: the scores cannot settle within the pass limit.
inline Matrix NearTie(int n, int m) {
    Matrix x = lxtest::MakeMatrix(n, m, {});
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const double u1 = std::cos(2 * pi * (i + 0.5) / n),
                         u2 = std::sin(2 * pi * (i + 0.5) / n);
            const double v1 = std::cos(2 * pi * (j + 0.25) / m),
                         v2 = std::sin(2 * pi * (j + 0.25) / m);
            x.at(i, j) = u1 * v1 + (1.0 - 1e-9) * u2 * v2;
        }
    return x;
}

}  // namespace lxref
