// Cross-validation of the wide kernel PLS without forming each fold's X Xᵀ: with z = x - (the
// whole table's column means), a fold's training kernel is the submatrix of the whole Z Zᵀ on
// its training rows corrected for the fold's centre c (its training means, or 0 without
// centring): with e = c - mean and s_i = z_iᵀ e,
//   (z_i - e)ᵀ (z_l - e) = (Z Zᵀ)_il - s_i - s_l + eᵀe.
// Sound only without X scaling: dividing columns by the fold's deviations weights every term
// of the kernel's sums differently, so scaled folds are refitted (fold_path.cpp). Y needs no
// whole-table part (the fold's n x k responses are scaled as they are).
#pragma once

#include <vector>

#include "model/fitted_model.h"
#include "model/row_source.h"
#include "analysis/solvers/progress.h"

namespace lxa {
namespace solvers {

struct WholeWidePls {
    int n = 0, m = 0;
    std::vector<double> mean, zt, kern;  // column means (m), Zᵀ (m x n), Z Zᵀ (n x n)
};

// Throws Failure (kCancelled) from the progress callback, asked between slabs.
void PrepareWholeWidePls(const lx::RowSource& x, WholeWidePls& whole, const Progress& progress);

// The fold's PLS as WideKernelPls would fit its training rows (trainX nTrain x m, trainY
// nTrain x k, scaled in place here with their own statistics, which the model keeps);
// trainRows ascending. Fills statistics, p, w and q; t and u stay zero.
void FoldWidePlsByUpdate(const WholeWidePls& whole, const lx::ModelOptions& options, double* trainX,
                         double* trainY, int nTrain, const int* trainRows, int k,
                         lx::FittedModel& fit);

}  // namespace solvers
}  // namespace lxa
