#include "model/fold_runner.h"

#include <atomic>
#include <cstddef>

#include "memory/allocation.h"
#include "numeric/thread_team.h"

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
    if (pls) {
        const int preparedY = visitor.PrepareY(fold, trainY.data(), nTrain, heldY.data(), nHeld, k);
        if (preparedY != 1) return preparedY;
    }

    FittedModel model;
    // Anything but a fit (memory, or a stop that options asking a question brought) fails the fold.
    if (FitModel(options, static_cast<Buffer&&>(trainX), static_cast<Buffer&&>(trainY), nTrain, m,
                 k, &model) != 1)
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

// Heap that the working copies of concurrent folds may take together. One fold's copies (its
// training and held-out rows of X and Y, and the model's tables) are about one X and Y; folds run
// side by side only as far as their copies fit here, so a 32-bit process keeps room in its
// 2 GB of address space for the host, and one fold always runs.
constexpr double kConcurrentFoldBytes =
    sizeof(void*) == 4 ? 512.0 * 1048576.0 : 4096.0 * 1048576.0;

int ConcurrentFolds(int folds, int members, int n, int m, int k, int components) {
    const double cells = static_cast<double>(n) * (static_cast<double>(m) + k) +
                         (static_cast<double>(n) + m + k) * components;
    const double perFold = cells * sizeof(double) + 1.0;
    double fit = kConcurrentFoldBytes / perFold;
    if (fit < 1.0) fit = 1.0;
    int concurrent = members < folds ? members : folds;
    if (fit < concurrent) concurrent = static_cast<int>(fit);
    return concurrent < 1 ? 1 : concurrent;
}

}  // namespace

int RunFolds(const ModelOptions& options, const RowSource& x, const RowSource* y, const int* foldOf,
             int folds, FoldVisitor& visitor) {
    const int n = x.rows();
    if (!ResponsesFit(options, x, y)) return 0;
    if (folds <= 0) return 1;
    const int m = x.cols(), k = y != nullptr ? y->cols() : 0;
    const double work = static_cast<double>(n) * static_cast<double>(m);
    // Folds are independent models: the team's members take whole folds, each fold fitted on
    // its member's thread alone, so every fold has the bits it has when the folds run in turn.
    const TeamScope team(work);
    Team* members = CurrentTeam();
    const int concurrent =
        members == nullptr ? 1 : ConcurrentFolds(folds, members->size(), n, m, k, options.components);
    if (concurrent <= 1) {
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
    // Each fold's result, so that the run returns what the folds in turn would have: the first
    // fold (in plan order) that did not return 1. After a failure no further fold starts.
    IndexBuffer results;
    if (!results.Obtain(Count(folds))) return 0;
    for (int fold = 0; fold < folds; ++fold) results.data()[fold] = 1;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    AllocationCounters* scope = CurrentAllocationScope();
    int* result = results.data();
    auto job = [&](int member, int) {
        if (member >= concurrent) return;
        // The worker's blocks count (and fail) in the caller's scope.
        const AdoptAllocationScope adopted(scope);
        IndexBuffer heldRows;
        bool haveRows = false;
        for (;;) {
            if (stop.load()) return;
            const int fold = next.fetch_add(1);
            if (fold >= folds) return;
            int nHeld = 0;
            for (int i = 0; i < n; ++i)
                if (foldOf[i] == fold) ++nHeld;
            if (nHeld == 0) continue;
            if (!haveRows && !(haveRows = heldRows.Obtain(Count(n)))) {
                result[fold] = 0;
                stop.store(true);
                return;
            }
            result[fold] = RunFold(options, x, y, foldOf, fold, nHeld, heldRows.data(), visitor);
            if (result[fold] != 1) stop.store(true);
        }
    };
    members->Run(job);
    for (int fold = 0; fold < folds; ++fold)
        if (result[fold] != 1) return result[fold];
    return 1;
}

}  // namespace lx
