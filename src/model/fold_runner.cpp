#include "model/fold_runner.h"

#include <cstddef>

#include "numeric/count.h"
#include "numeric/kernels.h"

namespace lx {

using std::size_t;

void ContiguousFolds(int n, int k, int* foldOf) {
    if (n <= 0 || k <= 0) return;
    const int size = n / k, rem = n - k * size;
    int i = 0;
    for (int fold = 0; fold < k; ++fold) {
        const int length = fold < rem ? size + 1 : size;
        for (int r = 0; r < length; ++r) foldOf[i++] = fold;
    }
}

namespace {

bool IsPls(ModelKind kind) { return kind == ModelKind::kPls1 || kind == ModelKind::kPls2; }

// One fold: read its rows, let the visitor prepare them, fit, project, visit. heldRows has
// room for the fold's objects. Everything it obtains is released when it returns.
int RunFold(const ModelOptions& options, const RowSource& x, const RowSource* y, const int* foldOf,
            int fold, int nHeld, int* heldRows, FoldVisitor& visitor) {
    const int n = x.rows(), m = x.cols(), nTrain = n - nHeld;
    const bool pls = IsPls(options.kind);
    const int k = pls ? y->cols() : 0;
    for (int i = 0, h = 0; i < n; ++i)
        if (foldOf[i] == fold) heldRows[h++] = i;

    Buffer trainX, heldX, trainY, heldY, heldBlocks, scores;
    if (!trainX.Obtain(Count(nTrain), Count(m)) || !heldX.Obtain(Count(nHeld), Count(m))) return 0;
    if (pls && (!trainY.Obtain(Count(nTrain), Count(k)) || !heldY.Obtain(Count(nHeld), Count(k))))
        return 0;
    x.ReadSplit(foldOf, fold, trainX.data(), heldX.data());
    if (pls) y->ReadSplit(foldOf, fold, trainY.data(), heldY.data());
    const int prepared = visitor.Prepare(fold, trainX.data(), nTrain, heldX.data(), nHeld, m);
    if (prepared != 1) return prepared;

    FittedModel model;
    if (!FitModel(options, static_cast<Buffer&&>(trainX), static_cast<Buffer&&>(trainY), nTrain, m,
                  k, &model))
        return 0;
    if (!scores.Obtain(Count(nHeld), Count(options.components)) ||
        !ProjectRows(model, heldX.data(), nHeld, scores.data()))
        return 0;
    if (pls) {
        // The split leaves the held responses row-major (nHeld x k), the column-major form of a
        // k x nHeld matrix: reordering that gives k blocks of nHeld responses, each scaled with
        // its own statistics.
        if (k > 1) {
            if (!heldBlocks.Obtain(Count(k), Count(nHeld))) return 0;
            Transpose(heldY.data(), nHeld, k, heldBlocks.data());
            heldY = static_cast<Buffer&&>(heldBlocks);
        }
        ScaleHeldResponses(model, heldY.data(), nHeld);
    }
    FoldView view;
    view.fold = fold;
    view.heldRows = heldRows;
    view.nHeld = nHeld;
    view.nTrain = nTrain;
    view.model = &model;
    view.heldX = heldX.data();
    view.heldY = pls ? heldY.data() : nullptr;
    view.heldScores = scores.data();
    return visitor.Visit(view);
}

}  // namespace

int RunFolds(const ModelOptions& options, const RowSource& x, const RowSource* y, const int* foldOf,
             int folds, FoldVisitor& visitor) {
    const int n = x.rows();
    if (!ResponsesFit(options, x, y)) return 0;
    IndexBuffer heldRows;
    if (!heldRows.Obtain(Count(n))) return 0;
    for (int fold = 0; fold < folds; ++fold) {
        int nHeld = 0;
        for (int i = 0; i < n; ++i)
            if (foldOf[i] == fold) ++nHeld;
        if (nHeld == 0) continue;
        const int result = RunFold(options, x, y, foldOf, fold, nHeld, heldRows.data(), visitor);
        if (result != 1) return result;
    }
    return 1;
}

}  // namespace lx
