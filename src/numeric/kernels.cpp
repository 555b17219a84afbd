#include "numeric/kernels.h"

#include <cmath>
#include <cstddef>

namespace lx {

using std::size_t;

static size_t Count(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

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

static double LargestColumnAbsSum(const double* x, size_t rows, size_t cols) {
    double best = 0.0;
    for (size_t j = 0; j < cols; ++j) {
        double sum = 0.0;
        for (size_t i = 0; i < rows; ++i) sum += std::fabs(x[i * cols + j]);
        if (sum > best) best = sum;
    }
    return best;
}

void MaxColumnAbsSum(const double* x, const double* y, int rows, int xCols, int yCols,
                     double* xNorm, double* yNorm) {
    *xNorm = LargestColumnAbsSum(x, Count(rows), Count(xCols));
    *yNorm = LargestColumnAbsSum(y, Count(rows), Count(yCols));
}

void MultiplyMatrixVector(const double* x, int n, int m, const double* p, double* t) {
    const size_t rn = Count(n), rm = Count(m);
    for (size_t i = 0; i < rn; ++i) {
        const double* row = x + i * rm;
        double sum = 0.0;
        for (size_t j = 0; j < rm; ++j) sum += row[j] * p[j];
        t[i] = sum;
    }
}

void MultiplyTransposedVector(const double* x, int n, int m, const double* t, double* v) {
    const size_t rn = Count(n), rm = Count(m);
    for (size_t j = 0; j < rm; ++j) v[j] = 0.0;
    for (size_t i = 0; i < rn; ++i) {
        const double* row = x + i * rm;
        const double ti = t[i];
        for (size_t j = 0; j < rm; ++j) v[j] += row[j] * ti;
    }
}

void SubtractOuterProduct(double* x, int n, int m, const double* t, const double* p) {
    const size_t rn = Count(n), rm = Count(m);
    for (size_t i = 0; i < rn; ++i) {
        double* row = x + i * rm;
        const double ti = t[i];
        for (size_t j = 0; j < rm; ++j) row[j] = row[j] - ti * p[j];
    }
}

}  // namespace lx
