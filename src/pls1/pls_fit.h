// What a PLS model (one response or several) holds while it is built, and its hand-over to the
// workspace. Shared by the PLS1 and PLS2 models.
#pragma once

#include "frame/arguments.h"
#include "frame/buffer.h"
#include "frame/workspace.h"

namespace lx {

// One PLS model of n training objects. xResidual (n x m) and responses (n x k, row-major; k = 1
// for PLS1) are filled by the caller before the fit; everything else is obtained by the fit.
struct PlsFit {
    Buffer xResidual, responses, xMean, xStd, yMean, yStd;
    Buffer tScores, uScores, pLoadings, wWeights, qLoadings;
};

// Copies the counts and switches of a call into the workspace.
void RecordPlsArguments(const PlsArguments& args, ModelWorkspace& ws);

// Hands the fit's buffers to the workspace, the responses to workspaceResponses (the
// workspace's yVector or yMatrix); nothing here can fail.
void KeepPlsFit(PlsFit& fit, Buffer& workspaceResponses, ModelWorkspace& ws);

}  // namespace lx
