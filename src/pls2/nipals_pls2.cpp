#include "pls2/nipals_pls2.h"

#include <cmath>
#include <cstddef>

#include "memory/buffer.h"
#include "nipals/convergence.h"
#include "nipals/stop_check.h"
#include "numeric/count.h"
#include "numeric/kernels.h"
#include "numeric/thread_team.h"

namespace lx {

using std::size_t;

// The column of matrix with the largest sum of squares, its sums kept in sums (cols doubles).
static int LargestSquareSumColumn(const double* matrix, size_t r, size_t c, double* s) {
    for (size_t j = 0; j < c; ++j) s[j] = 0.0;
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

int StartResponseColumn(const double* matrix, int rows, int cols) {
    Buffer sums;
    if (!sums.Obtain(Count(cols))) return -1;
    return LargestSquareSumColumn(matrix, Count(rows), Count(cols), sums.data());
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

// tPrev := column c of x (n x m), the start of an inner iteration, or 0 when x has no such
// column (the start index is chosen among the responses).
static void StartScores(const double* x, size_t n, size_t m, size_t c, double* tPrev) {
    for (size_t i = 0; i < n; ++i) tPrev[i] = c < m ? x[i * m + c] : 0.0;
}

int NipalsPls2(double* x, const double* responses, int n, int m, int k, int components,
               const Pls2Tables& tables, int* passes, const StopCheck& stop) {
    const size_t rn = Count(n), rm = Count(m), rk = Count(k);
    TeamScope team(static_cast<double>(rn) * static_cast<double>(rm));
    Buffer residualY, score, scorePrev, yScore, weight, loading, yLoading, columnSums, squareSums;
    if (!residualY.Obtain(rn, rk) || !score.Obtain(rn) || !scorePrev.Obtain(rn) ||
        !yScore.Obtain(rn) || !weight.Obtain(rm) || !loading.Obtain(rm) || !yLoading.Obtain(rk) ||
        !columnSums.Obtain(rm) || !squareSums.Obtain(rk))
        return 0;
    double* f = residualY.data();
    double* t = score.data();
    double* tPrev = scorePrev.data();
    double* u = yScore.data();
    double* w = weight.data();
    double* p = loading.data();
    double* q = yLoading.data();
    double* sums = columnSums.data();
    CopyMatrix(responses, n, k, f);

    // The sweep that gives the starting level of X also gives the first pass's w = X^T u; later
    // the deflation's sweep gives the stop measure and the next component's first w.
    size_t c = static_cast<size_t>(LargestSquareSumColumn(f, rn, rk, squareSums.data()));
    for (size_t i = 0; i < rn; ++i) u[i] = f[i * rk + c];
    double xn0 = 0.0;
    DeflateSumAndMultiply(x, n, m, nullptr, nullptr, u, w, sums, &xn0);
    StartScores(x, rn, rm, c, tPrev);
    const double xStopLevel = kStopFraction * xn0;
    const double yStopLevel = kStopFraction * LargestColumnAbsSum(f, n, k);
    // Each pass reads X twice.
    StopAsker asker(stop, components, 2.0 * static_cast<double>(rn) * static_cast<double>(rm));
    bool active = true;
    for (int a = 0; a < components; ++a) {
        if (passes != nullptr) passes[a] = 0;
        if (!active) {
            StorePls2Component(t, p, w, u, q, n, m, k, a, false, tables);
            continue;
        }
        // A component that has not converged after the pass limit keeps the last pass's vectors.
        // Each pass reads X twice: w = X^T u, then t = X w with p = X^T t in one sweep.
        if (asker.on()) asker.StartComponent(a);
        for (int pass = 0; pass < kMaxInnerPasses; ++pass) {
            if (pass > 0) MultiplyTransposedVector(x, n, m, u, w);
            DivideByScalar(w, m, 1, EuclideanNorm(w, m), w);
            MultiplyBothWays(x, n, m, w, t, p);
            const double tau = Dot(t, t, n);
            DivideByScalar(p, m, 1, tau, p);
            MultiplyTransposedVector(f, n, k, t, q);
            DivideByScalar(q, k, 1, tau, q);
            const double tol = kConvergenceFactor * tau;
            const bool converged = ScoresConverged(t, tPrev, rn, tol);
            const bool ask = asker.on() && !converged && asker.Pass(LargestMove(t, tPrev, rn), tol);
            CopyMatrix(t, n, 1, tPrev);
            MultiplyMatrixVector(f, n, k, q, u);
            DivideByScalar(u, n, 1, Dot(q, q, k), u);
            if (passes != nullptr) passes[a] = pass + 1;
            if (converged) break;
            if (ask && asker.AskWithin()) return kStopped;
        }
        StorePls2Component(t, p, w, u, q, n, m, k, a, true, tables);
        SubtractOuterProduct(f, n, k, t, q);
        const bool more = a < components - 1;
        double xn = 0.0;
        if (!more) {
            SubtractOuterProduct(x, n, m, t, p);
            continue;
        }
        // The next start column comes from the deflated f; its u joins the deflation's sweep.
        c = static_cast<size_t>(LargestSquareSumColumn(f, rn, rk, squareSums.data()));
        for (size_t i = 0; i < rn; ++i) u[i] = f[i * rk + c];
        DeflateSumAndMultiply(x, n, m, t, p, u, w, sums, &xn);
        StartScores(x, rn, rm, c, tPrev);
        if (xStopLevel > xn || yStopLevel > LargestColumnAbsSum(f, n, k)) active = false;
        if (asker.on() && asker.AskAfter(a)) return kStopped;
    }
    return active ? 1 : -1;
}

}  // namespace lx
