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
//   PLS  kernel, PLS1 keeping NIPALS below 250 000 cells. The kernel's side: XᵀX (n >= m) or
//        X Xᵀ (n < m) formed, s n m / 2 multiply-adds, or neither (the products side, two
//        passes over X per component, k + 2 A + 2 passes in all, each costing 3 n m + 440 n
//        of the formed side's multiply-adds), whichever costs less: the products side about
//        once s > 6 (k + 2 A + 2) + 880 (k + 2 A + 2) / m.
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

// The side kernel PLS runs on: the m x m XᵀX formed (kColumns), the n x n X Xᵀ formed
// (kRows, tables with n < m), or neither, XᵀX applied as two passes over X per component
// (kProducts, product_pls.h). By the cost rule of ChooseKernelSide.
enum class KernelSide { kColumns = 1, kRows = 2, kProducts = 3 };
KernelSide ChooseKernelSide(int n, int m, int k, int components);
// Seconds (in units of one formed cross-product's multiply-add) the side costs for this shape:
// the cost rule's estimate, for the fold path's choice too.
double KernelSideCost(KernelSide side, int n, int m, int k, int components);
// side 3 (kProducts) makes every kernel fit run on the products side, 1 or 2 on the formed side
// its shape takes (for tests); 0 restores the rule. With the products side forced, the
// kernel's folds are refits too (fold_path.h).
void SetKernelSideForTesting(int side);
int KernelSideForTesting();

// Fits as lx::FitModel does, by the method; returns the name of the method that produced the
// components ("nipals", "gram", "svd" or "kernel"). Throws Failure (kMemory, kCancelled).
const char* FitProjection(int method, const lx::ModelOptions& options, lx::Buffer&& x,
                          lx::Buffer&& y, int n, int m, int k, lx::FittedModel* model,
                          const Progress& progress);

}  // namespace solvers
}  // namespace lxa
