// The calibration rows' residuals and the figures read from them, in one pass over the scaled
// rows: the residual after A components, the table's sum of squares and its residual sums
// after each component, and each row's T2 and Q. Every value is the one the component-by-
// component deflation gives (r := r - t_a p_a for a = 1..A, in that order, entry by entry).
// The sums run over blocks of rows, each block's sum one running total in storage order and
// the blocks' sums added in block order: with one block (`blocked` false) every sum is the
// single running total over the whole table in storage order; otherwise the cut depends on the
// shape only, the blocks run side by side on the team's threads and the bits do not depend on
// their count.
#pragma once

#include <vector>

#include "analysis/dense.h"

namespace lxa {

struct CalibrationResiduals {
    Matrix residual;          // n x m, after A components
    double total = 0.0;       // the scaled rows' sum of squares
    std::vector<double> ss;   // after a + 1 components
    Matrix statistics;        // n x 3: T2, Q, not-a-number (the beyond-limits column)
};

// xs: n x m scaled rows; p: A x m loadings, t: A x n scores (component-major); variance: per
// component (T2 skips a zero). Throws std::bad_alloc.
CalibrationResiduals ResidualsOfCalibration(const Matrix& xs, const Matrix& p, const Matrix& t,
                                            int components, const std::vector<double>& variance,
                                            bool blocked);

}  // namespace lxa
