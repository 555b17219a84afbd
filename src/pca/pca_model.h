// The PCA calls: build a model (none, test set or ten-fold cross-validation) into the workspace,
// and copy it out.
#pragma once

#include "frame/arguments.h"
#include "frame/workspace.h"

namespace lx {

// Builds the model the accepted arguments ask for. On 1 the workspace holds a PCA model; on 0
// (memory) it holds none and nothing the call obtained is left behind.
int BuildPcaModel(const PcaArguments& args, ModelWorkspace& ws);

// Copies the held PCA model into the host's arrays (placeholders where the mode has no table).
void CopyOutPcaModel(const ModelWorkspace& ws, double* t, double* p, double* tNew);

}  // namespace lx
