// The PLS1 calls: build a model (none, test set, ten-fold cross-validation) into the workspace,
// and copy it out.
#pragma once

#include "frame/arguments.h"
#include "frame/workspace.h"

namespace lx {

// On 1 the workspace holds a PLS1 model; on 0 (memory) it holds none and nothing is left behind.
int BuildPls1Model(const PlsArguments& args, ModelWorkspace& ws);

void CopyOutPls1Model(const ModelWorkspace& ws, double* t, double* u, double* p, double* w,
                      double* q, double* tNew, double* uNew);

}  // namespace lx
