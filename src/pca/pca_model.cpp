#include "pca/pca_model.h"

#include <cstddef>

#include "frame/host_cells.h"
#include "frame/output.h"
#include "numeric/count.h"
#include "numeric/folds.h"
#include "numeric/scaling.h"
#include "pca/nipals_pca.h"

namespace lx {
namespace {

using std::size_t;

// One PCA model of n training objects. xResidual is filled by the caller before FitPca.
struct PcaFit {
    Buffer xResidual, xMean, xStd, tScores, pLoadings;
};

// Autoscales fit.xResidual (n x m) and decomposes it. 1 (early stop included) or 0 (memory).
int FitPca(PcaFit& fit, int n, int m, int components, bool center, bool scale) {
    const size_t a = Count(components);
    if (!AllocateStatistics(fit.xMean, fit.xStd, m) || !fit.tScores.Obtain(a, Count(n)) ||
        !fit.pLoadings.Obtain(a, Count(m)))
        return 0;
    Autoscale(fit.xResidual.data(), n, m, center, scale, fit.xMean.data(), fit.xStd.data());
    return NipalsPca(fit.xResidual.data(), n, m, components, fit.tScores.data(),
                     fit.pLoadings.data()) != 0;
}

// Scales the h rows of held (h x m) with the fit's statistics and writes their scores,
// object-major, to scores (h x A): score (r, a) = sum over j of held[r][j] * P[a][j]. The rows
// are not deflated; a component zeroed by an early stop gets zero scores.
void ProjectPca(const PcaFit& fit, double* held, int h, int m, int components, bool center,
                bool scale, double* scores) {
    ApplyXScaling(held, h, m, center, scale, fit.xMean.data(), fit.xStd.data());
    const size_t rm = Count(m), ra = Count(components);
    for (size_t r = 0; r < Count(h); ++r) {
        const double* row = held + r * rm;
        for (size_t a = 0; a < ra; ++a) {
            const double* pa = fit.pLoadings.data() + a * rm;
            double sum = 0.0;
            for (size_t j = 0; j < rm; ++j) sum += row[j] * pa[j];
            scores[r * ra + a] = sum;
        }
    }
}

void KeepModel(PcaFit& fit, ModelWorkspace& ws) {
    ws.xMean = static_cast<Buffer&&>(fit.xMean);
    ws.xStd = static_cast<Buffer&&>(fit.xStd);
    ws.tScores = static_cast<Buffer&&>(fit.tScores);
    ws.pLoadings = static_cast<Buffer&&>(fit.pLoadings);
}

int BuildWithoutValidation(const PcaArguments& args, bool center, bool scale, ModelWorkspace& ws) {
    PcaFit fit;
    if (!fit.xResidual.Obtain(Count(args.rows), Count(args.cols))) return 0;
    ReadHostMatrix(args.x, args.rows, args.cols, fit.xResidual.data());
    if (!FitPca(fit, args.rows, args.cols, args.components, center, scale)) return 0;
    KeepModel(fit, ws);
    return 1;
}

int BuildWithTestSet(const PcaArguments& args, bool center, bool scale, ModelWorkspace& ws) {
    const int nTest = args.validation;
    Buffer tNew, held;
    PcaFit fit;
    if (!tNew.Obtain(Count(nTest), Count(args.components)) ||
        !fit.xResidual.Obtain(Count(args.rows), Count(args.cols)))
        return 0;
    ReadHostMatrix(args.x, args.rows, args.cols, fit.xResidual.data());
    if (!FitPca(fit, args.rows, args.cols, args.components, center, scale)) return 0;
    if (!held.Obtain(Count(nTest), Count(args.cols))) return 0;
    ReadHostMatrix(args.testX, nTest, args.cols, held.data());
    ProjectPca(fit, held.data(), nTest, args.cols, args.components, center, scale, tNew.data());
    KeepModel(fit, ws);
    ws.tNew = static_cast<Buffer&&>(tNew);
    return 1;
}

// Ten folds, each a model of the other rows with its own statistics; fold j's rows are projected
// onto it and their scores land at the same rows of tNew. Nothing of a fold's model survives it.
int BuildWithCrossValidation(const PcaArguments& args, bool center, bool scale,
                             ModelWorkspace& ws) {
    const int n = args.rows, m = args.cols, components = args.components;
    Buffer tNew;
    if (!tNew.Obtain(Count(n), Count(components))) return 0;
    int size = 0, rem = 0;
    FoldPlan(n, &size, &rem);
    for (int j = 0; j < kFoldCount; ++j) {
        int start = 0;
        const int length = FoldBounds(size, j, rem, &start);
        const int nTrain = n - length;
        PcaFit fit;
        Buffer held;
        if (!fit.xResidual.Obtain(Count(nTrain), Count(m)) || !held.Obtain(Count(length), Count(m)))
            return 0;
        ReadHostMatrixSplit(args.x, n, m, length, start, fit.xResidual.data(), held.data());
        if (!FitPca(fit, nTrain, m, components, center, scale)) return 0;
        ProjectPca(fit, held.data(), length, m, components, center, scale,
                   tNew.data() + Count(start) * Count(components));
    }
    ws.tNew = static_cast<Buffer&&>(tNew);
    return 1;
}

}  // namespace

int BuildPcaModel(const PcaArguments& args, ModelWorkspace& ws) {
    ws.nObjects = args.rows;
    ws.nXVars = args.cols;
    ws.nComponents = args.components;
    ws.xValidation = args.validation;
    ws.centerX = args.centerX != 0;
    ws.scaleX = args.scaleX != 0;
    int result = 0;
    if (args.validation == 0)
        result = BuildWithoutValidation(args, ws.centerX, ws.scaleX, ws);
    else if (args.validation > 0)
        result = BuildWithTestSet(args, ws.centerX, ws.scaleX, ws);
    else
        result = BuildWithCrossValidation(args, ws.centerX, ws.scaleX, ws);
    return SettleModel(result != 0, ModelKind::kPca, ws);
}

void CopyOutPcaModel(const ModelWorkspace& ws, double* t, double* p, double* tNew) {
    const size_t a = Count(ws.nComponents);
    if (ws.xValidation == kCrossValidationCode) {
        WritePlaceholder(t);
        WritePlaceholder(p);
        WriteTable(tNew, ws.tNew, a * Count(ws.nObjects));
        return;
    }
    WriteTable(t, ws.tScores, a * Count(ws.nObjects));
    WriteTable(p, ws.pLoadings, a * Count(ws.nXVars));
    if (ws.xValidation == 0)
        WritePlaceholder(tNew);
    else
        WriteTable(tNew, ws.tNew, a * Count(ws.xValidation));
}

}  // namespace lx
