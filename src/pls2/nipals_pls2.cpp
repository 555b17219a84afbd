#include "pls2/nipals_pls2.h"

#include <cmath>
#include <cstddef>

#include "frame/buffer.h"
#include "numeric/kernels.h"
#include "pca/nipals_pca.h"

namespace lx {

using std::size_t;

static size_t Count(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

int StartResponseColumn(const double* matrix, int rows, int cols) {
    const size_t r = Count(rows), c = Count(cols);
    Buffer sums;
    if (!sums.Obtain(c)) return -1;
    double* s = sums.data();
    for (size_t i = 0; i < r; ++i)
        for (size_t j = 0; j < c; ++j) s[j] += matrix[i * c + j] * matrix[i * c + j];
    int best = 0;
    double largest = c > 0 ? s[0] : 0.0;
    for (size_t j = 1; j < c; ++j) {
        if (s[j] > largest) {
            best = static_cast<int>(j);
            largest = s[j];
        }
    }
    return best;
}

void StorePls2Component(const double* t, const double* p, const double* w, const double* u,
                        const double* q, int n, int m, int k, int a, bool keep,
                        const Pls2Tables& tables) {
    const size_t rn = Count(n), rm = Count(m), rk = Count(k), ra = Count(a);
    for (size_t i = 0; i < rn; ++i) {
        tables.t[ra * rn + i] = keep ? t[i] : 0.0;
        tables.u[ra * rn + i] = keep ? u[i] : 0.0;
    }
    for (size_t j = 0; j < rm; ++j) {
        tables.p[ra * rm + j] = keep ? p[j] : 0.0;
        tables.w[ra * rm + j] = keep ? w[j] : 0.0;
    }
    for (size_t j = 0; j < rk; ++j) tables.q[ra * rk + j] = keep ? q[j] : 0.0;
}

// True when no score moved by more than tol; a not-a-number difference does not count as more.
static bool ScoresConverged(const double* t, const double* tPrev, size_t n, double tol) {
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(t[i] - tPrev[i]) > tol) return false;
    return true;
}

int NipalsPls2(double* x, const double* responses, int n, int m, int k, int components,
               const Pls2Tables& tables) {
    const size_t rn = Count(n), rm = Count(m), rk = Count(k);
    Buffer residualY, score, scorePrev, yScore, weight, loading, yLoading;
    if (!residualY.Obtain(rn, rk) || !score.Obtain(rn) || !scorePrev.Obtain(rn) ||
        !yScore.Obtain(rn) || !weight.Obtain(rm) || !loading.Obtain(rm) || !yLoading.Obtain(rk))
        return 0;
    double* f = residualY.data();
    double* t = score.data();
    double* tPrev = scorePrev.data();
    double* u = yScore.data();
    double* w = weight.data();
    double* p = loading.data();
    double* q = yLoading.data();
    CopyMatrix(responses, n, k, f);

    double xn0 = 0.0, yn0 = 0.0;
    MaxColumnAbsSum(x, f, n, m, k, &xn0, &yn0);
    const double xStopLevel = kStopFraction * xn0;
    const double yStopLevel = kStopFraction * yn0;
    bool active = true;
    for (int a = 0; a < components; ++a) {
        if (!active) {
            StorePls2Component(t, p, w, u, q, n, m, k, a, false, tables);
            continue;
        }
        const int start = StartResponseColumn(f, n, k);
        if (start < 0) return 0;
        const size_t c = static_cast<size_t>(start);
        for (size_t i = 0; i < rn; ++i) {
            u[i] = f[i * rk + c];
            // The start index is chosen among the responses; X may have no such column.
            tPrev[i] = c < rm ? x[i * rm + c] : 0.0;
        }
        // A component that has not converged after the pass limit keeps the last pass's vectors.
        for (int pass = 0; pass < kMaxInnerPasses; ++pass) {
            MultiplyTransposedVector(x, n, m, u, w);
            DivideByScalar(w, m, 1, EuclideanNorm(w, m), w);
            MultiplyMatrixVector(x, n, m, w, t);
            const double tau = Dot(t, t, n);
            MultiplyTransposedVector(x, n, m, t, p);
            DivideByScalar(p, m, 1, tau, p);
            MultiplyTransposedVector(f, n, k, t, q);
            DivideByScalar(q, k, 1, tau, q);
            const bool converged = ScoresConverged(t, tPrev, rn, kConvergenceFactor * tau);
            CopyMatrix(t, n, 1, tPrev);
            MultiplyMatrixVector(f, n, k, q, u);
            DivideByScalar(u, n, 1, Dot(q, q, k), u);
            if (converged) break;
        }
        StorePls2Component(t, p, w, u, q, n, m, k, a, true, tables);
        SubtractOuterProduct(x, n, m, t, p);
        SubtractOuterProduct(f, n, k, t, q);
        if (a < components - 1) {
            double xn = 0.0, yn = 0.0;
            MaxColumnAbsSum(x, f, n, m, k, &xn, &yn);
            if (xStopLevel > xn || yStopLevel > yn) active = false;
        }
    }
    return active ? 1 : -1;
}

}  // namespace lx
