// Cross-validation of the kernel PLS without refitting from scratch: every fold's XᵀX, XᵀY and
// YᵀY are the whole table's minus its held-out rows', corrected for the fold's own centring and
// scaling (its training rows' means and deviations), so ten folds cost one pass over X for the
// whole table, a pass over each fold's held-out rows and ten O(A m^2) extractions. For folds
// whose rows the preprocessing leaves as they are (no step fitted on the training rows).
#pragma once

#include <vector>

#include "analysis/solvers/progress.h"
#include "model/fitted_model.h"
#include "model/row_source.h"

namespace lxa {
namespace solvers {

// The whole table in the coordinates of its own column means: z = x - mean (n x m), f = y -
// mean (n x k), their cross-products and column sums (zero but for rounding).
struct WholePls {
    int n = 0, m = 0, k = 0;
    std::vector<double> xMean, yMean, z, f, zz, zf, ff, zSums, fSums;
};

// Throws Failure (kCancelled) from the progress callback, asked between slabs of rows.
void PrepareWholePls(const lx::RowSource& x, const lx::RowSource& y, WholePls& whole,
                     const Progress& progress);

// A fold model's options, sizes and blocks (statistics, scores, loadings, weights) for nTrain
// training rows of m variables and k responses; throws Failure (kMemory) when a block cannot be
// had.
void ObtainFoldModel(const lx::ModelOptions& o, int nTrain, int m, int k, lx::FittedModel& fit);

// The fold's kernel PLS: trainX (nTrain x m) and trainY (nTrain x k) are the training rows,
// autoscaled here in place with their own statistics (which the model keeps, as a refit
// would); heldRows (ascending) the rows of the whole table held out. Fills the model's
// statistics, p, w (A x m) and q (A x k) as KernelPls would on the training rows, within the
// accuracy of the cross-products; the training scores t, u are left zero (what the folds
// validate needs only the loadings, weights and statistics).
void FoldPlsByUpdate(const WholePls& whole, const lx::ModelOptions& options, double* trainX,
                     double* trainY, int nTrain, const int* heldRows, int nHeld,
                     lx::FittedModel& fit);

// The fold's kernel PLS refitted on the products side (product_pls.h): trainX and trainY the
// training rows as the folds' preprocessing left them, autoscaled here in place with their own
// statistics. The same arithmetic as FitProjection's refit (the same bits) without the
// model's copy of X: the folds' buffers are the caller's, kept from fold to fold. Fills the
// statistics, t, u, p, w and q.
void FoldPlsByProducts(const lx::ModelOptions& options, double* trainX, double* trainY, int nTrain,
                       int m, int k, lx::FittedModel& fit, const Progress& progress);

}  // namespace solvers
}  // namespace lxa
