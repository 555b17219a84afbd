#include "pls1/pls1_model.h"

#include <cstddef>
#include <initializer_list>

#include "frame/host_cells.h"
#include "frame/output.h"
#include "numeric/count.h"
#include "numeric/folds.h"
#include "numeric/scaling.h"
#include "pls1/nipals_pls1.h"
#include "pls1/pls1_test_y_scores.h"
#include "pls1/pls_fit.h"
#include "pls1/project_new_object.h"

namespace lx {
namespace {

using std::size_t;

// Autoscales fit.xResidual (n x m) and fit.responses (n) and decomposes them into A components.
// 1 (early stop included) or 0 (memory).
int FitPls1(PlsFit& fit, int n, int m, int components, const ModelWorkspace& ws) {
    const size_t a = Count(components);
    if (!AllocateStatistics(fit.xMean, fit.xStd, m) ||
        !AllocateStatistics(fit.yMean, fit.yStd, 1) || !fit.tScores.Obtain(a, Count(n)) ||
        !fit.uScores.Obtain(a, Count(n)) || !fit.pLoadings.Obtain(a, Count(m)) ||
        !fit.wWeights.Obtain(a, Count(m)) || !fit.qLoadings.Obtain(a))
        return 0;
    Autoscale(fit.xResidual.data(), n, m, ws.centerX, ws.scaleX, fit.xMean.data(), fit.xStd.data());
    Autoscale(fit.responses.data(), n, 1, ws.centerY, ws.scaleY, fit.yMean.data(), fit.yStd.data());
    const Pls1Tables tables{fit.tScores.data(), fit.uScores.data(), fit.pLoadings.data(),
                            fit.wWeights.data(), fit.qLoadings.data()};
    return NipalsPls1(fit.xResidual.data(), fit.responses.data(), n, m, components, tables) != 0;
}

// Scales the h rows of held (h x m) with the fit's X statistics and writes their scores,
// object-major, to scores (h x A). 1, or 0 when the projection's scratch cannot be obtained.
int ProjectHeldRows(const PlsFit& fit, double* held, int h, int m, int components,
                    const ModelWorkspace& ws, double* scores) {
    ApplyXScaling(held, h, m, ws.centerX, ws.scaleX, fit.xMean.data(), fit.xStd.data());
    return ProjectNewObjects(held, h, m, components, fit.wWeights.data(), fit.pLoadings.data(),
                             scores);
}

// Scales the h responses in y with the fit's response statistics and writes their response
// table (component a of object k at a*stride + k) from the objects' object-major scores.
void FormResponseTable(const PlsFit& fit, double* y, int h, const double* scores, int components,
                       int stride, const ModelWorkspace& ws, double* out) {
    ApplyYScaling(y, h, 1, ws.centerY, ws.scaleY, fit.yMean.data(), fit.yStd.data());
    Pls1TestYScores(y, scores, fit.qLoadings.data(), h, components, stride, out);
}

// Reads the training X (row-major) and y into the fit and builds the model of all rows.
int FitAllRows(PlsFit& fit, const PlsArguments& args, const ModelWorkspace& ws) {
    if (!fit.xResidual.Obtain(Count(args.rows), Count(args.cols)) ||
        !fit.responses.Obtain(Count(args.rows)))
        return 0;
    ReadHostMatrix(args.x, args.rows, args.cols, fit.xResidual.data());
    ReadHostCells(args.y, Count(args.rows), fit.responses.data());
    return FitPls1(fit, args.rows, args.cols, args.components, ws);
}

int BuildWithoutValidation(const PlsArguments& args, ModelWorkspace& ws) {
    PlsFit fit;
    if (!FitAllRows(fit, args, ws)) return 0;
    KeepPlsFit(fit, ws.yVector, ws);
    return 1;
}

// The model of all rows, the scores of the N test objects (object-major, N x A) and, with M > 0,
// the response table of the first M of them (component-major, stride M, in the first A*M values
// of uNew, which has room for A*N).
int BuildWithTestSet(const PlsArguments& args, ModelWorkspace& ws) {
    const int nTest = args.xValidation, nResponses = args.yValidation;
    const int m = args.cols, components = args.components;
    Buffer tNew, uNew, xHeld, yHeld;
    PlsFit fit;
    if (!tNew.Obtain(Count(nTest), Count(components)) ||
        !uNew.Obtain(Count(nTest), Count(components)))
        return 0;
    if (!FitAllRows(fit, args, ws)) return 0;
    if (!xHeld.Obtain(Count(nTest), Count(m))) return 0;
    ReadHostMatrix(args.testX, nTest, m, xHeld.data());
    if (!ProjectHeldRows(fit, xHeld.data(), nTest, m, components, ws, tNew.data())) return 0;
    if (nResponses > 0) {
        if (!yHeld.Obtain(Count(nResponses))) return 0;
        ReadHostCells(args.testY, Count(nResponses), yHeld.data());
        FormResponseTable(fit, yHeld.data(), nResponses, tNew.data(), components, nResponses, ws,
                          uNew.data());
    }
    KeepPlsFit(fit, ws.yVector, ws);
    ws.xHeldOut = static_cast<Buffer&&>(xHeld);
    ws.yHeldOut = static_cast<Buffer&&>(yHeld);
    ws.tNew = static_cast<Buffer&&>(tNew);
    ws.uNew = static_cast<Buffer&&>(uNew);
    return 1;
}

// Ten folds, each a model of the other rows with its own statistics. Fold j's rows are projected
// onto it: their scores land at their own rows of tNew (object-major, nRows x A) and, when the
// responses are validated, their response table at their own columns of uNew (component-major,
// component a of object i at a*nRows + i; zeros otherwise). Nothing of a fold's model survives it.
int BuildWithCrossValidation(const PlsArguments& args, ModelWorkspace& ws) {
    const int n = args.rows, m = args.cols, components = args.components;
    const bool responses = args.yValidation < 0;
    Buffer tNew, uNew;
    if (!tNew.Obtain(Count(n), Count(components)) || !uNew.Obtain(Count(components), Count(n)))
        return 0;
    int size = 0, rem = 0;
    FoldPlan(n, &size, &rem);
    for (int j = 0; j < kFoldCount; ++j) {
        int start = 0;
        const int length = FoldBounds(size, j, rem, &start);
        const int nTrain = n - length;
        PlsFit fit;
        Buffer xHeld, yHeld;
        if (!fit.xResidual.Obtain(Count(nTrain), Count(m)) ||
            !xHeld.Obtain(Count(length), Count(m)) || !fit.responses.Obtain(Count(nTrain)) ||
            !yHeld.Obtain(Count(length)))
            return 0;
        ReadHostMatrixSplit(args.x, n, m, length, start, fit.xResidual.data(), xHeld.data());
        ReadHostMatrixSplit(args.y, n, 1, length, start, fit.responses.data(), yHeld.data());
        if (!FitPls1(fit, nTrain, m, components, ws)) return 0;
        double* scores = tNew.data() + Count(start) * Count(components);
        if (!ProjectHeldRows(fit, xHeld.data(), length, m, components, ws, scores)) return 0;
        if (responses)
            FormResponseTable(fit, yHeld.data(), length, scores, components, n, ws,
                              uNew.data() + Count(start));
    }
    ws.tNew = static_cast<Buffer&&>(tNew);
    ws.uNew = static_cast<Buffer&&>(uNew);
    return 1;
}

}  // namespace

int BuildPls1Model(const PlsArguments& args, ModelWorkspace& ws) {
    RecordPlsArguments(args, ws);
    int result = 0;
    if (args.xValidation == 0)
        result = BuildWithoutValidation(args, ws);
    else if (args.xValidation > 0)
        result = BuildWithTestSet(args, ws);
    else
        result = BuildWithCrossValidation(args, ws);
    return SettleModel(result != 0, ModelKind::kPls1, ws);
}

void CopyOutPls1Model(const ModelWorkspace& ws, double* t, double* u, double* p, double* w,
                      double* q, double* tNew, double* uNew) {
    const size_t a = Count(ws.nComponents);
    const size_t objectValues = a * Count(ws.nObjects);
    if (ws.xValidation == kCrossValidationCode || ws.yValidation == kCrossValidationCode) {
        for (double* out : {t, u, p, w, q}) WritePlaceholder(out);
        WriteTable(tNew, ws.tNew, objectValues);
        WriteTable(uNew, ws.uNew, objectValues);
        return;
    }
    WriteTable(t, ws.tScores, objectValues);
    WriteTable(u, ws.uScores, objectValues);
    WriteTable(p, ws.pLoadings, a * Count(ws.nXVars));
    WriteTable(w, ws.wWeights, a * Count(ws.nXVars));
    WriteTable(q, ws.qLoadings, a);
    if (ws.xValidation == 0)
        WritePlaceholder(tNew);
    else
        WriteTable(tNew, ws.tNew, a * Count(ws.xValidation));
    if (ws.yValidation == 0)
        WritePlaceholder(uNew);
    else
        WriteTable(uNew, ws.uNew, a * Count(ws.yValidation));
}

}  // namespace lx
