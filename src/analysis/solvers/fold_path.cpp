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

}  // namespace

KernelFolds ChooseKernelFolds(int n, int m, int folds, bool scaleX) {
    const double dn = n, dm = m, df = std::max(folds, 1);
    // Multiply-adds: the XᵀX update forms XᵀX once and each fold's held-out part (n m^2 in
    // all); the X Xᵀ update forms X Xᵀ once (m n^2 / 2); refits of scaled wide folds form each
    // fold's X Xᵀ (about folds m n^2 (1 - 1/folds)^2 / 2).
    const double columns = dn * dm * dm;
    if (!scaleX && dm * dn * dn / 2.0 < columns) return KernelFolds::kRows;
    const double train = 1.0 - 1.0 / df;
    const double rowRefits = df * dm * dn * dn * train * train / 2.0;
    // XᵀX and its fold copies take 3 m^2 doubles: beyond kLargestColumns the rows' side serves.
    if (m <= kLargestColumns && columns <= rowRefits) return KernelFolds::kColumns;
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
    int largest = 0;
    {
        std::vector<int> size(static_cast<std::size_t>(std::max(folds, 0)), 0);
        for (int i = 0; i < n; ++i) ++size[static_cast<std::size_t>(foldOf[i])];
        for (int f : size) largest = std::max(largest, f);
    }
    // Fold updates for gram on tall tables whose rows the folds do not change: every training
    // set keeps at least m rows.
    if (method == kGram && !pls && rowsFixed && n - largest >= m)
        return RunPcaFoldUpdates(options, x, foldOf, folds, visitor, progress);
    // Kernel PLS folds likewise, from the whole table's XᵀX, XᵀY and YᵀY or its X Xᵀ.
    const KernelFolds plsFolds = method == kKernel && pls && rowsFixed
                                     ? ChooseKernelFolds(n, m, folds, options.scaleX)
                                     : KernelFolds::kRefit;
    const bool plsUpdate = plsFolds == KernelFolds::kColumns;
    const bool wideUpdate = plsFolds == KernelFolds::kRows;
    WholePls wholePls;
    WholeWidePls wholeWide;
    if (plsUpdate) PrepareWholePls(x, *y, wholePls, progress.Part(0.0, 0.3));
    if (wideUpdate) PrepareWholeWidePls(x, wholeWide, progress.Part(0.0, 0.3));
    std::vector<int> trainRows(wideUpdate ? static_cast<std::size_t>(n) : 0);
    const Progress foldsPart = plsUpdate || wideUpdate ? progress.Part(0.3, 1.0) : progress;
    for (int fold = 0; fold < folds; ++fold) {
        int nHeld = 0;
        for (int i = 0; i < n; ++i)
            if (foldOf[i] == fold) heldRows[static_cast<std::size_t>(nHeld++)] = i;
        if (nHeld == 0) continue;
        const int nTrain = n - nHeld;
        const std::size_t rh = static_cast<std::size_t>(nHeld), rt = static_cast<std::size_t>(nTrain);
        lx::Buffer trainX, heldX, trainY, heldY, scores;
        NeedMemory(trainX.Obtain(rt, rm) && heldX.Obtain(rh, rm));
        x.ReadSplit(foldOf, fold, trainX.data(), heldX.data());
        double* const trainRowsX = trainX.data();
        double* const heldRowsX = heldX.data();
        if (pls) NeedMemory(trainY.Obtain(rt, rk) && heldY.Obtain(rh, rk));
        if (pls) y->ReadSplit(foldOf, fold, trainY.data(), heldY.data());
        const int prepared = visitor.Prepare(fold, trainRowsX, nTrain, heldRowsX, nHeld, m);
        if (prepared != 1) return prepared;
        if (pls) {
            const int preparedY = visitor.PrepareY(fold, trainY.data(), nTrain, heldY.data(), nHeld, k);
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
        } else if (plsUpdate)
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
                for (std::size_t l = 0; l < rk; ++l) blocks.data()[l * rh + r] = heldY.data()[r * rk + l];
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
