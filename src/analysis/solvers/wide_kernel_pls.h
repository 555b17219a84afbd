// PLS1 and PLS2 of wide tables (n < m) by the kernel algorithm on the n x n X Xᵀ (the sample
// space kernel algorithm of the chemometrics literature): X Xᵀ is formed once in one pass over
// X (fixed order), then every component costs O(n^2 k) on the kernel and Y, and the weights and
// loadings come back into variable space in one pass at the end. The same quantities as NIPALS
// in exact arithmetic, filling the same tables, with the tall kernel's (NIPALS's) signs:
//   C = X_aᵀ Y_a, so CᵀC = Y_aᵀ K_a Y_a with K_a = X_a X_aᵀ; d its dominant eigenvector (PLS1: 1),
//   v = Y_a d, w ∝ X_aᵀ v = Xᵀ v (v is orthogonal to the earlier scores), t = X_a w =
//   K_a v / sqrt(vᵀ K_a v), p = Xᵀ t / tᵀt, q = Y_aᵀ t / tᵀt;
//   deflation K_{a+1} = (I - t tᵀ/tᵀt) K_a (I - t tᵀ/tᵀt), Y_{a+1} = Y_a - t qᵀ.
#pragma once

#include "analysis/solvers/progress.h"
#include "model/fitted_model.h"

namespace lxa {
namespace solvers {

// x: n x m and y: n x k autoscaled, row-major (read only); fills the tables of fit (t, u: A x n;
// p, w: A x m; q: A x k) as KernelPls does. Returns 1, or -1 after an early stop (the later
// components zero).
int WideKernelPls(const double* x, const double* y, int n, int m, int k, int components,
                  lx::FittedModel& fit, const Progress& progress);

// The components in sample space: kern = X Xᵀ (n x n) and f = Y (n x k) of the autoscaled
// tables, both deflated in place. Fills t and v (A x n: the scores and the vectors whose Xᵀ v
// are the weights), q (A x k) and tt (A: tᵀt) for the components extracted; returns the count.
int WideKernelComponents(double* kern, double* f, int n, int k, int components, double* t,
                         double* v, double* q, double* tt, const Progress& progress);

// w_a = Xᵀ v_a / |Xᵀ v_a| and p_a = Xᵀ t_a / tt_a for the first `extracted` components, x n x m
// row-major, t and v component-major A x n; w and p component-major (A x m).
void WeightsInVariableSpace(const double* x, int n, int m, const double* t, const double* v,
                            const double* tt, int extracted, double* w, double* p);

// K := X Xᵀ of x (n x m row-major) formed from its transpose (every entry one running sum
// over the columns in ascending order); progress asked between slabs.
void RowKernel(const double* x, int n, int m, double* kern, const Progress* progress);

}  // namespace solvers
}  // namespace lxa
