#include "numeric/scaling.h"

#include <cmath>
#include <cstddef>

namespace lx {

using std::size_t;

bool AllocateStatistics(Buffer& mean, Buffer& std, int count) {
    const size_t c = count > 0 ? static_cast<size_t>(count) : 0;
    if (!mean.Obtain(c) || !std.Obtain(c)) return false;
    for (size_t j = 0; j < c; ++j) std.data()[j] = 1.0;
    return true;
}

static bool AllValuesEqual(const double* x, size_t n, size_t stride) {
    if (n < 2) return false;
    for (size_t i = 1; i < n; ++i)
        if (!(x[i * stride] == x[0])) return false;
    return true;
}

// One column of a strided matrix: element i at x[i * stride].
static void ColumnStatistics(const double* x, size_t n, size_t stride, double* mean, double* std) {
    if (AllValuesEqual(x, n, stride)) {
        *mean = x[0];
        *std = 0.0;
        return;
    }
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += x[i * stride];
    const double m = sum / static_cast<double>(n);
    double squares = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double d = x[i * stride] - m;
        squares += d * d;
    }
    *mean = m;
    *std = std::sqrt(squares / (static_cast<double>(n) - 1.0));
}

static void ScaleValue(double* value, bool center, bool scale, double mean, double std) {
    if (center) *value = *value - mean;
    if (scale && std != 0.0) *value = *value / std;
}

void Autoscale(double* x, int n, int count, bool center, bool scale, double* mean, double* std) {
    const size_t rn = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t rc = count > 0 ? static_cast<size_t>(count) : 0;
    for (size_t j = 0; j < rc; ++j) ColumnStatistics(x + j, rn, rc, &mean[j], &std[j]);
    ApplyXScaling(x, n, count, center, scale, mean, std);
}

void ApplyXScaling(double* rows, int n, int count, bool center, bool scale, const double* mean,
                   const double* std) {
    const size_t rn = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t rc = count > 0 ? static_cast<size_t>(count) : 0;
    for (size_t i = 0; i < rn; ++i)
        for (size_t j = 0; j < rc; ++j) ScaleValue(&rows[i * rc + j], center, scale, mean[j], std[j]);
}

void ApplyYScaling(double* values, int n, int count, bool center, bool scale, const double* mean,
                   const double* std) {
    const size_t rn = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t rc = count > 0 ? static_cast<size_t>(count) : 0;
    for (size_t k = 0; k < rc; ++k)
        for (size_t i = 0; i < rn; ++i) ScaleValue(&values[k * rn + i], center, scale, mean[k], std[k]);
}

}  // namespace lx
