// The model calls behind the exports: build the model the accepted arguments ask for (none, a
// test set, or ten contiguous cross-validation folds) through the model layer, keep it in the
// workspace, and copy it out. The only place where the workspace meets the model layer.
#pragma once

#include "frame/arguments.h"
#include "frame/workspace.h"

namespace lx {

// On 1 the workspace holds a model of that kind; on 0 (memory) it holds none and nothing the
// call obtained is left behind.
int BuildPcaModel(const PcaArguments& args, ModelWorkspace& ws);
int BuildPls1Model(const PlsArguments& args, ModelWorkspace& ws);
int BuildPls2Model(const PlsArguments& args, ModelWorkspace& ws);

// Copy the held model into the host's arrays (placeholders where the mode has no table). The
// PLS tables come in one logical order; OutPLS1 and OutPLS2 pass their arguments through.
void CopyOutPcaModel(const ModelWorkspace& ws, double* t, double* p, double* heldScores);
void CopyOutPlsModel(const ModelWorkspace& ws, double* t, double* u, double* p, double* w,
                     double* q, double* heldScores, double* heldYScores);

}  // namespace lx
