// The PLS2 calls: build a model (none, test set, ten-fold cross-validation) into the workspace,
// and copy it out.
#pragma once

#include "frame/arguments.h"
#include "frame/workspace.h"

namespace lx {

// On 1 the workspace holds a PLS2 model; on 0 (memory) it holds none and nothing is left behind.
int BuildPls2Model(const PlsArguments& args, ModelWorkspace& ws);

void CopyOutPls2Model(const ModelWorkspace& ws, double* t, double* p, double* w, double* u,
                      double* q, double* tNew, double* uNew);

}  // namespace lx
