#include "pls1/nipals_pls1.h"

#include <cstddef>

#include "memory/buffer.h"
#include "nipals/convergence.h"
#include "nipals/stop_check.h"
#include "numeric/count.h"
#include "numeric/kernels.h"
#include "numeric/thread_team.h"

namespace lx {

using std::size_t;

void StorePls1Component(const double* t, const double* p, const double* w, double q, int n, int m,
                        int a, bool keep, const Pls1Tables& tables) {
    const size_t rn = Count(n), rm = Count(m), ra = Count(a);
    double* ta = tables.t + ra * rn;
    double* pa = tables.p + ra * rm;
    double* wa = tables.w + ra * rm;
    for (size_t i = 0; i < rn; ++i) ta[i] = keep ? t[i] : 0.0;
    for (size_t j = 0; j < rm; ++j) {
        pa[j] = keep ? p[j] : 0.0;
        wa[j] = keep ? w[j] : 0.0;
    }
    tables.q[ra] = keep ? q : 0.0;
}

int NipalsPls1(double* x, double* y, int n, int m, int components, const Pls1Tables& tables,
               const StopCheck& stop) {
    const size_t rn = Count(n);
    TeamScope team(static_cast<double>(rn) * static_cast<double>(Count(m)));
    Buffer score, weight, loading, work, columnSums;
    if (!score.Obtain(rn) || !weight.Obtain(Count(m)) || !loading.Obtain(Count(m)) ||
        !work.Obtain(Count(m)) || !columnSums.Obtain(Count(m)))
        return 0;
    double* t = score.data();
    double* w = weight.data();
    double* p = loading.data();
    double* s = work.data();
    double* sums = columnSums.data();

    // Two sweeps of X per component: t = X w with s = X^T t, then the deflation with the stop
    // measure and the next component's s = X^T y. The first sweep gives the starting level and
    // the first s.
    double x1 = 0.0;
    DeflateSumAndMultiply(x, n, m, nullptr, nullptr, y, s, sums, &x1);
    const double xStopLevel = kStopFraction * x1;
    const double yStopLevel = kStopFraction * LargestColumnAbsSum(y, n, 1);

    StopAsker asker(stop, components, 0.0);
    bool active = true;
    for (int a = 0; a < components; ++a) {
        if (!active) {
            StorePls1Component(t, p, w, 0.0, n, m, a, false, tables);
            continue;
        }
        // s = X^T y, summed over objects in ascending order as a product with X transposed is.
        DivideByScalar(s, m, 1, EuclideanNorm(s, m), w);
        MultiplyBothWays(x, n, m, w, t, s);
        const double tt = Dot(t, t, n);
        const double q = Dot(t, y, n) / tt;
        DivideByScalar(s, m, 1, tt, p);
        StorePls1Component(t, p, w, q, n, m, a, true, tables);
        CopyMatrix(y, n, 1, tables.u + static_cast<size_t>(a) * rn);

        for (size_t i = 0; i < rn; ++i) y[i] = y[i] - q * t[i];
        const bool more = a < components - 1;
        double xr = 0.0;
        DeflateSumAndMultiply(x, n, m, t, p, y, more ? s : nullptr, sums, &xr);
        if (more && (xr < xStopLevel || LargestColumnAbsSum(y, n, 1) < yStopLevel)) active = false;
        // Two sweeps of X per component, no inner iteration: asked between components.
        if (asker.on() && more && asker.AskAfter(a)) return kStopped;
    }
    return active ? 1 : -1;
}

}  // namespace lx
