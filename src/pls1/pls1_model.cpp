#include "pls1/pls1_model.h"

namespace lx {

// Not built yet: every call is refused.
int BuildPls1Model(const PlsArguments&, ModelWorkspace&) { return 0; }

void CopyOutPls1Model(const ModelWorkspace&, double*, double*, double*, double*, double*, double*,
                      double*) {}

}  // namespace lx
