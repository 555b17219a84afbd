// Checks that refuse a GetMatrix... call before it reads any host cell. A refused call returns 0
// and leaves no model. Refused: a negative count, no rows or no columns (PLS2: no responses), a
// validation code that is not 0, a positive count or -2, cross-validation of fewer than two rows,
// a validation pair without a meaning, a null array the call must read, and any table whose size
// in bytes cannot be represented (size_t is 32 bits in the Windows build).
#pragma once

#include <cstdint>

#include "latentix.h"

namespace lx {

// The validation code of ten-fold cross-validation, as the public header defines it.
constexpr int32_t kCrossValidationCode = LX_CROSS_VALIDATION;

struct PcaArguments {
    const LxCell* x;
    int32_t rows, cols, components;
    int32_t centerX, scaleX;
    int32_t validation;
    const LxCell* testX;
};

// yVars is 1 for PLS1.
struct PlsArguments {
    const LxCell* x;
    const LxCell* y;
    int32_t rows, cols, yVars, components;
    int32_t centerX, scaleX, centerY, scaleY;
    int32_t xValidation;
    const LxCell* testX;
    int32_t yValidation;
    const LxCell* testY;
};

bool PcaArgumentsAccepted(const PcaArguments& a);
bool Pls1ArgumentsAccepted(const PlsArguments& a);
bool Pls2ArgumentsAccepted(const PlsArguments& a);

}  // namespace lx
