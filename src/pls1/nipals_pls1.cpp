#include "pls1/nipals_pls1.h"

#include <cstddef>

#include "frame/buffer.h"
#include "numeric/kernels.h"
#include "pca/nipals_pca.h"

namespace lx {

using std::size_t;

static size_t Count(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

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

int NipalsPls1(double* x, double* y, int n, int m, int components, const Pls1Tables& tables) {
    const size_t rn = Count(n);
    Buffer score, weight, loading, work;
    if (!score.Obtain(rn) || !weight.Obtain(Count(m)) || !loading.Obtain(Count(m)) ||
        !work.Obtain(Count(m)))
        return 0;
    double* t = score.data();
    double* w = weight.data();
    double* p = loading.data();
    double* s = work.data();

    double x1 = 0.0, y1 = 0.0;
    MaxColumnAbsSum(x, y, n, m, 1, &x1, &y1);
    const double xStopLevel = kStopFraction * x1;
    const double yStopLevel = kStopFraction * y1;

    bool active = true;
    for (int a = 0; a < components; ++a) {
        if (!active) {
            StorePls1Component(t, p, w, 0.0, n, m, a, false, tables);
            continue;
        }
        // X^T v is summed over objects in ascending order, as a product with X transposed is.
        MultiplyTransposedVector(x, n, m, y, s);
        DivideByScalar(s, m, 1, EuclideanNorm(s, m), w);
        MultiplyMatrixVector(x, n, m, w, t);
        const double tt = Dot(t, t, n);
        const double q = Dot(t, y, n) / tt;
        MultiplyTransposedVector(x, n, m, t, s);
        DivideByScalar(s, m, 1, tt, p);
        StorePls1Component(t, p, w, q, n, m, a, true, tables);
        CopyMatrix(y, n, 1, tables.u + static_cast<size_t>(a) * rn);

        SubtractOuterProduct(x, n, m, t, p);
        for (size_t i = 0; i < rn; ++i) y[i] = y[i] - q * t[i];

        if (a < components - 1) {
            double xr = 0.0, yr = 0.0;
            MaxColumnAbsSum(x, y, n, m, 1, &xr, &yr);
            if (xr < xStopLevel || yr < yStopLevel) active = false;
        }
    }
    return active ? 1 : -1;
}

}  // namespace lx
