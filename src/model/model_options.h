// What one model fit needs to know besides its data: the kind, the number of components and the
// four centring/scaling switches. The same value serves PCA, PLS1 and PLS2 (the Y switches are
// ignored by PCA). A fit may also be asked between its passes whether to stop.
#pragma once

#include "nipals/stop_check.h"

namespace lx {

enum class ModelKind { kNone, kPca, kPls1, kPls2 };

struct ModelOptions {
    ModelKind kind = ModelKind::kPca;
    int components = 1;
    bool centerX = true, scaleX = true, centerY = true, scaleY = true;
    // Asked on the calling thread during the decomposition (nipals/stop_check.h); none by
    // default. A fitted model's copy of the options never keeps it.
    StopCheck stop;
};

}  // namespace lx
