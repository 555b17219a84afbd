#include "analysis/solvers/fold_path.h"

#include <algorithm>
#include <vector>

#include "analysis/failure.h"
#include "analysis/solvers/fit_projection.h"
#include "analysis/solvers/pca_fold_update.h"
#include "analysis/solvers/pls_fold_update.h"
#include "analysis/solvers/wide_pls_fold_update.h"
#include "numeric/scaling.h"
#include "numeric/thread_team.h"

namespace lxa {
namespace solvers {
namespace {

// The folds' reading of their rows, in KernelSideCost's units per cell (ChooseKernelFolds).
constexpr double kFreshFoldCost = 240.0, kReusedFoldCost = 20.0;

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
                     const Progress& progress, bool rowsFixed, const double* rowMajorX) {
    const int n = x.rows(), m = x.cols();
    const bool pls = options.kind == lx::ModelKind::kPls1 || options.kind == lx::ModelKind::kPls2;
    if (!lx::ResponsesFit(options, x, y)) return 0;
    const int k = pls ? y->cols() : 0;
    const std::size_t rm = static_cast<std::size_t>(m), rk = static_cast<std::size_t>(k);
    std::vector<int> heldRows(static_cast<std::size_t>(n));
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
    // Fold updates for gram on tall tables whose rows the folds do not change: every training
    // set keeps at least m rows.
    if (method == kGram && !pls && rowsFixed && n - largest >= m)
        return RunPcaFoldUpdates(options, x, foldOf, folds, visitor, progress, rowMajorX);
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
    WholePls wholePls;
    WholeWidePls wholeWide;
    if (plsUpdate) PrepareWholePls(x, *y, wholePls, progress.Part(0.0, 0.3));
    if (wideUpdate) PrepareWholeWidePls(x, wholeWide, progress.Part(0.0, 0.3));
    std::vector<int> trainRows(wideUpdate ? static_cast<std::size_t>(n) : 0);
    // The products refits' working rows (the largest training set's size), the same for every
    // fold.
    if (productRefits)
        NeedMemory(updateTrain.Obtain(rn - smallest, rm) &&
                   updateHeld.Obtain(static_cast<std::size_t>(largest), rm));
    lx::Buffer productTrainY, productHeldY;
    if (productRefits)
        NeedMemory(productTrainY.Obtain(rn - smallest, rk) &&
                   productHeldY.Obtain(static_cast<std::size_t>(largest), rk));
    const Progress foldsPart = plsUpdate || wideUpdate ? progress.Part(0.3, 1.0) : progress;
    for (int fold = 0; fold < folds; ++fold) {
        int nHeld = 0;
        for (int i = 0; i < n; ++i)
            if (foldOf[i] == fold) heldRows[static_cast<std::size_t>(nHeld++)] = i;
        if (nHeld == 0) continue;
        const int nTrain = n - nHeld;
        const std::size_t rh = static_cast<std::size_t>(nHeld), rt = static_cast<std::size_t>(nTrain);
        lx::Buffer trainX, heldX, trainY, heldY, scores;
        if (productRefits) {
            x.ReadSplit(foldOf, fold, updateTrain.data(), updateHeld.data());
        } else {
            NeedMemory(trainX.Obtain(rt, rm) && heldX.Obtain(rh, rm));
            x.ReadSplit(foldOf, fold, trainX.data(), heldX.data());
        }
        double* const trainRowsX = productRefits ? updateTrain.data() : trainX.data();
        double* const heldRowsX = productRefits ? updateHeld.data() : heldX.data();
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
        if (wideUpdate) {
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
