#include "pls1/pls_fit.h"

namespace lx {

void RecordPlsArguments(const PlsArguments& args, ModelWorkspace& ws) {
    ws.nObjects = args.rows;
    ws.nXVars = args.cols;
    ws.nYVars = args.yVars;
    ws.nComponents = args.components;
    ws.xValidation = args.xValidation;
    ws.yValidation = args.yValidation;
    ws.centerX = args.centerX != 0;
    ws.scaleX = args.scaleX != 0;
    ws.centerY = args.centerY != 0;
    ws.scaleY = args.scaleY != 0;
}

void KeepPlsFit(PlsFit& fit, Buffer& workspaceResponses, ModelWorkspace& ws) {
    ws.xResidual = static_cast<Buffer&&>(fit.xResidual);
    workspaceResponses = static_cast<Buffer&&>(fit.responses);
    ws.xMean = static_cast<Buffer&&>(fit.xMean);
    ws.xStd = static_cast<Buffer&&>(fit.xStd);
    ws.yMean = static_cast<Buffer&&>(fit.yMean);
    ws.yStd = static_cast<Buffer&&>(fit.yStd);
    ws.tScores = static_cast<Buffer&&>(fit.tScores);
    ws.uScores = static_cast<Buffer&&>(fit.uScores);
    ws.pLoadings = static_cast<Buffer&&>(fit.pLoadings);
    ws.wWeights = static_cast<Buffer&&>(fit.wWeights);
    ws.qLoadings = static_cast<Buffer&&>(fit.qLoadings);
}

}  // namespace lx
