// Cross-validation of a fit from accumulated statistics by the folds' cross-products: fold f's
// training statistics are the whole's less the fold's (the pairwise update run backwards), its
// model is fitted from them as the calibration is, and its held-out rows are judged through
// their own cross-products about the training centre, scaled by the training divisors:
//   X residual after a components: tr H - 2 sum_b p_bᵀ H r_b + sum_{b,c} (r_bᵀ H r_c)(p_bᵀ p_c)
//   Y residual of response l:       Hyy_ll - 2 sum_b q_bl r_bᵀ Hxy_l + sum_{b,c} q_bl q_cl r_bᵀ H r_c
// with H = Hxx the held-out XᵀX, r the weights on the undeflated X (t = X r; PCA r = p) and
// sums over b, c <= a. The error sums (for the bias) come from the held-out column sums. This
// is what an in-memory fold's refit and projection of its held-out rows give, in exact
// arithmetic; each fold's sums are added in fold order.
#pragma once

#include <vector>

#include "analysis/analysis_model.h"
#include "analysis/chunked/accumulator.h"
#include "analysis/chunked/moments.h"
#include "analysis/solvers/progress.h"

namespace lxa {
namespace chunked {

struct FoldFigures {
    std::vector<double> xSs;  // per component count, summed over the folds
    double xTotal = 0.0;
    // [component][response], original units: sum of squared and of signed errors (predicted
    // less measured).
    std::vector<std::vector<double>> press, errorSum;
};

// o: the calibration's options (components A); whole: every row; cols X columns, k the
// model's responses (0 for PCA). Progress between folds (validation stage).
FoldFigures ValidateByFolds(const Options& o, int A, const Moments& whole, int cols, int k,
                            const std::vector<Accumulator>& perFold, const Progress& progress);

}  // namespace chunked
}  // namespace lxa
