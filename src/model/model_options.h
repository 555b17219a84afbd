// What one model fit needs to know besides its data: the kind, the number of components and the
// four centring/scaling switches. The same value serves PCA, PLS1 and PLS2 (the Y switches are
// ignored by PCA).
#pragma once

namespace lx {

enum class ModelKind { kNone, kPca, kPls1, kPls2 };

struct ModelOptions {
    ModelKind kind = ModelKind::kPca;
    int components = 1;
    bool centerX = true, scaleX = true, centerY = true, scaleY = true;
};

}  // namespace lx
