// PLS1 and PLS2 by the kernel algorithm without forming XᵀX or X Xᵀ: the modified kernel
// algorithm needs XᵀX only through XᵀX r = Xᵀ (X r), so each component costs two passes over
// the autoscaled X (t = X r, then p = Xᵀ t / tᵀt) and XᵀY is formed once (k more). Cost about
// n m (k + 2 A) multiply-adds against the formed kernel's n m min(n, m) / 2: the side for large
// tables of both sizes (fit_projection.h's rule). The same quantities, tables and signs as
// KernelPls (kernel_pls.h); X is read only, never deflated or copied.
#pragma once

#include "analysis/solvers/progress.h"
#include "model/fitted_model.h"

namespace lxa {
namespace solvers {

// x: n x m and y: n x k autoscaled, row-major (read only); fills the tables of fit (t, u: A x n;
// p, w: A x m; q: A x k) as KernelPls does. Returns 1, or -1 after an early stop (the later
// components zero). Progress asked after each component.
int ProductPls(const double* x, const double* y, int n, int m, int k, int components,
               lx::FittedModel& fit, const Progress& progress);

}  // namespace solvers
}  // namespace lxa
