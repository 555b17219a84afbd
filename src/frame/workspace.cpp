#include "frame/workspace.h"

namespace lx {
namespace {

// At namespace scope, not function-local: its constructor is constant-initialised, so no
// initialisation guard is emitted (a thread-safe guard pulls the C++ runtime's exception support,
// and with it an emergency pool allocated at load and never freed, into the DLL). Its destructor
// releases a model still held when the library is unloaded.
ModelWorkspace workspace;

}  // namespace

ModelWorkspace& Workspace() { return workspace; }

void ReleaseModel(ModelWorkspace& ws) {
    Buffer* const buffers[] = {&ws.xMean,     &ws.xStd,      &ws.yMean,      &ws.yStd,
                               &ws.xResidual, &ws.yVector,   &ws.yMatrix,    &ws.xHeldOut,
                               &ws.yHeldOut,  &ws.tScores,   &ws.uScores,    &ws.pLoadings,
                               &ws.wWeights,  &ws.qLoadings, &ws.heldScores, &ws.heldYScores};
    for (Buffer* buffer : buffers) buffer->Release();
    ws.kind = ModelKind::kNone;
}

int SettleModel(bool built, ModelKind kind, ModelWorkspace& ws) {
    if (!built) {
        ReleaseModel(ws);
        return 0;
    }
    ws.kind = kind;
    return 1;
}

}  // namespace lx
