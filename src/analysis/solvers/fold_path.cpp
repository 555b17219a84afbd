#include "analysis/solvers/fold_path.h"

#include <algorithm>
#include <vector>

#include "analysis/failure.h"
#include "analysis/solvers/cross_product.h"
#include "analysis/solvers/fit_projection.h"
#include "analysis/solvers/pca_solvers.h"
#include "analysis/solvers/pls_fold_update.h"
#include "analysis/solvers/tall_triangle.h"
#include "analysis/solvers/wide_pls_fold_update.h"
#include "numeric/scaling.h"
#include "numeric/thread_team.h"

namespace lxa {
namespace solvers {
namespace {

// The folds' reading of their rows, in KernelSideCost's units per cell (ChooseKernelFolds).
constexpr double kFreshFoldCost = 240.0, kReusedFoldCost = 20.0;

// What every fold's update starts from: z = x - (the whole table's column means), S = zᵀz and
// the column sums of z (zero but for rounding).
// x keeps the rows as read, for the folds' training and held-out copies. When gram's block
// spans every column, triangles[f] is the triangle of [z_f, 1] over fold f's rows
// ((m + 1) x (m + 1); empty for an empty fold), from which every training set's is one small QR.
struct WholeTable {
    std::vector<double> x, mean, z, s, sums;
    std::vector<Eigen::MatrixXd> triangles;
};

void Prepare(const lx::RowSource& x, WholeTable& w, const Progress& progress) {
    const int n = x.rows(), m = x.cols();
    const std::size_t rn = static_cast<std::size_t>(n), rm = static_cast<std::size_t>(m);
    w.x.resize(rn * rm);
    x.ReadAll(w.x.data());
    w.z = w.x;
    w.mean.assign(rm, 0.0);
    for (std::size_t i = 0; i < rn; ++i)
        for (std::size_t j = 0; j < rm; ++j) w.mean[j] += w.z[i * rm + j];
    for (double& v : w.mean) v /= n;
    w.sums.assign(rm, 0.0);
    for (std::size_t i = 0; i < rn; ++i)
        for (std::size_t j = 0; j < rm; ++j) {
            w.z[i * rm + j] -= w.mean[j];
            w.sums[j] += w.z[i * rm + j];
        }
    w.s.resize(rm * rm);
    CrossProduct(w.z.data(), n, m, nullptr, n, w.s.data(), &progress);
}

// Each fold's triangle of [z_f, 1] (Prepare first).
void PrepareTriangles(WholeTable& w, int m, const int* foldOf, int n, int folds,
                      const Progress& progress) {
    w.triangles.assign(static_cast<std::size_t>(folds), Eigen::MatrixXd());
    std::vector<int> rows;
    for (int f = 0; f < folds; ++f) {
        rows.clear();
        for (int i = 0; i < n; ++i)
            if (foldOf[i] == f) rows.push_back(i);
        if (!rows.empty())
            w.triangles[static_cast<std::size_t>(f)] =
                TallTriangleOfRows(w.z.data(), m, rows.data(), static_cast<int>(rows.size()));
        progress.Report(static_cast<double>(f + 1) / folds);
    }
}

// The fold's components from the other folds' triangles: stacked in fold order, one QR gives
// T = [R c; 0 rho] with [z_T, 1] = Q T over the training rows, so the rows centred on c_T
// (z_T - 1 eᵀ, e = c_T - the whole mean) are Q T [I; -eᵀ], and scaled, Q T [I; -eᵀ] D⁻¹:
// the SVD of that small matrix is the training rows' own. False when gram's rank rule asks
// for svd.
bool FoldFromTriangles(const WholeTable& w, int fold, int nTrain, int m, const double* e,
                       const double* sd, bool scale, int A, double* p) {
    const Eigen::Index b = m + 1;
    Eigen::Index count = 0;
    for (std::size_t f = 0; f < w.triangles.size(); ++f)
        if (static_cast<int>(f) != fold && w.triangles[f].size() > 0) ++count;
    Eigen::MatrixXd stack(count * b, b);
    Eigen::Index at = 0;
    for (std::size_t f = 0; f < w.triangles.size(); ++f)
        if (static_cast<int>(f) != fold && w.triangles[f].size() > 0) {
            stack.middleRows(at * b, b) = w.triangles[f];
            ++at;
        }
    Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(stack);
    const Eigen::MatrixXd t = qr.matrixQR().topRows(b).triangularView<Eigen::Upper>();
    Eigen::MatrixXd r(b, m);
    for (Eigen::Index i = 0; i < b; ++i)
        for (int j = 0; j < m; ++j) {
            double v = t(i, j) - t(i, m) * e[j];
            if (scale && sd[j] != 0.0) v /= sd[j];
            r(i, j) = v;
        }
    return GramFromTriangle(r, nTrain, m, A, p);
}

// The fold's PCA from the whole table's cross-product minus its held-out rows': the training
// rows' sum of (x - c)(x - c)ᵀ with c their mean (or 0 without centring) is, in z,
// S - H - e tᵀ - t eᵀ + nTrain e eᵀ, with H the held-out rows' zᵀz, t the training rows' sum
// of z and e = c - mean; then divided by the training deviations. The training rows (scaled
// in place here) serve the Rayleigh-Ritz step; svd refits the fold when gram's bound asks.
// eigen (may be null): the decomposition of this fold's cross-product, worked out beforehand
// (FoldEigens); otherwise it is worked out here.
void FoldByUpdate(const WholeTable& w, const lx::ModelOptions& o, double* trainX, int nTrain,
                  const int* heldRows, int nHeld, int m, int fold, lx::FittedModel& fit,
                  const GramEigen* eigen = nullptr, std::vector<double>* crossProduct = nullptr) {
    const std::size_t rm = static_cast<std::size_t>(m), a = static_cast<std::size_t>(o.components);
    fit.options = o;
    fit.nObjects = nTrain;
    fit.nXVars = m;
    fit.nYVars = 0;
    // The fold's training scores are not formed (its held-out rows are projected; the
    // folds read nothing else of them) unless svd refits it.
    NeedMemory(lx::AllocateStatistics(fit.xMean, fit.xStd, m) && fit.pLoadings.Obtain(a, rm));
    lx::Autoscale(trainX, nTrain, m, o.centerX, o.scaleX, fit.xMean.data(), fit.xStd.data());
    fit.status = 1;
    if (!w.triangles.empty()) {
        std::vector<double> e(rm);
        for (std::size_t j = 0; j < rm; ++j) e[j] = (o.centerX ? fit.xMean.data()[j] : 0.0) - w.mean[j];
        if (FoldFromTriangles(w, fold, nTrain, m, e.data(), fit.xStd.data(), o.scaleX,
                              o.components, fit.pLoadings.data()))
            return;
        NeedMemory(fit.tScores.Obtain(a, static_cast<std::size_t>(nTrain)));
        fit.status = SolvePca(PcaRoute::kSvd, trainX, nTrain, m, o.components, fit.tScores.data(),
                              fit.pLoadings.data(), Progress{}).status;
        return;
    }
    std::vector<double> g(rm * rm), t(rm), e(rm);
    CrossProduct(w.z.data(), static_cast<int>(w.z.size() / rm), m, heldRows, nHeld, g.data());
    for (std::size_t j = 0; j < rm; ++j) {
        double held = 0.0;
        for (int r = 0; r < nHeld; ++r) held += w.z[static_cast<std::size_t>(heldRows[r]) * rm + j];
        t[j] = w.sums[j] - held;
        e[j] = (o.centerX ? fit.xMean.data()[j] : 0.0) - w.mean[j];
    }
    const double* sd = fit.xStd.data();
    for (std::size_t j = 0; j < rm; ++j)
        for (std::size_t k = 0; k < rm; ++k) {
            double v = w.s[j * rm + k] - g[j * rm + k] - e[j] * t[k] - t[j] * e[k] +
                       static_cast<double>(nTrain) * e[j] * e[k];
            if (o.scaleX) {
                if (sd[j] != 0.0) v /= sd[j];
                if (sd[k] != 0.0) v /= sd[k];
            }
            g[j * rm + k] = v;
        }
    if (crossProduct != nullptr) {  // only the cross-product is asked for
        *crossProduct = std::move(g);
        return;
    }
    const bool served = eigen != nullptr
                            ? GramFromEigen(*eigen, trainX, nTrain, m, o.components, nullptr,
                                            fit.pLoadings.data())
                            : GramFromCrossProduct(g.data(), trainX, nTrain, m, o.components,
                                                   nullptr, fit.pLoadings.data());
    if (!served) {
        NeedMemory(fit.tScores.Obtain(a, static_cast<std::size_t>(nTrain)));
        fit.status = SolvePca(PcaRoute::kSvd, trainX, nTrain, m, o.components, fit.tScores.data(),
                              fit.pLoadings.data(), Progress{}).status;
    }
}

// The rows of fold `fold` to held, the others to train, each in ascending order; blocks of
// rows side by side on the team's threads (each block's place found from the counts before it).
void SplitRows(const double* x, int n, int m, const int* foldOf, int fold, double* train,
               double* held) {
    const std::size_t rn = static_cast<std::size_t>(n), rm = static_cast<std::size_t>(m);
    constexpr std::size_t kRows = 4096;
    const std::size_t blocks = (rn + kRows - 1) / kRows;
    std::vector<std::size_t> heldBefore(blocks + 1, 0);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::size_t count = 0;
        for (std::size_t i = b * kRows; i < std::min(rn, (b + 1) * kRows); ++i) count += foldOf[i] == fold;
        heldBefore[b + 1] = heldBefore[b] + count;
    }
    const std::size_t* before = heldBefore.data();
    const double work = static_cast<double>(rn) * static_cast<double>(rm);
    lx::ForChunks(blocks, 1, work, [=](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            std::size_t h = before[b], t = b * kRows - before[b];
            for (std::size_t i = b * kRows; i < std::min(rn, (b + 1) * kRows); ++i) {
                double* to = foldOf[i] == fold ? held + rm * h++ : train + rm * t++;
                std::copy(x + i * rm, x + (i + 1) * rm, to);
            }
        }
    });
}

// The eigen-decompositions of the cross-products of folds [first, first + count), side by
// side on the team's threads (each one Eigen's solver, the same bits wherever it runs). Each
// cross-product needs the fold's training statistics, so the fold's rows are split and scaled
// here and again when the fold is fitted (the same bits both times).
void FoldEigens(const WholeTable& w, const lx::ModelOptions& o, int n, int m, const int* foldOf,
                int first, int count, double* train, double* held, std::vector<GramEigen>& out) {
    using Solver = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>;
    std::vector<std::vector<double>> g(static_cast<std::size_t>(count));
    std::vector<int> heldRows;
    for (int c = 0; c < count; ++c) {
        const int fold = first + c;
        heldRows.clear();
        for (int i = 0; i < n; ++i)
            if (foldOf[i] == fold) heldRows.push_back(i);
        if (heldRows.empty()) continue;
        SplitRows(w.x.data(), n, m, foldOf, fold, train, held);
        lx::FittedModel fit;
        FoldByUpdate(w, o, train, n - static_cast<int>(heldRows.size()), heldRows.data(),
                     static_cast<int>(heldRows.size()), m, fold, fit, nullptr,
                     &g[static_cast<std::size_t>(c)]);
    }
    std::vector<Solver> solvers;
    solvers.reserve(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) solvers.emplace_back(m);  // their memory, obtained here
    std::vector<char> failed(static_cast<std::size_t>(count), 0);
    Solver* solver = solvers.data();
    char* failure = failed.data();
    const std::vector<double>* gs = g.data();
    const double work = static_cast<double>(m) * static_cast<double>(m) * static_cast<double>(m);
    lx::ForChunks(static_cast<std::size_t>(count), 1, work * count, [=](std::size_t c0, std::size_t c1) {
        for (std::size_t c = c0; c < c1; ++c) {
            if (gs[c].empty()) continue;
            try {  // nothing may leave a member
                solver[c].compute(Eigen::Map<const Eigen::MatrixXd>(gs[c].data(), m, m));
            } catch (...) {
                failure[c] = 1;
            }
        }
    });
    out.assign(static_cast<std::size_t>(count), GramEigen());
    for (int c = 0; c < count; ++c) {
        NeedMemory(failed[static_cast<std::size_t>(c)] == 0);
        if (!g[static_cast<std::size_t>(c)].empty()) GramEigenOf(solvers[static_cast<std::size_t>(c)], out[static_cast<std::size_t>(c)]);
    }
}

}  // namespace

KernelFolds ChooseKernelFolds(int n, int m, int k, int A, int folds, bool scaleX) {
    const double dn = n, dm = m, df = std::max(folds, 1);
    if (KernelSideForTesting() == static_cast<int>(KernelSide::kProducts)) return KernelFolds::kRefit;
    // Costs in the units of KernelSideCost: the XᵀX update forms XᵀX once and each fold's
    // held-out part (n m^2 multiply-adds in all); the X Xᵀ update forms X Xᵀ once (m n^2 / 2);
    // refits fit every fold's training rows (about n (1 - 1/folds) of them) by the side the
    // rule takes for that shape. Every fold but the products refits' obtains fresh blocks for
    // its training rows: kFreshFoldCost per cell (the page faults: 55 ms a fold of 9000 x 1000
    // here), the products refits kReusedFoldCost (the copy into buffers kept between folds).
    const int nTrain = std::max(1, static_cast<int>(dn * (1.0 - 1.0 / df)));
    const double cells = df * nTrain * dm;
    const double columns = dn * dm * dm + kFreshFoldCost * cells;
    const double rows = dm * dn * dn / 2.0 + kFreshFoldCost * cells;
    const KernelSide side = ChooseKernelSide(nTrain, m, k, A);
    const double refits = df * KernelSideCost(side, nTrain, m, k, A) +
                          (side == KernelSide::kProducts ? kReusedFoldCost : kFreshFoldCost) * cells;
    if (!scaleX && rows < columns && rows <= refits) return KernelFolds::kRows;
    // XᵀX and its fold copies take 3 m^2 doubles: beyond kLargestColumns the refits serve.
    if (m <= kLargestColumns && columns <= refits && (scaleX || columns <= rows)) return KernelFolds::kColumns;
    return KernelFolds::kRefit;
}

int RunFoldsByMethod(int method, const lx::ModelOptions& options, const lx::RowSource& x,
                     const lx::RowSource* y, const int* foldOf, int folds, lx::FoldVisitor& visitor,
                     const Progress& progress, bool rowsFixed) {
    const int n = x.rows(), m = x.cols();
    const bool pls = options.kind == lx::ModelKind::kPls1 || options.kind == lx::ModelKind::kPls2;
    if (!lx::ResponsesFit(options, x, y)) return 0;
    const int k = pls ? y->cols() : 0;
    const std::size_t rm = static_cast<std::size_t>(m), rk = static_cast<std::size_t>(k);
    std::vector<int> heldRows(static_cast<std::size_t>(n));
    // Fold updates for gram on tall tables whose rows the folds do not change: every training
    // set keeps at least m rows.
    int largest = 0, smallest = n;
    {
        std::vector<int> size(static_cast<std::size_t>(std::max(folds, 0)), 0);
        for (int i = 0; i < n; ++i) ++size[static_cast<std::size_t>(foldOf[i])];
        for (int f : size) {
            largest = std::max(largest, f);
            if (f > 0) smallest = std::min(smallest, f);
        }
    }
    const std::size_t rn = static_cast<std::size_t>(n);
    lx::Buffer updateTrain, updateHeld;
    const bool update = method == kGram && !pls && rowsFixed && n - largest >= m;
    // Kernel PLS folds likewise, from the whole table's XᵀX, XᵀY and YᵀY or its X Xᵀ.
    const KernelFolds plsFolds = method == kKernel && pls && rowsFixed
                                     ? ChooseKernelFolds(n, m, k, options.components, folds, options.scaleX)
                                     : KernelFolds::kRefit;
    const bool plsUpdate = plsFolds == KernelFolds::kColumns;
    // Refits on the products side read each fold's rows into buffers kept from fold to fold
    // (sized for the largest training set): a fresh block per fold costs its page faults,
    // about as much as the fit.
    const bool productRefits = method == kKernel && pls && plsFolds == KernelFolds::kRefit &&
                               folds > 1 &&
                               ChooseKernelSide(n - largest, m, k, options.components) == KernelSide::kProducts &&
                               ChooseKernelSide(n - smallest, m, k, options.components) == KernelSide::kProducts;
    const bool wideUpdate = plsFolds == KernelFolds::kRows;
    WholeTable whole;
    WholePls wholePls;
    WholeWidePls wholeWide;
    if (update) Prepare(x, whole, progress.Part(0.0, 0.2));
    // gram's block spans every column and every fold has a full triangle: the folds come
    // from the folds' triangles instead of a pass over each training set.
    if (update && GramBlock(n - largest, m, options.components) == m && smallest > m)
        PrepareTriangles(whole, m, foldOf, n, folds, progress.Part(0.2, 0.3));
    if (plsUpdate) PrepareWholePls(x, *y, wholePls, progress.Part(0.0, 0.3));
    if (wideUpdate) PrepareWholeWidePls(x, wholeWide, progress.Part(0.0, 0.3));
    std::vector<int> trainRows(wideUpdate ? static_cast<std::size_t>(n) : 0);
    // The update folds' working rows (the largest training set's size), the same for every
    // fold, copied from the whole table's rows side by side.
    if (update || productRefits)
        NeedMemory(updateTrain.Obtain(rn - smallest, rm) &&
                   updateHeld.Obtain(static_cast<std::size_t>(largest), rm));
    lx::Buffer productTrainY, productHeldY;
    if (productRefits)
        NeedMemory(productTrainY.Obtain(rn - smallest, rk) &&
                   productHeldY.Obtain(static_cast<std::size_t>(largest), rk));
    // Each update fold's eigen-decomposition runs on one thread: with a team, those of a batch
    // of folds run side by side beforehand (their cross-products held at once, up to about
    // 256 MB of them).
    const bool batchEigens = update && whole.triangles.empty() && folds > 1 &&
                             lx::MembersFor(static_cast<double>(n) * static_cast<double>(m)) > 1;
    const int eigenBatch = static_cast<int>(std::max<std::size_t>(
        1, std::min<std::size_t>(static_cast<std::size_t>(folds),
                                 (std::size_t{256} << 20) / (24 * rm * rm + 1))));
    std::vector<GramEigen> eigens;
    int eigensFirst = 0;
    const Progress foldsPart = update || plsUpdate || wideUpdate ? progress.Part(0.3, 1.0) : progress;
    for (int fold = 0; fold < folds; ++fold) {
        int nHeld = 0;
        for (int i = 0; i < n; ++i)
            if (foldOf[i] == fold) heldRows[static_cast<std::size_t>(nHeld++)] = i;
        if (nHeld == 0) continue;
        const int nTrain = n - nHeld;
        const std::size_t rh = static_cast<std::size_t>(nHeld), rt = static_cast<std::size_t>(nTrain);
        lx::Buffer trainX, heldX, trainY, heldY, scores;
        if (update) {
            if (batchEigens && fold >= eigensFirst + static_cast<int>(eigens.size())) {
                eigensFirst = fold;
                FoldEigens(whole, options, n, m, foldOf, fold, std::min(eigenBatch, folds - fold),
                           updateTrain.data(), updateHeld.data(), eigens);
            }
            SplitRows(whole.x.data(), n, m, foldOf, fold, updateTrain.data(), updateHeld.data());
        } else if (productRefits) {
            x.ReadSplit(foldOf, fold, updateTrain.data(), updateHeld.data());
        } else {
            NeedMemory(trainX.Obtain(rt, rm) && heldX.Obtain(rh, rm));
            x.ReadSplit(foldOf, fold, trainX.data(), heldX.data());
        }
        double* const trainRowsX = update || productRefits ? updateTrain.data() : trainX.data();
        double* const heldRowsX = update || productRefits ? updateHeld.data() : heldX.data();
        if (pls && !productRefits) NeedMemory(trainY.Obtain(rt, rk) && heldY.Obtain(rh, rk));
        double* const trainRowsY = productRefits ? productTrainY.data() : trainY.data();
        double* const heldRowsY = productRefits ? productHeldY.data() : heldY.data();
        if (pls) y->ReadSplit(foldOf, fold, trainRowsY, heldRowsY);
        const int prepared = visitor.Prepare(fold, trainRowsX, nTrain, heldRowsX, nHeld, m);
        if (prepared != 1) return prepared;
        if (pls) {
            const int preparedY = visitor.PrepareY(fold, trainRowsY, nTrain, heldRowsY, nHeld, k);
            if (preparedY != 1) return preparedY;
        }
        lx::FittedModel model;
        const Progress part = foldsPart.Part(static_cast<double>(fold) / folds,
                                             static_cast<double>(fold + 1) / folds);
        if (update)
            FoldByUpdate(whole, options, trainRowsX, nTrain, heldRows.data(), nHeld, m, fold, model,
                         batchEigens ? &eigens[static_cast<std::size_t>(fold - eigensFirst)] : nullptr);
        else if (wideUpdate) {
            int t = 0;
            for (int i = 0; i < n; ++i)
                if (foldOf[i] != fold) trainRows[static_cast<std::size_t>(t++)] = i;
            FoldWidePlsByUpdate(wholeWide, options, trainX.data(), trainY.data(), nTrain, trainRows.data(),
                                k, model);
        } else if (productRefits)
            FoldPlsByProducts(options, trainRowsX, trainRowsY, nTrain, m, k, model, part);
        else if (plsUpdate)
            FoldPlsByUpdate(wholePls, options, trainX.data(), trainY.data(), nTrain, heldRows.data(),
                            nHeld, model);
        else
            FitProjection(method, options, static_cast<lx::Buffer&&>(trainX),
                          static_cast<lx::Buffer&&>(trainY), nTrain, m, k, &model, part);
        NeedMemory(scores.Obtain(rh, static_cast<std::size_t>(options.components)) &&
                   lx::ProjectRows(model, heldRowsX, nHeld, scores.data()) == 1);
        if (pls) {
            // k blocks of nHeld responses.
            lx::Buffer blocks;
            NeedMemory(blocks.Obtain(rk, rh));
            for (std::size_t r = 0; r < rh; ++r)
                for (std::size_t l = 0; l < rk; ++l) blocks.data()[l * rh + r] = heldRowsY[r * rk + l];
            heldY = static_cast<lx::Buffer&&>(blocks);
            lx::ScaleHeldResponses(model, heldY.data(), nHeld);
        }
        lx::FoldView view;
        view.fold = fold;
        view.heldRows = heldRows.data();
        view.nHeld = nHeld;
        view.nTrain = nTrain;
        view.model = &model;
        view.heldX = heldRowsX;
        view.heldY = pls ? heldY.data() : nullptr;
        view.heldScores = scores.data();
        const int visited = visitor.Visit(view);
        if (visited != 1) return visited;
        foldsPart.Report(static_cast<double>(fold + 1) / folds);
    }
    return 1;
}

}  // namespace solvers
}  // namespace lxa
