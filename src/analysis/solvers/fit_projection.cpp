#include "analysis/solvers/fit_projection.h"

#include <algorithm>
#include <atomic>

#include "analysis/failure.h"
#include "analysis/solvers/kernel_pls.h"
#include "analysis/solvers/pca_solvers.h"
#include "analysis/solvers/product_pls.h"
#include "analysis/solvers/wide_kernel_pls.h"
#include "numeric/scaling.h"

namespace lxa {
namespace solvers {
namespace {

// PCA: above this smaller side the full s x s eigendecomposition of gram costs more than
// krylov's passes (all threads, 10 components of random-like tables: 500 x 500 gram 0.19 s,
// krylov 0.27 s; 800 x 800 gram 1.7 s, krylov 0.37 s; README "Solvers").
constexpr int kGramLargestSide = 600;
// krylov keeps 4 A vectors at each restart (bases of 4 A + 48); it was measured, and wins, at 10
// components.
constexpr int kKrylovMostComponents = 20;
constexpr double kSmallCells = 20000.0;
// PLS1 below this many cells keeps NIPALS (500 x 400, 10 components: kernel 7 ms, NIPALS 8 ms;
// 1000 x 1000: 24 ms and 50 ms; README "Solvers").
constexpr double kPls1SmallCells = 2.5e5;
const char* const kNames[] = {"auto", "nipals", "gram", "svd", "kernel", "krylov"};

// The products side's cost per pass over X, in units of one of the formed cross-product's
// multiply-adds (0.021-0.058 ns each on all threads here: 10 000 x 1000, 2000 x 2000,
// 1000 x 4000, 5000 x 300): kProductCellCost per cell (a multiply-add each way, bound by
// memory where a formed cross-product's blocked tiles are not) and kProductRowCost per row
// (the row's sums and hand-offs; fitted to 12.6 ns a row at 20 columns, 48 at 300, 165 at 2000).
// Its passes: 2 per component, XᵀY's k columns and kProductFixedPasses more (the sum of squares,
// the scores' finishing).
constexpr double kProductCellCost = 3.0, kProductRowCost = 440.0, kProductFixedPasses = 2.0;
std::atomic<int> g_sideForTesting{0};

bool IsPls(lx::ModelKind kind) { return kind == lx::ModelKind::kPls1 || kind == lx::ModelKind::kPls2; }

}  // namespace

const char* MethodName(int method) {
    return method >= 0 && method <= kKrylov ? kNames[method] : nullptr;
}

int MethodValue(const std::string& name) {
    for (int v = 0; v <= kKrylov; ++v)
        if (name == kNames[v]) return v;
    return -1;
}

int ResolveMethod(int asked, lx::ModelKind kind, int n, int m, int k, int A, int folds) {
    if (asked != kAuto) return asked;
    const double dn = n, dm = m, da = A;
    // Small tables: every method takes well under a millisecond; NIPALS keeps the exports' bits.
    if (dn * dm < kSmallCells) return kNipals;
    if (!IsPls(kind)) {
        if (std::min(n, m) <= kGramLargestSide) return kGram;
        return A <= kKrylovMostComponents ? kKrylov : kNipals;
    }
    (void)k;
    (void)da;
    (void)folds;
    // The kernel on its cheaper side (ChooseKernelSide) beats NIPALS at every larger shape
    // measured: its products side costs 2 passes over X per component, NIPALS's PLS1 about 5
    // (w, t, p and the deflation's read and write) and its PLS2 as many more as it iterates.
    // PLS1 on a table that stays in cache: NIPALS's passes cost as little as the kernel's
    // fixed ones, and it keeps the exports' bits.
    if (kind == lx::ModelKind::kPls1 && dn * dm < kPls1SmallCells) return kNipals;
    return kKernel;
}

double KernelSideCost(KernelSide side, int n, int m, int k, int A) {
    const double dn = n, dm = m;
    if (side == KernelSide::kColumns) return dn * dm * dm / 2.0;
    if (side == KernelSide::kRows) return dm * dn * dn / 2.0;
    return (k + 2.0 * A + kProductFixedPasses) * (kProductCellCost * dn * dm + kProductRowCost * dn);
}

KernelSide ChooseKernelSide(int n, int m, int k, int A) {
    const KernelSide formed = n < m ? KernelSide::kRows : KernelSide::kColumns;
    const int forced = g_sideForTesting.load();
    if (forced > 0) return forced == static_cast<int>(KernelSide::kProducts) ? KernelSide::kProducts : formed;
    return KernelSideCost(KernelSide::kProducts, n, m, k, A) < KernelSideCost(formed, n, m, k, A)
               ? KernelSide::kProducts
               : formed;
}

void SetKernelSideForTesting(int side) { g_sideForTesting.store(side); }
int KernelSideForTesting() { return g_sideForTesting.load(); }

const char* FitProjection(int method, const lx::ModelOptions& o, lx::Buffer&& x, lx::Buffer&& y,
                          int n, int m, int k, lx::FittedModel* model, const Progress& progress) {
    const int run = ResolveMethod(method, o.kind, n, m, k, o.components);
    const bool pls = IsPls(o.kind);
    if (run == kNipals || (pls && run != kKernel) || (!pls && run == kKernel)) {
        // The engine asks the progress between its passes; a stop there leaves nothing behind.
        lx::ModelOptions asked = o;
        asked.stop = progress.AsStopCheck();
        const int fitted = lx::FitModel(asked, static_cast<lx::Buffer&&>(x),
                                        static_cast<lx::Buffer&&>(y), n, m, k, model);
        if (fitted == lx::kStopped) Progress::Cancelled();
        NeedMemory(fitted == 1);
        progress.Report(1.0);
        return "nipals";
    }
    lx::FittedModel fit;
    fit.options = o;
    fit.nObjects = n;
    fit.nXVars = m;
    fit.nYVars = pls ? (o.kind == lx::ModelKind::kPls1 ? 1 : k) : 0;
    const std::size_t a = static_cast<std::size_t>(o.components);
    const std::size_t rn = static_cast<std::size_t>(n), rm = static_cast<std::size_t>(m);
    fit.xResidual = static_cast<lx::Buffer&&>(x);
    NeedMemory(lx::AllocateStatistics(fit.xMean, fit.xStd, m) && fit.tScores.Obtain(a, rn) &&
               fit.pLoadings.Obtain(a, rm));
    lx::Autoscale(fit.xResidual.data(), n, m, o.centerX, o.scaleX, fit.xMean.data(), fit.xStd.data());
    const char* ran = "kernel";
    if (pls) {
        fit.responses = static_cast<lx::Buffer&&>(y);
        const int kk = fit.nYVars;
        NeedMemory(lx::AllocateStatistics(fit.yMean, fit.yStd, kk) && fit.uScores.Obtain(a, rn) &&
                   fit.wWeights.Obtain(a, rm) && fit.qLoadings.Obtain(a, static_cast<std::size_t>(kk)));
        lx::Autoscale(fit.responses.data(), n, kk, o.centerY, o.scaleY, fit.yMean.data(), fit.yStd.data());
        const KernelSide side = ChooseKernelSide(n, m, kk, o.components);
        fit.status = (side == KernelSide::kProducts ? ProductPls : side == KernelSide::kRows ? WideKernelPls : KernelPls)(
            fit.xResidual.data(), fit.responses.data(), n, m, kk, o.components, fit, progress);
    } else {
        const PcaOutcome out = SolvePca(run == kSvd ? PcaRoute::kSvd : run == kKrylov ? PcaRoute::kKrylov : PcaRoute::kGram,
                                        fit.xResidual.data(), n, m, o.components, fit.tScores.data(),
                                        fit.pLoadings.data(), progress);
        fit.status = out.status;
        ran = out.method;
    }
    *model = static_cast<lx::FittedModel&&>(fit);
    return ran;
}

}  // namespace solvers
}  // namespace lxa
