#include "analysis/solvers/fit_projection.h"

#include <algorithm>

#include "analysis/failure.h"
#include "analysis/solvers/kernel_pls.h"
#include "analysis/solvers/pca_solvers.h"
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
// The PLS rule's constants (measured, README "Solvers").
constexpr double kPls1SidePerComponent = 120.0, kPls2SidePerComponent = 400.0, kFoldGain = 1.5;
constexpr double kPls1SmallCells = 1e6;
const char* const kNames[] = {"auto", "nipals", "gram", "svd", "kernel", "krylov"};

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
    // Kernel PLS costs about s n m / 2 multiply-adds on the smaller side s (the cross-product,
    // 0.24-0.42 ns each here on all threads), NIPALS about A n m times 13-18 ns (PLS1: a few
    // passes per component) or 78-142 ns (PLS2: its iterations): kernel while s < c A.
    const double perComponent = kind == lx::ModelKind::kPls1 ? kPls1SidePerComponent : kPls2SidePerComponent;
    // Folds worked out from the whole table's cross-products cost the kernel about one more
    // fit, NIPALS one refit per fold.
    const double reach = perComponent * da * (folds > 1 ? kFoldGain : 1.0);
    if (!(std::min(dn, dm) < reach)) return kNipals;
    // PLS1 on a table that stays in cache: NIPALS's passes cost as little as the kernel's
    // fixed ones (the copy, the scores' pass, the hand-offs between threads).
    if (kind == lx::ModelKind::kPls1 && dn * dm < kPls1SmallCells) return kNipals;
    return kKernel;
}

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
        fit.status = (KernelOnRows(n, m) ? WideKernelPls : KernelPls)(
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
