#include "analysis/solvers/pls_fold_update.h"

#include <algorithm>

#include "analysis/failure.h"
#include "analysis/solvers/cross_product.h"
#include "analysis/solvers/kernel_pls.h"
#include "analysis/solvers/product_pls.h"
#include "numeric/scaling.h"

namespace lxa {
namespace solvers {
namespace {

using std::size_t;

// a := a - (its column means), n x c row-major; the means (each one running sum in ascending
// row order, then divided) and the column sums of the result.
void CentreByMean(double* a, int n, int c, std::vector<double>& mean, std::vector<double>& sums) {
    const size_t rn = static_cast<size_t>(n), rc = static_cast<size_t>(c);
    mean.assign(rc, 0.0);
    for (size_t i = 0; i < rn; ++i)
        for (size_t j = 0; j < rc; ++j) mean[j] += a[i * rc + j];
    for (double& v : mean) v /= n;
    sums.assign(rc, 0.0);
    for (size_t i = 0; i < rn; ++i)
        for (size_t j = 0; j < rc; ++j) {
            a[i * rc + j] -= mean[j];
            sums[j] += a[i * rc + j];
        }
}

// Training sums of a centred table: the whole table's minus the held-out rows'.
std::vector<double> TrainingSums(const std::vector<double>& a, int c, const std::vector<double>& sums,
                                 const int* heldRows, int nHeld) {
    const size_t rc = static_cast<size_t>(c);
    std::vector<double> t(rc);
    for (size_t j = 0; j < rc; ++j) {
        double held = 0.0;
        for (int r = 0; r < nHeld; ++r) held += a[static_cast<size_t>(heldRows[r]) * rc + j];
        t[j] = sums[j] - held;
    }
    return t;
}

// The offset of the fold's centre from the whole table's mean (the fold's mean, or 0 without
// centring, less the whole mean).
std::vector<double> Offset(bool center, const double* foldMean, const std::vector<double>& mean) {
    std::vector<double> e(mean.size());
    for (size_t j = 0; j < e.size(); ++j) e[j] = (center ? foldMean[j] : 0.0) - mean[j];
    return e;
}

// g := the training rows' sum of (a - ca)(b - cb)ᵀ divided by the deviations: in the whole
// table's coordinates S - H - ea tbᵀ - ta ebᵀ + nTrain ea ebᵀ, with S the whole table's and H
// the held-out rows' cross-product (g holds H on entry), t the training sums, e the offsets.
void Downdate(const std::vector<double>& s, const std::vector<double>& ea,
              const std::vector<double>& ta, const std::vector<double>& eb,
              const std::vector<double>& tb, int nTrain, bool scaleA, const double* sdA,
              bool scaleB, const double* sdB, double* g) {
    const size_t ra = ea.size(), rb = eb.size();
    for (size_t j = 0; j < ra; ++j)
        for (size_t l = 0; l < rb; ++l) {
            double v = s[j * rb + l] - g[j * rb + l] - ea[j] * tb[l] - ta[j] * eb[l] +
                       static_cast<double>(nTrain) * ea[j] * eb[l];
            if (scaleA && sdA[j] != 0.0) v /= sdA[j];
            if (scaleB && sdB[l] != 0.0) v /= sdB[l];
            g[j * rb + l] = v;
        }
}

}  // namespace

void PrepareWholePls(const lx::RowSource& x, const lx::RowSource& y, WholePls& w,
                     const Progress& progress) {
    w.n = x.rows();
    w.m = x.cols();
    w.k = y.cols();
    const size_t rn = static_cast<size_t>(w.n), rm = static_cast<size_t>(w.m), rk = static_cast<size_t>(w.k);
    w.z.resize(rn * rm);
    w.f.resize(rn * rk);
    x.ReadAll(w.z.data());
    y.ReadAll(w.f.data());
    CentreByMean(w.z.data(), w.n, w.m, w.xMean, w.zSums);
    CentreByMean(w.f.data(), w.n, w.k, w.yMean, w.fSums);
    w.zz.resize(rm * rm);
    w.zf.resize(rm * rk);
    w.ff.resize(rk * rk);
    const Progress first = progress.Part(0.0, 0.8);
    CrossProduct(w.z.data(), w.n, w.m, nullptr, w.n, w.zz.data(), &first);
    CrossProductWith(w.z.data(), w.f.data(), w.n, w.m, w.k, nullptr, w.n, w.zf.data());
    CrossProduct(w.f.data(), w.n, w.k, nullptr, w.n, w.ff.data());
    progress.Report(1.0);
}

void ObtainFoldModel(const lx::ModelOptions& o, int nTrain, int m, int k, lx::FittedModel& fit) {
    const size_t rm = static_cast<size_t>(m), rk = static_cast<size_t>(k);
    const size_t a = static_cast<size_t>(o.components), rt = static_cast<size_t>(nTrain);
    fit.options = o;
    fit.nObjects = nTrain;
    fit.nXVars = m;
    fit.nYVars = k;
    NeedMemory(lx::AllocateStatistics(fit.xMean, fit.xStd, m) &&
               lx::AllocateStatistics(fit.yMean, fit.yStd, k) && fit.tScores.Obtain(a, rt) &&
               fit.uScores.Obtain(a, rt) && fit.pLoadings.Obtain(a, rm) &&
               fit.wWeights.Obtain(a, rm) && fit.qLoadings.Obtain(a, rk));
}

void FoldPlsByUpdate(const WholePls& w, const lx::ModelOptions& o, double* trainX, double* trainY,
                     int nTrain, const int* heldRows, int nHeld, lx::FittedModel& fit) {
    const int m = w.m, k = w.k, A = o.components;
    const size_t rm = static_cast<size_t>(m), rk = static_cast<size_t>(k), a = static_cast<size_t>(A);
    ObtainFoldModel(o, nTrain, m, k, fit);
    // The fold's statistics exactly as a refit takes them.
    lx::Autoscale(trainX, nTrain, m, o.centerX, o.scaleX, fit.xMean.data(), fit.xStd.data());
    lx::Autoscale(trainY, nTrain, k, o.centerY, o.scaleY, fit.yMean.data(), fit.yStd.data());

    std::vector<double> g(rm * rm), c(rm * rk), yy(rk * rk);
    CrossProduct(w.z.data(), w.n, m, heldRows, nHeld, g.data());
    CrossProductWith(w.z.data(), w.f.data(), w.n, m, k, heldRows, nHeld, c.data());
    CrossProduct(w.f.data(), w.n, k, heldRows, nHeld, yy.data());
    const std::vector<double> tz = TrainingSums(w.z, m, w.zSums, heldRows, nHeld);
    const std::vector<double> tf = TrainingSums(w.f, k, w.fSums, heldRows, nHeld);
    const std::vector<double> ez = Offset(o.centerX, fit.xMean.data(), w.xMean);
    const std::vector<double> ef = Offset(o.centerY, fit.yMean.data(), w.yMean);
    const double* sx = fit.xStd.data();
    const double* sy = fit.yStd.data();
    Downdate(w.zz, ez, tz, ez, tz, nTrain, o.scaleX, sx, o.scaleX, sx, g.data());
    Downdate(w.zf, ez, tz, ef, tf, nTrain, o.scaleX, sx, o.scaleY, sy, c.data());
    Downdate(w.ff, ef, tf, ef, tf, nTrain, o.scaleY, sy, o.scaleY, sy, yy.data());

    std::vector<double> r(a * rm, 0.0), tt(a, 0.0);
    const int extracted = KernelPlsComponents(g.data(), c.data(), yy.data(), m, k, A,
                                              fit.pLoadings.data(), fit.wWeights.data(),
                                              fit.qLoadings.data(), r.data(), tt.data(), Progress{});
    // Components after an early stop stay zero (the tables come zero-filled).
    fit.status = extracted == A ? 1 : -1;
}

void FoldPlsByProducts(const lx::ModelOptions& o, double* trainX, double* trainY, int nTrain, int m,
                       int k, lx::FittedModel& fit, const Progress& progress) {
    ObtainFoldModel(o, nTrain, m, k, fit);
    lx::Autoscale(trainX, nTrain, m, o.centerX, o.scaleX, fit.xMean.data(), fit.xStd.data());
    lx::Autoscale(trainY, nTrain, k, o.centerY, o.scaleY, fit.yMean.data(), fit.yStd.data());
    fit.status = ProductPls(trainX, trainY, nTrain, m, k, o.components, fit, progress);
}

}  // namespace solvers
}  // namespace lxa
