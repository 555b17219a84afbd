// A PCA or PLS model from the column statistics of an accumulator (moments.h) instead of the
// rows: the autoscaled cross-products XᵀX, XᵀY and YᵀY follow from the centred ones and the
// deviations, PCA takes the leading eigenvectors of XᵀX (a symmetric eigensolver), PLS the
// kernel algorithm on the three cross-products. The model predicts, saves and gives its tables
// as a fitted one; what needs every object (scores, T2 and Q of the training rows, fitted
// values, per-object validation tables) is not kept: a second pass of lxa_predict over the
// rows gives it. Under a plan the folds' accumulators validate it (chunked_cv.h).
#pragma once

#include <string>
#include <vector>

#include "analysis/analysis_model.h"
#include "analysis/chunked/accumulator.h"
#include "analysis/chunked/moments.h"
#include "analysis/solvers/progress.h"

namespace lxa {
namespace chunked {

// The folds of a plan for the fit: their accumulators (empty: no validation) and the rows
// of the smallest training set.
struct FoldInput {
    const std::vector<Accumulator>* perFold = nullptr;
    long long training = 0;
};

// variableNames (cols) and responseNames (yCols) already defaulted; o.plan is the folds'
// plan (none without). Throws Failure (kCancelled when progress asks to stop).
void FitFromMoments(const Options& o, const Moments& mo, int cols, int yCols,
                    const std::vector<std::string>& variableNames,
                    const std::vector<std::string>& responseNames, const FoldInput& folds,
                    Model& model);

// Parts shared with the folds' fits.

// Means, deviations (n - 1; exactly 0 for equal values) and divisors of columns [from, from +
// count) of the joint rows.
struct Columns {
    std::vector<double> mean, sd, divisor, factor;  // factor: what a scaled value is divided by
};
Columns ColumnsOf(const Moments& mo, int from, int count, bool scale, int scaling, double n);

// The cross-product of the scaled columns [r0, r0 + rc) against [c0, c0 + cc), rc x cc
// row-major: sum (x_i - c_i)(x_j - c_j) / (f_i f_j) with c the mean of a centred column and 0
// otherwise, which is M_ij unless neither column is centred, then M_ij + n mean_i mean_j.
std::vector<double> Scaled(const Moments& mo, int r0, int rc, const Columns& rows, bool rowsCentred,
                           int c0, int cc, const Columns& cols, bool colsCentred, double n);

// PCA: the leading eigenvectors of G (m x m) as p (A x m), signed as the in-memory solvers
// sign them (the entry of largest magnitude positive); tt_a = lambda_a. Components beyond the
// numerical rank are zero. Notes on poorly resolved components go to model.notes.
int PcaFromCrossProduct(const std::vector<double>& g, int m, long long n, int A, Matrix& p,
                        std::vector<double>& tt, Model& model);

}  // namespace chunked
}  // namespace lxa
