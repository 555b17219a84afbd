#include "analysis/solvers/product_pls.h"

#include <algorithm>
#include <vector>

#include "analysis/solvers/cross_product.h"
#include "analysis/solvers/kernel_pls.h"
#include "numeric/thread_team.h"

namespace lxa {
namespace solvers {
namespace {

using std::size_t;

// Rows per slab of the transposed products below: each slab's sums run over its rows in
// ascending order, then the slabs' sums are added in ascending order. The cut depends on the
// shape alone (at most kMostSlabs slabs, and at most kSlabDoubles partial sums held), so the
// bits do not depend on the thread count.
constexpr size_t kLeastSlabRows = 64, kMostSlabs = 256, kSlabDoubles = size_t{1} << 24;

size_t SlabRows(size_t n, size_t cells) {
    size_t slabs = std::min(kMostSlabs, std::max<size_t>(1, kSlabDoubles / std::max<size_t>(cells, 1)));
    size_t rows = std::max(kLeastSlabRows, (n + slabs - 1) / slabs);
    return std::max<size_t>(rows, 1);
}

// Row i's dot product with r: eight running sums (entry j to sum j mod 8, each in ascending
// order), added in a fixed tree, then the last m mod 8 entries in ascending order.
inline double RowDot(const double* xi, const double* r, size_t m) {
    double acc[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const size_t whole = m - m % 8;
    for (size_t j = 0; j < whole; j += 8)
        for (size_t l = 0; l < 8; ++l) acc[l] += xi[j + l] * r[j + l];
    double s = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    for (size_t j = whole; j < m; ++j) s += xi[j] * r[j];
    return s;
}

// out (m x c) := Xᵀ B over slabs of rows, B's row i given by rowOf(i, b) (c values; it may
// compute them, as t_i = x_iᵀ r, and keep them): one pass over X, each row used while it is in
// cache. partial holds the slabs' sums (slabs x m x c, obtained by the caller: members of the
// team must not allocate).
template <typename RowOf>
void SlabbedTransposedTimes(const double* x, size_t n, size_t m, size_t c, RowOf rowOf,
                            std::vector<double>& partial, double* out) {
    const size_t rows = SlabRows(n, m * c), slabs = (n + rows - 1) / rows, cells = m * c;
    partial.resize(slabs * cells);
    double* part = partial.data();
    const double work = static_cast<double>(n) * static_cast<double>(m) * static_cast<double>(c);
    lx::ForChunks(slabs, 1, work, [=](size_t s0, size_t s1) {
        for (size_t s = s0; s < s1; ++s) {
            double* ps = part + s * cells;
            std::fill(ps, ps + cells, 0.0);
            double b[16] = {};
            for (size_t i = s * rows; i < std::min(n, (s + 1) * rows); ++i) {
                const double* xi = x + i * m;
                rowOf(i, b);
                if (c == 1) {
                    const double bi = b[0];
                    for (size_t j = 0; j < m; ++j) ps[j] += xi[j] * bi;
                } else {
                    for (size_t j = 0; j < m; ++j)
                        for (size_t l = 0; l < c; ++l) ps[j * c + l] += xi[j] * b[l];
                }
            }
        }
    });
    lx::ForChunks(cells, 1024, static_cast<double>(slabs * cells), [=](size_t e0, size_t e1) {
        for (size_t e = e0; e < e1; ++e) {
            double sum = part[e];
            for (size_t s = 1; s < slabs; ++s) sum += part[s * cells + e];
            out[e] = sum;
        }
    });
}

// XᵀX applied as Xᵀ (X r) in one pass over X (t_i = x_iᵀ r, then x_i t_i added to its slab's
// sum while the row is in cache); component a's scores t_a = X r_a kept in t
// (component-major A x n).
struct ProductOperator : CrossProductOperator {
    const double* x;
    size_t n, m;
    double* t;
    std::vector<double> partial;
    ProductOperator(const double* xIn, size_t nIn, size_t mIn, double* tIn) : x(xIn), n(nIn), m(mIn), t(tIn) {}

    // Each row's sum of squares (RowDot), then the rows' sums in ascending order.
    double Total() const override {
        std::vector<double> rows(n);
        double* out = rows.data();
        const double* xs = x;
        const size_t cols = m;
        lx::ForChunks(n, 64, static_cast<double>(n) * static_cast<double>(m), [=](size_t i0, size_t i1) {
            for (size_t i = i0; i < i1; ++i) out[i] = RowDot(xs + i * cols, xs + i * cols, cols);
        });
        double s = 0.0;
        for (double v : rows) s += v;
        return s;
    }
    double Apply(int a, const double* r, double* gr) override {
        double* ta = t + static_cast<size_t>(a) * n;
        const double* xs = x;
        const size_t cols = m;
        SlabbedTransposedTimes(x, n, m, 1, [=](size_t i, double* b) {
            b[0] = ta[i] = RowDot(xs + i * cols, r, cols);
        }, partial, gr);
        double tt = 0.0;
        for (size_t i = 0; i < n; ++i) tt += ta[i] * ta[i];
        return tt;
    }
    void Signed(int a, double sign) override {
        if (sign > 0.0) return;
        double* ta = t + static_cast<size_t>(a) * n;
        for (size_t i = 0; i < n; ++i) ta[i] = -ta[i];
    }
};

}  // namespace

int ProductPls(const double* x, const double* y, int n, int m, int k, int A, lx::FittedModel& fit,
               const Progress& progress) {
    const size_t rm = static_cast<size_t>(m), rk = static_cast<size_t>(k);
    std::vector<double> c(rm * rk), yy(rk * rk);
    ProductOperator op(x, static_cast<size_t>(n), rm, fit.tScores.data());
    if (k <= 16) {  // XᵀY in one pass; each entry a sum over slabs of rows, as p's
        SlabbedTransposedTimes(x, static_cast<size_t>(n), rm, rk, [=](size_t i, double* b) {
            std::copy(y + i * rk, y + (i + 1) * rk, b);
        }, op.partial, c.data());
    } else {
        CrossProductWith(x, y, n, m, k, nullptr, n, c.data());
    }
    CrossProduct(y, n, k, nullptr, n, yy.data());
    progress.Report(0.05);
    std::vector<double> r(static_cast<size_t>(A) * rm, 0.0), tts(static_cast<size_t>(A), 0.0);
    const int extracted = KernelPlsComponents(op, c.data(), yy.data(), m, k, A, fit.pLoadings.data(),
                                              fit.wWeights.data(), fit.qLoadings.data(), r.data(),
                                              tts.data(), progress.Part(0.05, 0.95));
    FinishPlsTables(y, n, m, k, A, extracted, fit);
    progress.Report(1.0);
    return extracted == A ? 1 : -1;
}

}  // namespace solvers
}  // namespace lxa
