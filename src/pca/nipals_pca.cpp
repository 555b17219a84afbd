#include "pca/nipals_pca.h"

#include <cmath>
#include <cstddef>

#include "frame/buffer.h"
#include "numeric/kernels.h"

namespace lx {

using std::size_t;

static size_t Count(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

int StartColumn(const double* x, int rows, int cols, double* sums) {
    const size_t r = Count(rows), c = Count(cols);
    for (size_t j = 0; j < c; ++j) sums[j] = 0.0;
    for (size_t i = 0; i < r; ++i)
        for (size_t j = 0; j < c; ++j) sums[j] += std::fabs(x[i * c + j]);
    int best = 0;
    double largest = c > 0 ? sums[0] : 0.0;
    for (size_t j = 1; j < c; ++j) {
        if (largest < sums[j]) {
            best = static_cast<int>(j);
            largest = sums[j];
        }
    }
    return best;
}

double PcaStopMeasure(const double* x, int rows, int cols, double* sums) {
    const size_t r = Count(rows), c = Count(cols);
    if (r == 0) return 0.0;
    // Flat position i + r*k belongs to strand i; sweeping the buffer in order adds each strand's
    // terms in ascending k, as summing strand by strand would.
    for (size_t i = 0; i < r; ++i) sums[i] = 0.0;
    for (size_t k = 0; k < c; ++k)
        for (size_t i = 0; i < r; ++i) sums[i] += std::fabs(x[i + r * k]);
    double measure = 0.0;
    for (size_t i = 0; i < r; ++i)
        if (sums[i] > measure) measure = sums[i];
    return measure;
}

// True when no score moved by more than tol; a not-a-number difference does not count as more.
static bool ScoresConverged(const double* t, const double* tOld, size_t n, double tol) {
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(t[i] - tOld[i]) > tol) return false;
    return true;
}

int NipalsPca(double* x, int n, int m, int components, double* t, double* p) {
    const size_t rn = Count(n), rm = Count(m);
    Buffer score, scoreOld, loadingRaw, loading, rowSums, columnSums;
    if (!score.Obtain(rn) || !scoreOld.Obtain(rn) || !loadingRaw.Obtain(rm) ||
        !loading.Obtain(rm) || !rowSums.Obtain(rn) || !columnSums.Obtain(rm))
        return 0;
    double* tv = score.data();
    double* tOld = scoreOld.data();
    double* v = loadingRaw.data();
    double* pv = loading.data();

    const double stopLevel = PcaStopMeasure(x, n, m, rowSums.data()) * kStopFraction;
    bool active = true;
    for (int a = 0; a < components; ++a) {
        double* ta = t + static_cast<size_t>(a) * rn;
        double* pa = p + static_cast<size_t>(a) * rm;
        if (!active) {
            for (size_t i = 0; i < rn; ++i) ta[i] = 0.0;
            for (size_t j = 0; j < rm; ++j) pa[j] = 0.0;
            continue;
        }
        const size_t c = static_cast<size_t>(StartColumn(x, n, m, columnSums.data()));
        for (size_t i = 0; i < rn; ++i) tOld[i] = x[i * rm + c];
        for (int pass = 0; pass < kMaxInnerPasses; ++pass) {
            MultiplyTransposedVector(x, n, m, tOld, v);
            DivideByScalar(v, m, 1, EuclideanNorm(v, m), pv);
            MultiplyMatrixVector(x, n, m, pv, tv);
            const double tol = kConvergenceFactor * EuclideanNorm(tv, n);
            if (ScoresConverged(tv, tOld, rn, tol)) break;
            CopyMatrix(tv, n, 1, tOld);
        }
        CopyMatrix(tv, n, 1, ta);
        CopyMatrix(pv, m, 1, pa);
        SubtractOuterProduct(x, n, m, tv, pv);
        if (a < components - 1 && PcaStopMeasure(x, n, m, rowSums.data()) < stopLevel)
            active = false;
    }
    return active ? 1 : -1;
}

}  // namespace lx
