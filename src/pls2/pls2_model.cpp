#include "pls2/pls2_model.h"

namespace lx {

// Not built yet: every call is refused.
int BuildPls2Model(const PlsArguments&, ModelWorkspace&) { return 0; }

void CopyOutPls2Model(const ModelWorkspace&, double*, double*, double*, double*, double*, double*,
                      double*) {}

}  // namespace lx
