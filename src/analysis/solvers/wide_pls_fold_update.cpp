#include "analysis/solvers/wide_pls_fold_update.h"

#include <algorithm>

#include "analysis/failure.h"
#include "analysis/solvers/wide_kernel_pls.h"
#include "analysis/solvers/cross_product.h"
#include "analysis/solvers/pls_fold_update.h"
#include "numeric/scaling.h"

namespace lxa {
namespace solvers {

using std::size_t;

void PrepareWholeWidePls(const lx::RowSource& x, WholeWidePls& w, const Progress& progress) {
    w.n = x.rows();
    w.m = x.cols();
    const size_t rn = static_cast<size_t>(w.n), rm = static_cast<size_t>(w.m);
    std::vector<double> z(rn * rm);
    x.ReadAll(z.data());
    w.mean.assign(rm, 0.0);
    for (size_t i = 0; i < rn; ++i)
        for (size_t j = 0; j < rm; ++j) w.mean[j] += z[i * rm + j];
    for (double& v : w.mean) v /= w.n;
    w.zt.resize(rm * rn);
    for (size_t i = 0; i < rn; ++i)
        for (size_t j = 0; j < rm; ++j) w.zt[j * rn + i] = z[i * rm + j] - w.mean[j];
    z = std::vector<double>();
    w.kern.resize(rn * rn);
    CrossProduct(w.zt.data(), w.m, w.n, nullptr, w.m, w.kern.data(), &progress);
}

void FoldWidePlsByUpdate(const WholeWidePls& w, const lx::ModelOptions& o, double* trainX,
                         double* trainY, int nTrain, const int* trainRows, int k,
                         lx::FittedModel& fit) {
    const int m = w.m, A = o.components;
    const size_t rm = static_cast<size_t>(m), a = static_cast<size_t>(A);
    const size_t rt = static_cast<size_t>(nTrain), rn = static_cast<size_t>(w.n);
    ObtainFoldModel(o, nTrain, m, k, fit);
    lx::Autoscale(trainX, nTrain, m, o.centerX, false, fit.xMean.data(), fit.xStd.data());
    lx::Autoscale(trainY, nTrain, k, o.centerY, o.scaleY, fit.yMean.data(), fit.yStd.data());

    // e = the fold's centre less the whole mean; s_i = z_iᵀ e over the columns in ascending order.
    std::vector<double> e(rm), s(rt, 0.0);
    double ee = 0.0;
    for (size_t j = 0; j < rm; ++j) {
        e[j] = (o.centerX ? fit.xMean.data()[j] : 0.0) - w.mean[j];
        ee += e[j] * e[j];
    }
    for (size_t j = 0; j < rm; ++j) {
        const double* zj = w.zt.data() + j * rn;
        for (size_t i = 0; i < rt; ++i) s[i] += zj[static_cast<size_t>(trainRows[i])] * e[j];
    }
    std::vector<double> kern(rt * rt);
    for (size_t i = 0; i < rt; ++i) {
        const double* row = w.kern.data() + static_cast<size_t>(trainRows[i]) * rn;
        for (size_t l = 0; l < rt; ++l)
            kern[i * rt + l] = row[static_cast<size_t>(trainRows[l])] - s[i] - s[l] + ee;
    }
    std::vector<double> v(a * rt, 0.0), tt(a, 0.0);
    const int extracted = WideKernelComponents(kern.data(), trainY, nTrain, k, A, fit.tScores.data(),
                                               v.data(), fit.qLoadings.data(), tt.data(), Progress{});
    WeightsInVariableSpace(trainX, nTrain, m, fit.tScores.data(), v.data(), tt.data(), extracted,
                           fit.wWeights.data(), fit.pLoadings.data());
    // What the folds validate needs the loadings, weights and statistics only.
    std::fill(fit.tScores.data(), fit.tScores.data() + a * rt, 0.0);
    fit.status = extracted == A ? 1 : -1;
}

}  // namespace solvers
}  // namespace lxa
