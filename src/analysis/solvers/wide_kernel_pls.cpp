#include "analysis/solvers/wide_kernel_pls.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/solvers/cross_product.h"
#include "analysis/solvers/kernel_pls.h"
#include "analysis/solvers/row_products.h"

namespace lxa {
namespace solvers {
namespace {

using std::size_t;

// The stop rule of the tall kernel (kernel_pls.cpp): the deflated X, or every column of the
// deflated Y, down to this fraction of its sum of squares, or scores without length.
constexpr double kStopFraction = 1e-13;

double Dot(const double* a, const double* b, size_t count) {
    double s = 0.0;
    for (size_t i = 0; i < count; ++i) s += a[i] * b[i];
    return s;
}

}  // namespace

void RowKernel(const double* x, int n, int m, double* kern, const Progress* progress) {
    const size_t rn = static_cast<size_t>(n), rm = static_cast<size_t>(m);
    std::vector<double> xt(rn * rm);
    for (size_t i = 0; i < rn; ++i)
        for (size_t j = 0; j < rm; ++j) xt[j * rn + i] = x[i * rm + j];
    CrossProduct(xt.data(), m, n, nullptr, m, kern, progress);
}

int WideKernelComponents(double* kern, double* f, int n, int k, int A, double* t, double* v,
                         double* qOut, double* tts, const Progress& progress) {
    const size_t rn = static_cast<size_t>(n), rk = static_cast<size_t>(k);
    // X's sum of squares (trace of the kernel) and Y's per column, less what each component takes.
    double xLeft = 0.0;
    for (size_t i = 0; i < rn; ++i) xLeft += kern[i * rn + i];
    const double xFloor = kStopFraction * xLeft;
    std::vector<double> yy(rk, 0.0), yLeft(rk);
    for (size_t i = 0; i < rn; ++i)
        for (size_t l = 0; l < rk; ++l) yy[l] += f[i * rk + l] * f[i * rk + l];
    double yFloor = 0.0;
    for (size_t l = 0; l < rk; ++l) {
        yLeft[l] = yy[l];
        yFloor = std::max(yFloor, kStopFraction * yy[l]);
    }
    std::vector<double> kf(rn * rk), ctc(rk * rk), d(rk), kv(rn), g(rn), q(rk);
    int extracted = 0;
    for (int a = 0; a < A; ++a) {
        double yMost = 0.0;
        for (double s : yLeft) yMost = std::max(yMost, s);
        if (!(xLeft > xFloor) || !(yMost > yFloor)) break;
        // CᵀC = Fᵀ K F (k x k), C = X_aᵀ F; its trace is |C|^2.
        TimesRowMajor(kern, rn, rn, f, rk, kf.data());
        for (size_t l = 0; l < rk; ++l)
            for (size_t h = 0; h < rk; ++h) {
                double s = 0.0;
                for (size_t i = 0; i < rn; ++i) s += f[i * rk + l] * kf[i * rk + h];
                ctc[l * rk + h] = s;
            }
        double cn = 0.0;
        for (size_t l = 0; l < rk; ++l) cn += ctc[l * rk + l];
        if (!(cn > 0.0)) break;
        if (k == 1) {
            d[0] = 1.0;
        } else {
            Eigen::MatrixXd cm(k, k);
            for (size_t l = 0; l < rk; ++l)
                for (size_t h = 0; h < rk; ++h)  // symmetrised: the two triangles' sums differ by rounding
                    cm(static_cast<Eigen::Index>(l), static_cast<Eigen::Index>(h)) =
                        0.5 * (ctc[l * rk + h] + ctc[h * rk + l]);
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(cm);
            for (size_t l = 0; l < rk; ++l) d[l] = es.eigenvectors()(static_cast<Eigen::Index>(l), k - 1);
        }
        // v = F d, orthogonal to the earlier scores (as F is, up to rounding); K v = (K F) d.
        double* va = v + static_cast<size_t>(a) * rn;
        for (size_t i = 0; i < rn; ++i) {
            double s = 0.0, r = 0.0;
            for (size_t l = 0; l < rk; ++l) {
                s += f[i * rk + l] * d[l];
                r += kf[i * rk + l] * d[l];
            }
            va[i] = s;
            kv[i] = r;
        }
        for (int b = 0; b < a; ++b) {
            const double* tb = t + static_cast<size_t>(b) * rn;
            const double c = Dot(tb, va, rn) / tts[b];
            for (size_t i = 0; i < rn; ++i) va[i] -= c * tb[i];
        }
        const double lambda = Dot(va, kv.data(), rn);  // |X_aᵀ v|^2
        if (!(lambda > 0.0)) break;
        const double norm = std::sqrt(lambda);
        double* ta = t + static_cast<size_t>(a) * rn;
        for (size_t i = 0; i < rn; ++i) ta[i] = kv[i] / norm;
        const double tt = Dot(ta, ta, rn);
        if (!(tt > 0.0)) break;
        for (size_t l = 0; l < rk; ++l) {
            double s = 0.0;
            for (size_t i = 0; i < rn; ++i) s += f[i * rk + l] * ta[i];
            q[l] = s / tt;
        }
        const double sign = ComponentSign(q.data(), yy.data(), 1, tts, qOut, a, rk);
        double* qa = qOut + static_cast<size_t>(a) * rk;
        for (size_t i = 0; i < rn; ++i) {
            ta[i] *= sign;
            va[i] *= sign;
        }
        for (size_t l = 0; l < rk; ++l) qa[l] = sign * q[l];
        tts[a] = tt;
        for (size_t i = 0; i < rn; ++i)
            for (size_t l = 0; l < rk; ++l) f[i * rk + l] -= ta[i] * qa[l];
        for (size_t l = 0; l < rk; ++l) yLeft[l] -= tt * qa[l] * qa[l];
        // K := P K P with P = I - t tᵀ/tt: g = K t; the update is symmetric entry by entry.
        TimesRowMajor(kern, rn, rn, ta, 1, g.data());
        const double tg = Dot(ta, g.data(), rn);
        const double corner = tg / (tt * tt);
        for (size_t i = 0; i < rn; ++i)
            for (size_t l = 0; l < rn; ++l)
                kern[i * rn + l] -= (ta[i] * g[l] + g[i] * ta[l]) / tt - ta[i] * ta[l] * corner;
        xLeft -= tg / tt;  // tt |p|^2
        ++extracted;
        progress.Report(0.7 + 0.2 * (a + 1) / A);
    }
    return extracted;
}

void WeightsInVariableSpace(const double* x, int n, int m, const double* t, const double* v,
                            const double* tt, int extracted, double* w, double* p) {
    if (extracted <= 0) return;
    const size_t rn = static_cast<size_t>(n), rm = static_cast<size_t>(m), e = static_cast<size_t>(extracted);
    // [V T] object-major (n x 2e), then Xᵀ [V T] (m x 2e) in one pass over X.
    std::vector<double> vt(rn * 2 * e), out(rm * 2 * e);
    for (size_t a = 0; a < e; ++a)
        for (size_t i = 0; i < rn; ++i) {
            vt[i * 2 * e + a] = v[a * rn + i];
            vt[i * 2 * e + e + a] = t[a * rn + i];
        }
    TransposedTimes(x, vt.data(), n, m, static_cast<int>(2 * e), out.data());
    for (size_t a = 0; a < e; ++a) {
        double ww = 0.0;
        for (size_t j = 0; j < rm; ++j) ww += out[j * 2 * e + a] * out[j * 2 * e + a];
        const double norm = std::sqrt(ww);
        for (size_t j = 0; j < rm; ++j) {
            w[a * rm + j] = norm > 0.0 ? out[j * 2 * e + a] / norm : 0.0;
            p[a * rm + j] = out[j * 2 * e + e + a] / tt[a];
        }
    }
}

int WideKernelPls(const double* x, const double* y, int n, int m, int k, int A, lx::FittedModel& fit,
                  const Progress& progress) {
    const size_t rn = static_cast<size_t>(n), rk = static_cast<size_t>(k), a = static_cast<size_t>(A);
    std::vector<double> kern(rn * rn), f(y, y + rn * rk);
    const Progress part = progress.Part(0.0, 0.6);
    RowKernel(x, n, m, kern.data(), &part);
    progress.Report(0.7);
    std::vector<double> v(a * rn, 0.0), tt(a, 0.0);
    const int extracted = WideKernelComponents(kern.data(), f.data(), n, k, A, fit.tScores.data(),
                                               v.data(), fit.qLoadings.data(), tt.data(), progress);
    WeightsInVariableSpace(x, n, m, fit.tScores.data(), v.data(), tt.data(), extracted,
                           fit.wWeights.data(), fit.pLoadings.data());
    FinishPlsTables(y, n, m, k, A, extracted, fit);
    progress.Report(1.0);
    return extracted == A ? 1 : -1;
}

}  // namespace solvers
}  // namespace lxa
