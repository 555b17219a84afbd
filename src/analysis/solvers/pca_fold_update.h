// gram's PCA folds of a tall table whose rows the folds leave as they are (no preprocessing or
// column scaling fitted on a fold's training rows), each worked out from the whole table
// instead of refitted: the fold's cross-product from the held-out rows' ones (every fold's
// formed once, in one pass over the table), corrected for the centring and scaling of its
// training statistics, its eigen-decomposition (those of a batch of folds side by side on the
// team's threads, each on one thread), then the Rayleigh-Ritz step over the training rows'
// product with the block, formed from the whole table's rows. When gram's block spans every
// column each fold comes instead from the other folds' triangles. No fold copies its training
// rows unless svd refits it (gram's bound or rank rule sends it there).
#pragma once

#include "analysis/solvers/progress.h"
#include "model/fold_runner.h"

namespace lxa {
namespace solvers {

// As lx::RunFolds: 1, 0 (memory), or the first value other than 1 the visitor returned; the
// visitor's Prepare is not called (the rows are fixed). Throws Failure (kCancelled, kMemory).
// Every training set keeps at least x.cols() rows (the caller checks). rowMajorX (may be
// null): x's rows, n x m row-major, read in place (otherwise x is copied once).
int RunPcaFoldUpdates(const lx::ModelOptions& options, const lx::RowSource& x, const int* foldOf,
                      int folds, lx::FoldVisitor& visitor, const Progress& progress,
                      const double* rowMajorX = nullptr);

}  // namespace solvers
}  // namespace lxa
