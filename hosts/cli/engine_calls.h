// The command's only road to model numbers: the library's exports, called as a spreadsheet host
// calls them (column-major 16-byte cells in, caller-sized double arrays out).
#pragma once

#include <vector>

#include "latentix.h"
#include "table.h"

namespace lxcli {

struct Switches {
    bool centerX = true, scaleX = true, centerY = true, scaleY = true;
};

// Validation argument of a model-building call: 0 none, N > 0 test rows, -2 cross-validation.
constexpr int kNoValidation = 0;
constexpr int kCrossValidation = LX_CROSS_VALIDATION;

// Tables in the library's layouts: t A x n and p A x m component-major; tNew object-major
// (validation object r, component a at r * A + a).
struct PcaTables {
    std::vector<double> t, p, tNew;
};

// test: the rows projected when validation > 0 (nullptr otherwise). Throws EngineError on 0.
PcaTables CallPca(const Matrix& x, int components, const Switches& s, int validation,
                  const Matrix* test);

// PLS1 (y one column) and PLS2 tables. q is A x k with component a, response k at a * k + kk
// (for PLS1 k = 1, the inner coefficients). uNew: the validation response table (PLS1: response
// residuals before each component; PLS2: Y scores), component-major.
struct PlsTables {
    std::vector<double> t, u, p, w, q, tNew, uNew;
};

// pls2 false calls GetMatrixPLS1/OutPLS1 (y must have one column), true GetMatrixPLS2/OutPLS2.
// testY, when given, holds the responses of the test rows (yValidation = its row count); under
// cross-validation yValidation is -2 too.
PlsTables CallPls(bool pls2, const Matrix& x, const Matrix& y, int components, const Switches& s,
                  int validation, const Matrix* testX, const Matrix* testY);

}  // namespace lxcli
