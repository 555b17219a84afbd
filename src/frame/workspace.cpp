#include "frame/workspace.h"

namespace lx {

ModelWorkspace& Workspace() {
    static ModelWorkspace workspace;
    return workspace;
}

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
