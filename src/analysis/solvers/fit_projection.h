// The decomposition a fit runs, by method: "nipals" (the exports' arithmetic, bit for bit),
// "gram", "svd" and "krylov" for PCA (pca_solvers.h), "kernel" for PLS (kernel_pls.h), and "auto", which
// picks by the cost rule below. FitProjection is the engine's FitModel with the method chosen:
// the same column statistics (bit for bit), the same tables.
//
// The cost rule of "auto" (measured on the benchmark's shapes, README "Solvers"): with s the
// smaller side min(n, m), NIPALS for tables under 20 000 cells (all methods take well under a
// millisecond there, and NIPALS keeps the exports' bits), otherwise
//   PCA  gram (falling back to svd when its error bound asks) when s <= 600; above, where a
//        full s x s eigendecomposition costs more than krylov's passes, krylov for up to 20
//        components (svd where it does not reach the bound) and NIPALS for more.
//   PLS  kernel (on the smaller side: XᵀX for n >= m, X Xᵀ for wide tables) while
//        min(n, m) < c A, c = 120 for PLS1 and 400 for PLS2, times 1.5 under cross-validation
//        (the kernel's folds are updates of the whole table's products); PLS1 keeps NIPALS
//        below 10^6 cells. NIPALS otherwise.
#pragma once

#include <string>

#include "analysis/solvers/progress.h"
#include "memory/buffer.h"
#include "model/fitted_model.h"

namespace lxa {
namespace solvers {

enum Method : int { kAuto = 0, kNipals = 1, kGram = 2, kSvd = 3, kKernel = 4, kKrylov = 5 };

// "auto", "nipals", ...; null for a value that is none.
const char* MethodName(int method);
// The value of a name; -1 when there is none.
int MethodValue(const std::string& name);

// The method that will run for this shape: never kAuto. A PCA method asked of PLS (or kernel
// of PCA) is refused by the option checks before this.
// folds: the validation's fold count (0 for a fit alone).
int ResolveMethod(int asked, lx::ModelKind kind, int n, int m, int k, int components, int folds = 0);

// Whether kernel PLS runs on the n x n X Xᵀ (wide tables) rather than the m x m XᵀX.
inline bool KernelOnRows(int n, int m) { return n < m; }

// Fits as lx::FitModel does, by the method; returns the name of the method that produced the
// components ("nipals", "gram", "svd" or "kernel"). Throws Failure (kMemory, kCancelled).
const char* FitProjection(int method, const lx::ModelOptions& options, lx::Buffer&& x,
                          lx::Buffer&& y, int n, int m, int k, lx::FittedModel* model,
                          const Progress& progress);

}  // namespace solvers
}  // namespace lxa
