// The six entry points: thin translators that check arguments, run a model driver and map its
// result. Nothing here throws (the library is built without exceptions), and an Out... call that
// finds no model of its kind reads no table and writes placeholders.
#include <initializer_list>

#include "frame/arguments.h"
#include "frame/model_export.h"
#include "frame/output.h"
#include "frame/workspace.h"
#include "latentix.h"
#include "numeric/thread_team.h"

using lx::ModelKind;
using lx::ModelWorkspace;

extern "C" {

LX_EXPORT int32_t LX_CALL GetMatrixPCA(const LxCell* x, int32_t rows, int32_t cols,
                                       int32_t components, int32_t centerX, int32_t scaleX,
                                       int32_t validation, const LxCell* testX) {
    ModelWorkspace& ws = lx::Workspace();
    // One team of threads serves the whole call (reading, scaling, every fold's fit).
    const lx::TeamScope team(static_cast<double>(rows) * static_cast<double>(cols));
    lx::ReleaseModel(ws);
    const lx::PcaArguments args{x, rows, cols, components, centerX, scaleX, validation, testX};
    if (!lx::PcaArgumentsAccepted(args)) return 0;
    return lx::BuildPcaModel(args, ws);
}

LX_EXPORT int32_t LX_CALL OutPCA(double* t, double* p, double* tNew) {
    ModelWorkspace& ws = lx::Workspace();
    if (ws.kind == ModelKind::kPca) {
        lx::CopyOutPcaModel(ws, t, p, tNew);
    } else {
        for (double* out : {t, p, tNew}) lx::WritePlaceholder(out);
    }
    lx::ReleaseModel(ws);
    return 1;
}

LX_EXPORT int32_t LX_CALL GetMatrixPLS1(const LxCell* x, const LxCell* y, int32_t rows,
                                        int32_t cols, int32_t components, int32_t centerX,
                                        int32_t scaleX, int32_t centerY, int32_t scaleY,
                                        int32_t xValidation, const LxCell* testX,
                                        int32_t yValidation, const LxCell* testY) {
    ModelWorkspace& ws = lx::Workspace();
    // One team of threads serves the whole call (reading, scaling, every fold's fit).
    const lx::TeamScope team(static_cast<double>(rows) * static_cast<double>(cols));
    lx::ReleaseModel(ws);
    const lx::PlsArguments args{x,       y,      rows,        cols,  1,           components,
                                centerX, scaleX, centerY,     scaleY, xValidation, testX,
                                yValidation, testY};
    if (!lx::Pls1ArgumentsAccepted(args)) return 0;
    return lx::BuildPls1Model(args, ws);
}

LX_EXPORT int32_t LX_CALL OutPLS1(double* t, double* u, double* p, double* w, double* q,
                                  double* tNew, double* uNew) {
    ModelWorkspace& ws = lx::Workspace();
    if (ws.kind == ModelKind::kPls1) {
        lx::CopyOutPlsModel(ws, t, u, p, w, q, tNew, uNew);
    } else {
        for (double* out : {t, u, p, w, q, tNew, uNew}) lx::WritePlaceholder(out);
    }
    lx::ReleaseModel(ws);
    return 1;
}

LX_EXPORT int32_t LX_CALL GetMatrixPLS2(const LxCell* x, const LxCell* y, int32_t rows,
                                        int32_t cols, int32_t yVars, int32_t components,
                                        int32_t centerX, int32_t scaleX, int32_t centerY,
                                        int32_t scaleY, int32_t xValidation,
                                        const LxCell* testX, int32_t yValidation,
                                        const LxCell* testY) {
    ModelWorkspace& ws = lx::Workspace();
    // One team of threads serves the whole call (reading, scaling, every fold's fit).
    const lx::TeamScope team(static_cast<double>(rows) * static_cast<double>(cols));
    lx::ReleaseModel(ws);
    const lx::PlsArguments args{x,       y,      rows,    cols,   yVars,       components,
                                centerX, scaleX, centerY, scaleY, xValidation, testX,
                                yValidation, testY};
    if (!lx::Pls2ArgumentsAccepted(args)) return 0;
    return lx::BuildPls2Model(args, ws);
}

LX_EXPORT int32_t LX_CALL OutPLS2(double* t, double* p, double* w, double* u, double* q,
                                  double* tNew, double* uNew) {
    ModelWorkspace& ws = lx::Workspace();
    if (ws.kind == ModelKind::kPls2) {
        lx::CopyOutPlsModel(ws, t, u, p, w, q, tNew, uNew);
    } else {
        for (double* out : {t, p, w, u, q, tNew, uNew}) lx::WritePlaceholder(out);
    }
    lx::ReleaseModel(ws);
    return 1;
}

}  // extern "C"
