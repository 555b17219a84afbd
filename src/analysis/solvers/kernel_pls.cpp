/*
 * Fits PLS from cross-products rather than by repeated passes over the tables. KernelPls forms
 * XᵀX, XᵀY and YᵀY, the extraction loop takes one component at a time from them, and only then are
 * the scores computed from X and the u scores from Y. The loop reaches XᵀX through
 * CrossProductOperator alone, so a formed matrix and an operator that never forms one share it.
 * Each component depends on the earlier ones through the deflated XᵀY, the p and r tables and the
 * sums of squares left, so components must be taken in order.
 */
#include "analysis/solvers/kernel_pls.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/solvers/cross_product.h"
#include "analysis/solvers/row_products.h"

namespace lxa {
namespace solvers {

// Each residual is rebuilt as yy's diagonal entry less tts[b] q_b² over the earlier components, so
// Y itself is not needed. With k = 2 and stride 3, the entries read are yy[0] and yy[3]. The
// strict comparison gives a tie to the lowest column, and a q of exactly zero there gives +1.
double ComponentSign(const double* q, const double* yy, std::size_t stride, const double* tts,
                     const double* qPrev, int a, std::size_t rk) {
    std::size_t best = 0;
    double largest = -1.0;
    for (std::size_t l = 0; l < rk; ++l) {
        double ss = yy[l * stride];
        for (int b = 0; b < a; ++b) ss -= tts[b] * qPrev[static_cast<std::size_t>(b) * rk + l] * qPrev[static_cast<std::size_t>(b) * rk + l];
        if (ss > largest) {
            largest = ss;
            best = l;
        }
    }
    return q[best] < 0.0 ? -1.0 : 1.0;
}
namespace {

using std::size_t;

// Extraction stops, as NIPALS's does, once the deflated X or every column of the deflated Y
// has lost all but this fraction of its sum of squares (what is left is rounding: the sums
// below come from the cross-products, which resolve about 1e-16 of the total), or the
// component's scores have no length.
constexpr double kStopFraction = 1e-13;

double Dot(const double* a, const double* b, int count, size_t stride = 1) {
    double s = 0.0;
    for (int i = 0; i < count; ++i) s += a[static_cast<size_t>(i) * stride] * b[static_cast<size_t>(i) * stride];
    return s;
}

}  // namespace

namespace {

// XᵀX formed (m x m).
struct FormedCrossProduct : CrossProductOperator {
    const double* g;
    size_t m;
    FormedCrossProduct(const double* gIn, size_t mIn) : g(gIn), m(mIn) {}
    double Total() const override {
        double s = 0.0;
        for (size_t j = 0; j < m; ++j) s += g[j * m + j];
        return s;
    }
    // Since gr = XᵀX r, the product rᵀ gr equals tᵀt for t = X r, so the scores are never formed
    // here. Nothing is kept between calls, which is why Signed needs no override.
    double Apply(int, const double* r, double* gr) override {
        TimesRowMajor(g, m, m, r, 1, gr);  // G r: each entry one sum in ascending order
        return Dot(r, gr, static_cast<int>(m));
    }
};

}  // namespace

int KernelPlsComponents(const double* g, double* c, const double* yy, int m, int k, int A,
                        double* pOut, double* wOut, double* qOut, double* r, double* tts,
                        const Progress& progress) {
    FormedCrossProduct op(g, static_cast<size_t>(m));
    return KernelPlsComponents(op, c, yy, m, k, A, pOut, wOut, qOut, r, tts, progress.Part(0.7, 0.9));
}

int KernelPlsComponents(CrossProductOperator& op, double* c, const double* yy, int m, int k, int A,
                        double* pOut, double* wOut, double* qOut, double* r, double* tts,
                        const Progress& progress) {
    const size_t rm = static_cast<size_t>(m), rk = static_cast<size_t>(k);
    const size_t cells = rm * rk;
    // X's sum of squares (trace of XᵀX) and Y's per column: each component takes tt |p|^2 from
    // the first and tt q_l^2 from column l of the second (t is orthogonal to earlier scores).
    double xLeft = op.Total();
    // Both floors are fixed from the starting totals, before any deflation. The Y floor comes from
    // the largest column: starting sums of 9 and 4 give 9e-13 for both.
    const double xFloor = kStopFraction * xLeft;
    std::vector<double> yLeft(rk);
    double yFloor = 0.0;
    for (size_t l = 0; l < rk; ++l) {
        yLeft[l] = yy[l * rk + l];
        yFloor = std::max(yFloor, kStopFraction * yLeft[l]);
    }
    std::vector<double> w(rm), gr(rm), q(rk);
    int extracted = 0;
    for (int a = 0; a < A; ++a) {
        double yMost = 0.0, cn = 0.0;
        for (double v : yLeft) yMost = std::max(yMost, v);
        for (size_t e = 0; e < cells; ++e) cn += c[e] * c[e];
        // The negated comparisons also stop on NaN. An all-zero X stops at once, because 0 > 0 is
        // false, and cn > 0 keeps a zero XᵀY from reaching the division by w's length.
        if (!(xLeft > xFloor) || !(yMost > yFloor) || !(cn > 0.0)) break;
        // w: XᵀY's dominant direction (PLS1: XᵀY itself), unit length.
        if (k == 1) {
            std::copy(c, c + cells, w.begin());
        } else {
            Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> cm(c, m, k);
            const Eigen::MatrixXd ctc = cm.transpose() * cm;
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(ctc);
            // Eigen sorts the eigenvalues in ascending order, so the last column belongs to the
            // largest. Decomposing the k x k matrix CᵀC and multiplying back by C gives the
            // dominant left singular direction of C without an m x m problem.
            const Eigen::VectorXd dir = es.eigenvectors().col(k - 1);
            for (size_t j = 0; j < rm; ++j) {
                double s = 0.0;
                for (size_t l = 0; l < rk; ++l) s += c[j * rk + l] * dir[static_cast<Eigen::Index>(l)];
                w[j] = s;
            }
        }
        const double wn = std::sqrt(Dot(w.data(), w.data(), m));
        for (double& v : w) v /= wn;
        // r = w - sum_b (p_bᵀ w) r_b: the weights on the undeflated X.
        double* ra = r + static_cast<size_t>(a) * rm;
        // Starting from w, each earlier component is projected out using its stored p and r; for a
        // = 1 this is r_1 = w - (p_0ᵀ w) r_0. Both must already carry their final signs, and
        // flipping the pair together leaves the correction unchanged.
        std::copy(w.begin(), w.end(), ra);
        for (int b = 0; b < a; ++b) {
            const double pw = Dot(pOut + static_cast<size_t>(b) * rm, w.data(), m);
            const double* rb = r + static_cast<size_t>(b) * rm;
            for (size_t j = 0; j < rm; ++j) ra[j] -= pw * rb[j];
        }
        const double tt = op.Apply(a, ra, gr.data());
        // Leaving before the division by tt keeps this component's p, w and q unwritten, and it is
        // not counted.
        if (!(tt > 0.0)) break;
        for (size_t l = 0; l < rk; ++l) {
            double s = 0.0;
            for (size_t j = 0; j < rm; ++j) s += c[j * rk + l] * ra[j];
            // The deflated c serves as well as the original XᵀY, because r_a is orthogonal to
            // every earlier p, so the subtracted terms vanish in the product.
            q[l] = s / tt;
        }
        const double sign = ComponentSign(q.data(), yy, rk + 1, tts, qOut, a, rk);
        // The sign goes to r, w, p and q together, and the operator is told so that anything it
        // kept matches. The products t pᵀ and t qᵀ, and tt itself, do not change.
        op.Signed(a, sign);
        double* pa = pOut + static_cast<size_t>(a) * rm;
        double* wa = wOut + static_cast<size_t>(a) * rm;
        double* qa = qOut + static_cast<size_t>(a) * rk;
        for (size_t j = 0; j < rm; ++j) {
            ra[j] *= sign;
            wa[j] = sign * w[j];
            pa[j] = sign * gr[j] / tt;
        }
        for (size_t l = 0; l < rk; ++l) qa[l] = sign * q[l];
        tts[a] = tt;
        xLeft -= tt * Dot(pa, pa, m);
        // For example, a column with 9 left, tt = 4 and q = 1.5 loses 4 * 2.25 = 9 and is fully
        // explained.
        for (size_t l = 0; l < rk; ++l) yLeft[l] -= tt * qa[l] * qa[l];
        // XᵀY of the deflated X: minus tt p qᵀ.
        for (size_t j = 0; j < rm; ++j)
            for (size_t l = 0; l < rk; ++l) c[j * rk + l] -= tt * pa[j] * qa[l];
        ++extracted;
        progress.Report(static_cast<double>(a + 1) / A);
    }
    return extracted;
}

// Needs t and q already filled for the extracted components, since u is computed from Y deflated
// by them. The caller's y is copied and stays unchanged.
void FinishPlsTables(const double* y, int n, int m, int k, int A, int extracted, lx::FittedModel& fit) {
    const size_t rm = static_cast<size_t>(m), rk = static_cast<size_t>(k), rn = static_cast<size_t>(n);
    const size_t e = static_cast<size_t>(std::max(extracted, 0));
    double* t = fit.tScores.data();
    double* u = fit.uScores.data();
    double* pOut = fit.pLoadings.data();
    double* wOut = fit.wWeights.data();
    double* qOut = fit.qLoadings.data();
    std::vector<double> f(y, y + rn * rk);  // Y deflated component by component
    for (size_t a = 0; a < static_cast<size_t>(A); ++a) {
        double* ta = t + a * rn;
        double* ua = u + a * rn;
        // Every table is cleared past the extracted count, so an early stop leaves no stale values
        // in fit.
        if (a >= e) {
            std::fill(ta, ta + rn, 0.0);
            std::fill(ua, ua + rn, 0.0);
            std::fill(pOut + a * rm, pOut + (a + 1) * rm, 0.0);
            std::fill(wOut + a * rm, wOut + (a + 1) * rm, 0.0);
            std::fill(qOut + a * rk, qOut + (a + 1) * rk, 0.0);
            continue;
        }
        const double* qa = qOut + a * rk;
        if (k == 1) {
            for (size_t i = 0; i < rn; ++i) ua[i] = f[i];
        } else {
            const double qq = Dot(qa, qa, k);
            // u_a is taken before t_a q_aᵀ is subtracted below, so it sees Y deflated by the
            // earlier components only.
            for (size_t i = 0; i < rn; ++i) ua[i] = Dot(f.data() + i * rk, qa, k) / qq;
        }
        for (size_t i = 0; i < rn; ++i)
            for (size_t l = 0; l < rk; ++l) f[i * rk + l] -= ta[i] * qa[l];
    }
}

int KernelPls(const double* x, const double* y, int n, int m, int k, int A, lx::FittedModel& fit,
              const Progress& progress) {
    const size_t rm = static_cast<size_t>(m), rk = static_cast<size_t>(k), rn = static_cast<size_t>(n);
    std::vector<double> g(rm * rm), c(rm * rk), yy(rk * rk);
    const Progress part = progress.Part(0.0, 0.6);
    CrossProduct(x, n, m, nullptr, n, g.data(), &part);
    CrossProductWith(x, y, n, m, k, nullptr, n, c.data());
    CrossProduct(y, n, k, nullptr, n, yy.data());
    progress.Report(0.7);
    double* t = fit.tScores.data();
    double* pOut = fit.pLoadings.data();
    double* wOut = fit.wWeights.data();
    double* qOut = fit.qLoadings.data();
    std::vector<double> r(static_cast<size_t>(A) * rm, 0.0);  // component-major: t_a = X r_a
    std::vector<double> tts(static_cast<size_t>(A), 0.0);
    const int extracted =
        KernelPlsComponents(g.data(), c.data(), yy.data(), m, k, A, pOut, wOut, qOut, r.data(), tts.data(), progress);

    // Scores t = X R, object-major first, then into the component-major table.
    std::vector<double> rr(rm * static_cast<size_t>(std::max(extracted, 1))), tr(rn * static_cast<size_t>(std::max(extracted, 1)));
    const size_t e = static_cast<size_t>(extracted);
    // Turns component-major r into the row-major layout the product takes: with m = 3 and e = 2,
    // r[3] (component 1, variable 0) goes to rr[1].
    for (size_t j = 0; j < rm; ++j)
        for (size_t a = 0; a < e; ++a) rr[j * e + a] = r[a * rm + j];
    if (extracted > 0) TimesRowMajor(x, rn, rm, rr.data(), e, tr.data());
    for (size_t a = 0; a < e; ++a)
        for (size_t i = 0; i < rn; ++i) t[a * rn + i] = tr[i * e + a];
    FinishPlsTables(y, n, m, k, A, extracted, fit);
    progress.Report(1.0);
    return extracted == A ? 1 : -1;
}

}  // namespace solvers
}  // namespace lxa
