// The folds of a validation plan fitted one after another on the calling thread, each by the
// options' method (FitProjection), with the team's threads inside each fit and the progress
// callback asked between folds. The visitor sees what lx::RunFolds shows it: the fold model,
// the held-out rows scaled with its statistics and their scores.
#pragma once

#include "analysis/solvers/progress.h"
#include "model/fold_runner.h"

namespace lxa {
namespace solvers {

// As lx::RunFolds: 1, 0 (memory), or the first value other than 1 a visitor returned. Throws
// Failure (kCancelled, kMemory). rowsFixed: the visitor's Prepare leaves the rows as they are
// (no preprocessing or column scaling fitted on the training rows), so gram's PCA folds are updates of the whole
// table's cross-product instead of refits (pca_fold_update.h), and kernel PLS folds updates of its
// XᵀX, XᵀY and YᵀY (pls_fold_update.h). rowMajorX (may be null): x's rows themselves, n x m
// row-major, when they are stored so (the PCA fold updates read them in place).
// How kernel PLS folds whose rows are fixed are worked out, by the cost in multiply-adds:
// updates of the whole table's XᵀX (kColumns), of its X Xᵀ (kRows: only without X scaling,
// wide_pls_fold_update.h), or refits of every fold (by the side its shape takes, the products
// side of large tables among them), whichever the cost rule of fit_projection.h finds cheapest.
enum class KernelFolds { kColumns, kRows, kRefit };
constexpr int kLargestColumns = 4000;
KernelFolds ChooseKernelFolds(int n, int m, int k, int components, int folds, bool scaleX);

int RunFoldsByMethod(int method, const lx::ModelOptions& options, const lx::RowSource& x,
                     const lx::RowSource* y, const int* foldOf, int folds, lx::FoldVisitor& visitor,
                     const Progress& progress, bool rowsFixed, const double* rowMajorX = nullptr);

}  // namespace solvers
}  // namespace lxa
