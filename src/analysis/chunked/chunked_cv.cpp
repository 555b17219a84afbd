#include "analysis/chunked/chunked_cv.h"

#include <cmath>
#include <limits>

#include "analysis/chunked/chunked_fit.h"
#include "analysis/column_scaling.h"
#include "analysis/failure.h"
#include "analysis/solvers/kernel_pls.h"

namespace lxa {
namespace chunked {
namespace {

using std::size_t;

// Each column's smallest and second smallest value over the folds, the second from another
// fold than the first (largest likewise): the training rows' extremes without the fold's.
struct Extremes {
    std::vector<double> low1, low2, high1, high2;
    std::vector<int> lowFold, highFold;

    explicit Extremes(size_t d)
        : low1(d, std::numeric_limits<double>::infinity()), low2(low1),
          high1(d, -std::numeric_limits<double>::infinity()), high2(high1), lowFold(d, -1), highFold(d, -1) {}

    void Add(const Moments& fold, int f) {
        for (size_t j = 0; j < low1.size(); ++j) {
            if (fold.low[j] < low1[j]) {
                low2[j] = low1[j];
                low1[j] = fold.low[j];
                lowFold[j] = f;
            } else if (fold.low[j] < low2[j]) {
                low2[j] = fold.low[j];
            }
            if (fold.high[j] > high1[j]) {
                high2[j] = high1[j];
                high1[j] = fold.high[j];
                highFold[j] = f;
            } else if (fold.high[j] > high2[j]) {
                high2[j] = fold.high[j];
            }
        }
    }
};

// The training rows' moments: the whole's less the held-out fold's. With t the training rows
// and h the fold, the pairwise update M = M_t + M_h + (mean_h - mean_t)(...)ᵀ n_t n_h / n
// solved for M_t; mean_t = mean + (mean - mean_h) n_h / n_t. A column whose training values are
// all equal keeps that value as its mean and zeros in M, as accumulated moments do.
Moments Training(const Moments& whole, const Moments& held, const Extremes& ex, int f) {
    const size_t d = static_cast<size_t>(whole.width);
    Moments t;
    t.count = whole.count - held.count;
    t.width = whole.width;
    t.mean.resize(d);
    t.low.resize(d);
    t.high.resize(d);
    t.m2.resize(d * d);
    const double share = static_cast<double>(held.count) / static_cast<double>(t.count);
    const double weight = static_cast<double>(t.count) * static_cast<double>(held.count) / static_cast<double>(whole.count);
    std::vector<double> delta(d);
    std::vector<bool> equal(d);
    for (size_t j = 0; j < d; ++j) {
        t.low[j] = ex.lowFold[j] == f ? ex.low2[j] : ex.low1[j];
        t.high[j] = ex.highFold[j] == f ? ex.high2[j] : ex.high1[j];
        equal[j] = t.low[j] == t.high[j];
        t.mean[j] = equal[j] ? t.low[j] : whole.mean[j] + (whole.mean[j] - held.mean[j]) * share;
        delta[j] = held.mean[j] - t.mean[j];
    }
    for (size_t i = 0; i < d; ++i) {
        for (size_t j = i; j < d; ++j) {
            const double v = equal[i] || equal[j] ? 0.0
                                                  : whole.m2[i * d + j] - held.m2[i * d + j] - delta[i] * delta[j] * weight;
            t.m2[i * d + j] = v;
        }
        for (size_t j = 0; j < i; ++j) t.m2[i * d + j] = t.m2[j * d + i];
    }
    return t;
}

struct FoldModel {
    Matrix p, r, q;  // A x m, A x m (t = x r), A x k
};

FoldModel FitFold(const Options& o, int A, const Moments& train, int m, int k, const Columns& xc,
                  const Columns& yc) {
    const double n = static_cast<double>(train.count);
    const std::vector<double> g = Scaled(train, 0, m, xc, o.centerX, 0, m, xc, o.centerX, n);
    FoldModel fm;
    std::vector<double> tt;
    if (k == 0) {
        Model notes;  // a fold's resolution notes are not the model's
        PcaFromCrossProduct(g, m, train.count, A, fm.p, tt, notes);
        fm.r = fm.p;
        fm.q = Matrix(A, 0);
        return fm;
    }
    std::vector<double> c = Scaled(train, 0, m, xc, o.centerX, m, k, yc, o.centerY, n);
    const std::vector<double> yy = Scaled(train, m, k, yc, o.centerY, m, k, yc, o.centerY, n);
    fm.p = Matrix(A, m);
    fm.r = Matrix(A, m);
    fm.q = Matrix(A, k);
    Matrix w(A, m);
    tt.assign(static_cast<size_t>(A), 0.0);
    solvers::KernelPlsComponents(g.data(), c.data(), yy.data(), m, k, A, fm.p.v.data(), w.v.data(), fm.q.v.data(),
                                 fm.r.v.data(), tt.data(), Progress{});
    return fm;
}

// The held-out rows' cross-products about the training centre c, divided by the training
// divisors: H_ij = (M_ij + n_h (mean_i - c_i)(mean_j - c_j)) / (f_i f_j) over the joint columns,
// and their sums s_i = n_h (mean_i - c_i) / f_i.
void HeldOut(const Moments& held, const std::vector<double>& centre, const std::vector<double>& factor,
             std::vector<double>& h, std::vector<double>& s) {
    const size_t d = static_cast<size_t>(held.width);
    const double nh = static_cast<double>(held.count);
    std::vector<double> e(d);
    s.resize(d);
    h.resize(d * d);
    for (size_t j = 0; j < d; ++j) {
        e[j] = held.mean[j] - centre[j];
        s[j] = nh * e[j] / factor[j];
    }
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j) h[i * d + j] = (held.m2[i * d + j] + nh * e[i] * e[j]) / factor[i] / factor[j];
}

}  // namespace

FoldFigures ValidateByFolds(const Options& o, int A, const Moments& whole, int cols, int k,
                            const std::vector<Accumulator>& perFold, const Progress& progress) {
    const int m = cols, d = whole.width;
    const size_t rd = static_cast<size_t>(d), ra = static_cast<size_t>(A);
    const int folds = static_cast<int>(perFold.size());
    Extremes ex(rd);
    for (int f = 0; f < folds; ++f)
        if (perFold[static_cast<size_t>(f)].Count() > 0) ex.Add(perFold[static_cast<size_t>(f)].Total(), f);
    progress.Report(0.0);

    FoldFigures out;
    out.xSs.assign(ra, 0.0);
    out.press.assign(ra, std::vector<double>(static_cast<size_t>(k), 0.0));
    out.errorSum = out.press;
    const bool pls = k > 0;
    for (int f = 0; f < folds; ++f) {
        const Accumulator& fold = perFold[static_cast<size_t>(f)];
        if (fold.Count() == 0) continue;
        const Moments held = fold.Total();
        const Moments train = Training(whole, held, ex, f);
        const double nt = static_cast<double>(train.count);
        const Columns xc = ColumnsOf(train, 0, m, o.scaleX, o.scaleX ? o.xScaling : kScaleNone, nt);
        const Columns yc = ColumnsOf(train, m, k, o.scaleY, o.scaleY ? o.yScaling : kScaleNone, nt);
        const FoldModel fm = FitFold(o, A, train, m, k, xc, yc);

        // The held-out rows about the training centre, on the training scale.
        std::vector<double> centre(rd, 0.0), factor(rd, 1.0);
        for (int j = 0; j < m; ++j) {
            centre[static_cast<size_t>(j)] = o.centerX ? xc.mean[static_cast<size_t>(j)] : 0.0;
            factor[static_cast<size_t>(j)] = xc.factor[static_cast<size_t>(j)];
        }
        for (int l = 0; l < k; ++l) {
            centre[static_cast<size_t>(m + l)] = o.centerY ? yc.mean[static_cast<size_t>(l)] : 0.0;
            factor[static_cast<size_t>(m + l)] = yc.factor[static_cast<size_t>(l)];
        }
        std::vector<double> h, s;
        HeldOut(held, centre, factor, h, s);
        const auto H = [&](int i, int j) { return h[static_cast<size_t>(i) * rd + static_cast<size_t>(j)]; };

        // HR = Hxx rᵀ (m x A), then rᵀ H r, pᵀ H r (php(a, b) = p_aᵀ H r_b), pᵀp, and per
        // response rᵀ Hxy and rᵀ s.
        Matrix hr(m, A);
        for (int i = 0; i < m; ++i)
            for (int a = 0; a < A; ++a) {
                double sum = 0.0;
                for (int j = 0; j < m; ++j) sum += H(i, j) * fm.r.at(a, j);
                hr.at(i, a) = sum;
            }
        Matrix rhr(A, A), php(A, A), pp(A, A);
        for (int a = 0; a < A; ++a)
            for (int b = 0; b < A; ++b) {
                double x = 0.0, y = 0.0, z = 0.0;
                for (int j = 0; j < m; ++j) {
                    x += fm.r.at(a, j) * hr.at(j, b);
                    y += fm.p.at(a, j) * hr.at(j, b);
                    z += fm.p.at(a, j) * fm.p.at(b, j);
                }
                rhr.at(a, b) = x;
                php.at(a, b) = y;
                pp.at(a, b) = z;
            }
        double trace = 0.0;
        for (int j = 0; j < m; ++j) trace += H(j, j);
        out.xTotal += trace;
        double left = trace;
        for (int a = 0; a < A; ++a) {
            left += -2.0 * php.at(a, a) + rhr.at(a, a) * pp.at(a, a);
            for (int b = 0; b < a; ++b) left += 2.0 * rhr.at(a, b) * pp.at(a, b);
            out.xSs[static_cast<size_t>(a)] += left;
        }
        if (!pls) {
            progress.Report(static_cast<double>(f + 1) / folds);
            continue;
        }
        for (int l = 0; l < k; ++l) {
            std::vector<double> rhy(ra), rs(ra);
            for (int a = 0; a < A; ++a) {
                double x = 0.0, y = 0.0;
                for (int j = 0; j < m; ++j) {
                    x += fm.r.at(a, j) * H(j, m + l);
                    y += fm.r.at(a, j) * s[static_cast<size_t>(j)];
                }
                rhy[static_cast<size_t>(a)] = x;
                rs[static_cast<size_t>(a)] = y;
            }
            const double fy = factor[static_cast<size_t>(m + l)];
            double ss = H(m + l, m + l), predicted = 0.0;
            for (int a = 0; a < A; ++a) {
                const double qa = fm.q.at(a, l);
                ss += -2.0 * qa * rhy[static_cast<size_t>(a)] + qa * qa * rhr.at(a, a);
                for (int b = 0; b < a; ++b) ss += 2.0 * qa * fm.q.at(b, l) * rhr.at(a, b);
                predicted += qa * rs[static_cast<size_t>(a)];
                out.press[static_cast<size_t>(a)][static_cast<size_t>(l)] += ss * fy * fy;
                out.errorSum[static_cast<size_t>(a)][static_cast<size_t>(l)] +=
                    fy * (predicted - s[static_cast<size_t>(m + l)]);
            }
        }
        progress.Report(static_cast<double>(f + 1) / folds);
    }
    return out;
}

}  // namespace chunked
}  // namespace lxa
