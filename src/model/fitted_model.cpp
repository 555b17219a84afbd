#include "model/fitted_model.h"

#include <cstddef>

#include "numeric/count.h"
#include "numeric/scaling.h"
#include "pca/nipals_pca.h"
#include "pca/pca_projection.h"
#include "pls/project_new_object.h"
#include "pls1/nipals_pls1.h"
#include "pls1/pls1_held_y_scores.h"
#include "pls2/nipals_pls2.h"
#include "pls2/pls2_held_y_scores.h"

namespace lx {
namespace {

using std::size_t;

bool IsPls(ModelKind kind) { return kind == ModelKind::kPls1 || kind == ModelKind::kPls2; }

}  // namespace

bool ResponsesFit(const ModelOptions& options, const RowSource& x, const RowSource* y) {
    if (!IsPls(options.kind)) return true;
    if (y == nullptr || y->rows() != x.rows()) return false;
    return options.kind == ModelKind::kPls1 ? y->cols() == 1 : y->cols() >= 1;
}

namespace {

// The tables and statistics of a fit of n objects, zero-filled (the decompositions expect zeros).
bool ObtainTables(FittedModel& f, int n) {
    const size_t a = Count(f.options.components), rn = Count(n), rm = Count(f.nXVars);
    if (!AllocateStatistics(f.xMean, f.xStd, f.nXVars) || !f.tScores.Obtain(a, rn) ||
        !f.pLoadings.Obtain(a, rm))
        return false;
    if (!IsPls(f.options.kind)) return true;
    return AllocateStatistics(f.yMean, f.yStd, f.nYVars) && f.uScores.Obtain(a, rn) &&
           f.wWeights.Obtain(a, rm) && f.qLoadings.Obtain(a, Count(f.nYVars));
}

// Autoscales the model's own xResidual and responses and decomposes them; the model's status.
int Decompose(FittedModel& f, int n) {
    const ModelOptions& o = f.options;
    const int m = f.nXVars, k = f.nYVars, components = o.components;
    Autoscale(f.xResidual.data(), n, m, o.centerX, o.scaleX, f.xMean.data(), f.xStd.data());
    if (o.kind == ModelKind::kPca)
        return NipalsPca(f.xResidual.data(), n, m, components, f.tScores.data(),
                         f.pLoadings.data(), nullptr, o.stop);
    Autoscale(f.responses.data(), n, k, o.centerY, o.scaleY, f.yMean.data(), f.yStd.data());
    if (o.kind == ModelKind::kPls1) {
        const Pls1Tables tables{f.tScores.data(), f.uScores.data(), f.pLoadings.data(),
                                f.wWeights.data(), f.qLoadings.data()};
        return NipalsPls1(f.xResidual.data(), f.responses.data(), n, m, components, tables, o.stop);
    }
    const Pls2Tables tables{f.tScores.data(), f.uScores.data(), f.pLoadings.data(),
                            f.wWeights.data(), f.qLoadings.data()};
    return NipalsPls2(f.xResidual.data(), f.responses.data(), n, m, k, components, tables, nullptr,
                      o.stop);
}

}  // namespace

int FitModel(const ModelOptions& options, Buffer&& x, Buffer&& y, int n, int m, int k,
             FittedModel* model) {
    FittedModel fit;
    fit.options = options;
    fit.nObjects = n;
    fit.nXVars = m;
    fit.nYVars = options.kind == ModelKind::kPca ? 0 : options.kind == ModelKind::kPls1 ? 1 : k;
    fit.xResidual = static_cast<Buffer&&>(x);
    if (IsPls(options.kind)) fit.responses = static_cast<Buffer&&>(y);
    *model = FittedModel();
    if (options.kind == ModelKind::kNone || !ObtainTables(fit, n)) return 0;
    fit.status = Decompose(fit, n);
    if (fit.status == 0 || fit.status == kStopped) return fit.status;
    fit.options.stop = StopCheck{};
    *model = static_cast<FittedModel&&>(fit);
    return 1;
}

int FitFromSource(const ModelOptions& options, const RowSource& x, const RowSource* y,
                  FittedModel* model) {
    *model = FittedModel();
    const int n = x.rows(), m = x.cols();
    const int k = y != nullptr ? y->cols() : 0;
    Buffer xRows, yRows;
    if (!xRows.Obtain(Count(n), Count(m))) return 0;
    if (!ResponsesFit(options, x, y)) return 0;
    if (IsPls(options.kind)) {
        if (!yRows.Obtain(Count(n), Count(k))) return 0;
        y->ReadAll(yRows.data());
    }
    x.ReadAll(xRows.data());
    return FitModel(options, static_cast<Buffer&&>(xRows), static_cast<Buffer&&>(yRows), n, m, k,
                    model);
}

int ProjectRows(const FittedModel& model, double* rows, int h, double* scores) {
    const ModelOptions& o = model.options;
    const int m = model.nXVars;
    ApplyXScaling(rows, h, m, o.centerX, o.scaleX, model.xMean.data(), model.xStd.data());
    if (o.kind == ModelKind::kPca) {
        ProjectPcaRows(rows, h, m, o.components, model.pLoadings.data(), scores);
        return 1;
    }
    return ProjectNewObjects(rows, h, m, o.components, model.wWeights.data(),
                             model.pLoadings.data(), scores);
}

void ScaleHeldResponses(const FittedModel& model, double* responses, int h) {
    const ModelOptions& o = model.options;
    if (!IsPls(o.kind)) return;
    ApplyYScaling(responses, h, model.nYVars, o.centerY, o.scaleY, model.yMean.data(),
                  model.yStd.data());
}

int ScaledHeldYScores(const FittedModel& model, const double* responses, const double* scores,
                      int h, int stride, double* out) {
    const int components = model.options.components;
    switch (model.options.kind) {
        case ModelKind::kPls1:
            Pls1HeldYScores(responses, scores, model.qLoadings.data(), h, components, stride, out);
            return 1;
        case ModelKind::kPls2:
            return Pls2HeldYScores(scores, responses, model.qLoadings.data(), h, model.nYVars,
                                   components, stride, out);
        default:
            return 1;
    }
}

int HeldYScores(const FittedModel& model, double* responses, const double* scores, int h,
                int stride, double* out) {
    ScaleHeldResponses(model, responses, h);
    return ScaledHeldYScores(model, responses, scores, h, stride, out);
}

}  // namespace lx
