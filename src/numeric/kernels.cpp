#include "numeric/kernels.h"

#include <cmath>
#include <cstddef>

#include "numeric/count.h"
#include "numeric/wide_kernels.h"

namespace lx {

using std::size_t;

void Transpose(const double* source, int rows, int cols, double* destination) {
    if (source == destination) return;
    const size_t r = Count(rows), c = Count(cols);
    for (size_t i = 0; i < r; ++i)
        for (size_t j = 0; j < c; ++j) destination[j * r + i] = source[i * c + j];
}

int MatMul(const double* a, const double* b, int n, int k, int m, double* r) {
    if (a == b || a == r || b == r) return 0;
    const size_t rn = Count(n), rk = Count(k), rm = Count(m);
    for (size_t row = 0; row < rn; ++row) {
        for (size_t col = 0; col < rm; ++col) {
            double sum = 0.0;
            for (size_t t = 0; t < rk; ++t) sum += a[row * rk + t] * b[t * rm + col];
            r[row * rm + col] = sum;
        }
    }
    return 1;
}

void DivideByScalar(const double* source, int rows, int cols, double divisor, double* destination) {
    const size_t count = Count(rows) * Count(cols);
    for (size_t x = 0; x < count; ++x) destination[x] = source[x] / divisor;
}

double EuclideanNorm(const double* v, int n) {
    double sum = 0.0;
    for (size_t i = 0; i < Count(n); ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

double Dot(const double* p, const double* q, int n) {
    double sum = 0.0;
    for (size_t i = 0; i < Count(n); ++i) sum += p[i] * q[i];
    return sum;
}

void CopyMatrix(const double* source, int rows, int cols, double* destination) {
    const size_t count = Count(rows) * Count(cols);
    for (size_t x = 0; x < count; ++x) destination[x] = source[x];
}

// The wide kernels on the processor's widest vector path (see wide_kernels.h).

void MaxColumnAbsSum(const double* x, const double* y, int rows, int xCols, int yCols,
                     double* xNorm, double* yNorm) {
    if (UseAvx2()) {
        avx2::MaxColumnAbsSum(x, y, rows, xCols, yCols, xNorm, yNorm);
        return;
    }
    sse2::MaxColumnAbsSum(x, y, rows, xCols, yCols, xNorm, yNorm);
}

double LargestColumnAbsSum(const double* x, int rows, int cols) {
    return UseAvx2() ? avx2::LargestColumnAbsSum(x, rows, cols)
                     : sse2::LargestColumnAbsSum(x, rows, cols);
}

void DeflateSumAndMultiply(double* x, int n, int m, const double* t, const double* p,
                           const double* u, double* v, double* columnSums, double* largest) {
    if (UseAvx2()) {
        avx2::DeflateSumAndMultiply(x, n, m, t, p, u, v, columnSums, largest);
        return;
    }
    sse2::DeflateSumAndMultiply(x, n, m, t, p, u, v, columnSums, largest);
}

void MultiplyMatrixVector(const double* x, int n, int m, const double* p, double* t) {
    if (UseAvx2()) {
        avx2::MultiplyMatrixVector(x, n, m, p, t);
        return;
    }
    sse2::MultiplyMatrixVector(x, n, m, p, t);
}

void MultiplyTransposedVector(const double* x, int n, int m, const double* t, double* v) {
    if (UseAvx2()) {
        avx2::MultiplyTransposedVector(x, n, m, t, v);
        return;
    }
    sse2::MultiplyTransposedVector(x, n, m, t, v);
}

void SubtractOuterProduct(double* x, int n, int m, const double* t, const double* p) {
    if (UseAvx2()) {
        avx2::SubtractOuterProduct(x, n, m, t, p);
        return;
    }
    sse2::SubtractOuterProduct(x, n, m, t, p);
}

void MultiplyBothWays(const double* x, int n, int m, const double* p, double* t, double* v) {
    if (UseAvx2()) {
        avx2::MultiplyBothWays(x, n, m, p, t, v);
        return;
    }
    sse2::MultiplyBothWays(x, n, m, p, t, v);
}

}  // namespace lx
