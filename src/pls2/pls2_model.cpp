#include "pls2/pls2_model.h"

#include <cstddef>
#include <initializer_list>

#include "frame/host_cells.h"
#include "frame/output.h"
#include "numeric/count.h"
#include "numeric/folds.h"
#include "numeric/scaling.h"
#include "pls1/pls_fit.h"
#include "pls1/project_new_object.h"
#include "pls2/nipals_pls2.h"
#include "pls2/pls2_test_y_scores.h"

namespace lx {
namespace {

using std::size_t;

struct Shape {
    int m, k, components;
    bool centerX, scaleX, centerY, scaleY;
};

// Autoscales the fit's X and responses with their own statistics (the responses stay autoscaled)
// and decomposes them. 1 (early stop included) or 0 (memory).
int FitPls2(PlsFit& fit, int n, const Shape& s) {
    const size_t a = Count(s.components);
    if (!AllocateStatistics(fit.xMean, fit.xStd, s.m) ||
        !AllocateStatistics(fit.yMean, fit.yStd, s.k) || !fit.tScores.Obtain(a, Count(n)) ||
        !fit.uScores.Obtain(a, Count(n)) || !fit.pLoadings.Obtain(a, Count(s.m)) ||
        !fit.wWeights.Obtain(a, Count(s.m)) || !fit.qLoadings.Obtain(a, Count(s.k)))
        return 0;
    Autoscale(fit.xResidual.data(), n, s.m, s.centerX, s.scaleX, fit.xMean.data(), fit.xStd.data());
    Autoscale(fit.responses.data(), n, s.k, s.centerY, s.scaleY, fit.yMean.data(), fit.yStd.data());
    const Pls2Tables tables{fit.tScores.data(), fit.uScores.data(), fit.pLoadings.data(),
                            fit.wWeights.data(), fit.qLoadings.data()};
    return NipalsPls2(fit.xResidual.data(), fit.responses.data(), n, s.m, s.k, s.components,
                      tables) != 0;
}

// Scales the h rows of held (h x m) with the fit's X statistics and writes their X scores,
// object-major, to scores (h x A). 1, or 0 (memory).
int ProjectHeldRows(const PlsFit& fit, double* held, int h, const Shape& s, double* scores) {
    ApplyXScaling(held, h, s.m, s.centerX, s.scaleX, fit.xMean.data(), fit.xStd.data());
    return ProjectNewObjects(held, h, s.m, s.components, fit.wWeights.data(), fit.pLoadings.data(),
                             scores);
}

// Scales the responses of h objects (k blocks of h values) with the fit's response statistics
// and writes their Y scores, component a of object i at out[a*stride + i]. 1, or 0 (memory).
int HeldYScores(const PlsFit& fit, double* responses, const double* scores, int h, const Shape& s,
                int stride, double* out) {
    ApplyYScaling(responses, h, s.k, s.centerY, s.scaleY, fit.yMean.data(), fit.yStd.data());
    return Pls2TestYScores(scores, responses, fit.qLoadings.data(), h, s.k, s.components, stride,
                           out);
}

// The model of all rows, read from the host.
int FitAllRows(const PlsArguments& args, const Shape& s, PlsFit& fit) {
    if (!fit.xResidual.Obtain(Count(args.rows), Count(s.m)) ||
        !fit.responses.Obtain(Count(args.rows), Count(s.k)))
        return 0;
    ReadHostMatrix(args.x, args.rows, s.m, fit.xResidual.data());
    ReadHostMatrix(args.y, args.rows, s.k, fit.responses.data());
    return FitPls2(fit, args.rows, s);
}

int BuildWithoutValidation(const PlsArguments& args, const Shape& s, ModelWorkspace& ws) {
    PlsFit fit;
    if (!FitAllRows(args, s, fit)) return 0;
    KeepPlsFit(fit, ws.yMatrix, ws);
    return 1;
}

// The model of all rows; the N test rows are projected onto it and, for the first M of them,
// their responses give Y scores. The test rows are not read when the model fails.
int BuildWithTestSet(const PlsArguments& args, const Shape& s, ModelWorkspace& ws) {
    const int nTest = args.xValidation, nResponses = args.yValidation;
    const size_t a = Count(s.components);
    Buffer tNew, uNew, held, heldY;
    PlsFit fit;
    if (!tNew.Obtain(Count(nTest), a)) return 0;
    if (!FitAllRows(args, s, fit)) return 0;
    if (!held.Obtain(Count(nTest), Count(s.m))) return 0;
    ReadHostMatrix(args.testX, nTest, s.m, held.data());
    if (!ProjectHeldRows(fit, held.data(), nTest, s, tNew.data())) return 0;
    if (nResponses > 0) {
        // Host order of an M x k range is already k blocks of M responses.
        if (!heldY.Obtain(Count(nResponses), Count(s.k)) || !uNew.Obtain(Count(nResponses), a))
            return 0;
        ReadHostCells(args.testY, heldY.size(), heldY.data());
        if (!HeldYScores(fit, heldY.data(), tNew.data(), nResponses, s, nResponses,
                         uNew.data()))
            return 0;
    }
    KeepPlsFit(fit, ws.yMatrix, ws);
    ws.xHeldOut = static_cast<Buffer&&>(held);
    ws.yHeldOut = static_cast<Buffer&&>(heldY);
    ws.tNew = static_cast<Buffer&&>(tNew);
    ws.uNew = static_cast<Buffer&&>(uNew);
    return 1;
}

// Ten folds, each a model of the other rows with its own statistics; fold j's rows are projected
// onto it and their X scores (object-major) and Y scores (component-major, stride nRows) land
// at the rows of the same objects. Nothing of a fold's model survives it.
int BuildWithCrossValidation(const PlsArguments& args, const Shape& s, ModelWorkspace& ws) {
    const int n = args.rows;
    const size_t a = Count(s.components), rn = Count(n);
    const bool responses = args.yValidation == kCrossValidationCode;
    Buffer tNew, uNew;
    if (!tNew.Obtain(rn, a) || !uNew.Obtain(rn, a)) return 0;
    int size = 0, rem = 0;
    FoldPlan(n, &size, &rem);
    for (int j = 0; j < kFoldCount; ++j) {
        int start = 0;
        const int length = FoldBounds(size, j, rem, &start);
        const int nTrain = n - length;
        PlsFit fit;
        Buffer held, heldY;
        if (!fit.xResidual.Obtain(Count(nTrain), Count(s.m)) ||
            !held.Obtain(Count(length), Count(s.m)) ||
            !fit.responses.Obtain(Count(nTrain), Count(s.k)) ||
            !heldY.Obtain(Count(length), Count(s.k)))
            return 0;
        ReadHostMatrixSplit(args.x, n, s.m, length, start, fit.xResidual.data(), held.data());
        ReadHostMatrixSplit(args.y, n, s.k, length, start, fit.responses.data(), heldY.data());
        if (!FitPls2(fit, nTrain, s)) return 0;
        double* foldScores = tNew.data() + Count(start) * a;
        if (!ProjectHeldRows(fit, held.data(), length, s, foldScores)) return 0;
        if (!responses || length == 0) continue;
        // The split leaves the fold's responses row-major (length x k), the column-major form
        // of a k x length matrix: reordering that gives k blocks of length responses, so each
        // response is scaled with its own statistics.
        if (!ColumnMajorToRowMajor(heldY.data(), heldY.data(), s.k, length) ||
            !HeldYScores(fit, heldY.data(), foldScores, length, s, n, uNew.data() + Count(start)))
            return 0;
    }
    ws.tNew = static_cast<Buffer&&>(tNew);
    ws.uNew = static_cast<Buffer&&>(uNew);
    return 1;
}

}  // namespace

int BuildPls2Model(const PlsArguments& args, ModelWorkspace& ws) {
    RecordPlsArguments(args, ws);
    const Shape s{args.cols, args.yVars, args.components, ws.centerX,
                  ws.scaleX, ws.centerY, ws.scaleY};
    int result = 0;
    if (args.xValidation == 0)
        result = BuildWithoutValidation(args, s, ws);
    else if (args.xValidation > 0)
        result = BuildWithTestSet(args, s, ws);
    else
        result = BuildWithCrossValidation(args, s, ws);
    return SettleModel(result != 0, ModelKind::kPls2, ws);
}

void CopyOutPls2Model(const ModelWorkspace& ws, double* t, double* p, double* w, double* u,
                      double* q, double* tNew, double* uNew) {
    const size_t a = Count(ws.nComponents);
    if (ws.xValidation == kCrossValidationCode) {
        for (double* out : {t, p, w, u, q}) WritePlaceholder(out);
        WriteTable(tNew, ws.tNew, a * Count(ws.nObjects));
        WriteTable(uNew, ws.uNew, a * Count(ws.nObjects));
        return;
    }
    WriteTable(t, ws.tScores, a * Count(ws.nObjects));
    WriteTable(p, ws.pLoadings, a * Count(ws.nXVars));
    WriteTable(w, ws.wWeights, a * Count(ws.nXVars));
    WriteTable(u, ws.uScores, a * Count(ws.nObjects));
    WriteTable(q, ws.qLoadings, a * Count(ws.nYVars));
    if (ws.xValidation == 0) {
        WritePlaceholder(tNew);
    } else {
        WriteTable(tNew, ws.tNew, a * Count(ws.xValidation));
    }
    if (ws.yValidation > 0)
        WriteTable(uNew, ws.uNew, a * Count(ws.yValidation));
    else
        WritePlaceholder(uNew);
}

}  // namespace lx
