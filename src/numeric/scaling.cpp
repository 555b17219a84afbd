#include "numeric/scaling.h"

#include <cmath>
#include <cstddef>

#include "numeric/thread_team.h"

namespace lx {

using std::size_t;

bool AllocateStatistics(Buffer& mean, Buffer& std, int count) {
    const size_t c = count > 0 ? static_cast<size_t>(count) : 0;
    if (!mean.Obtain(c) || !std.Obtain(c)) return false;
    for (size_t j = 0; j < c; ++j) std.data()[j] = 1.0;
    return true;
}

// Statistics of columns [first, first + width) of X (n x cols, row-major), width <= kBlock. The
// rows are swept in order with the block's sums side by side, so X is read row by row while every
// column's sums still add their rows in ascending order, as one column at a time would.
constexpr size_t kBlock = 256;

static void BlockStatistics(const double* x, size_t n, size_t cols, size_t first, size_t width,
                            double* mean, double* std) {
    double sums[kBlock], squares[kBlock], centre[kBlock];
    bool equal[kBlock];
    const double* top = x + first;
    for (size_t k = 0; k < width; ++k) {
        sums[k] = 0.0;
        squares[k] = 0.0;
        equal[k] = n >= 2;
    }
    for (size_t i = 0; i < n; ++i) {
        const double* row = x + i * cols + first;
        for (size_t k = 0; k < width; ++k) sums[k] += row[k];
        for (size_t k = 0; k < width; ++k)
            if (!(row[k] == top[k])) equal[k] = false;
    }
    for (size_t k = 0; k < width; ++k) centre[k] = sums[k] / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) {
        const double* row = x + i * cols + first;
        for (size_t k = 0; k < width; ++k) {
            const double d = row[k] - centre[k];
            squares[k] += d * d;
        }
    }
    // Two or more equal values: the value itself and a deviation of exactly 0.
    for (size_t k = 0; k < width; ++k) {
        mean[first + k] = equal[k] ? top[k] : centre[k];
        std[first + k] = equal[k] ? 0.0 : std::sqrt(squares[k] / (static_cast<double>(n) - 1.0));
    }
}

static void ScaleValue(double* value, bool center, bool scale, double mean, double std) {
    if (center) *value = *value - mean;
    if (scale && std != 0.0) *value = *value / std;
}

void Autoscale(double* x, int n, int count, bool center, bool scale, double* mean, double* std) {
    const size_t rn = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t rc = count > 0 ? static_cast<size_t>(count) : 0;
    const double work = static_cast<double>(rn) * static_cast<double>(rc);
    TeamScope team(work);
    // Blocks of columns are independent: members take them one at a time.
    const size_t blocks = (rc + kBlock - 1) / kBlock;
    ForChunks(blocks, 1, work, [=](size_t bb, size_t be) {
        for (size_t b = bb; b < be; ++b) {
            const size_t first = b * kBlock;
            BlockStatistics(x, rn, rc, first, rc - first < kBlock ? rc - first : kBlock, mean, std);
        }
    });
    ApplyXScaling(x, n, count, center, scale, mean, std);
}

void ApplyXScaling(double* rows, int n, int count, bool center, bool scale, const double* mean,
                   const double* std) {
    const size_t rn = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t rc = count > 0 ? static_cast<size_t>(count) : 0;
    const double work = static_cast<double>(rn) * static_cast<double>(rc);
    ForChunks(rn, ChunkFor(rn, 1, 4, work), work, [=](size_t ib, size_t ie) {
        for (size_t i = ib; i < ie; ++i)
            for (size_t j = 0; j < rc; ++j)
                ScaleValue(&rows[i * rc + j], center, scale, mean[j], std[j]);
    });
}

void ApplyYScaling(double* values, int n, int count, bool center, bool scale, const double* mean,
                   const double* std) {
    const size_t rn = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t rc = count > 0 ? static_cast<size_t>(count) : 0;
    for (size_t k = 0; k < rc; ++k)
        for (size_t i = 0; i < rn; ++i)
            ScaleValue(&values[k * rn + i], center, scale, mean[k], std[k]);
}

}  // namespace lx
