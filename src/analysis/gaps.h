// Missing values (not-a-number cells when the options allow them): NIPALS that skips missing
// cells, column statistics over present cells, the projection of rows with gaps (PMP, SCP,
// TSR), and the fit and validation steps that use them. Data without a gap never comes here:
// it takes the engine's path and gives its bits.
#pragma once

#include <string>
#include <vector>

#include "analysis/analysis_model.h"
#include "analysis/dense.h"
#include "analysis/solvers/progress.h"

namespace lxa {

struct Calibration;
struct FoldPlan;
struct Validation;

inline bool Missing(double v) { return v != v; }
bool AnyMissing(const View& v);
bool AnyMissing(const Matrix& m);

// ---- the decomposition (gap_nipals.cpp) -------------------------------------------------

// Column means and standard deviations (n_j - 1, n_j the present cells of column j) over the
// present cells; a column without spread gets deviation 0 (scaled by 1, as the engine does).
void PresentColumnStatistics(const Matrix& x, std::vector<double>& mean, std::vector<double>& sd);
// x := (x - mean) / sd in place (each switch as the engine's), missing cells stay missing.
void ScalePresent(Matrix& x, bool center, bool scale, const std::vector<double>& mean,
                  const std::vector<double>& sd);

// The tables of a decomposition with gaps, component-major (A x n, A x m, A x k).
struct GapTables {
    Matrix t, u, p, w, q;
    int status = 1;             // 1 every component, -1 early stop (later components zero)
    std::vector<int> passes;    // per component (0 for one not extracted)
    bool settled = true;        // false when a component used up the pass limit
};

// NIPALS on x (n x m, scaled, missing cells NaN; deflated in place, missing cells stay missing)
// and, for PLS, f (n x k scaled responses, NaN missing; deflated in place; null for PCA).
// Every sum runs over present cells only, in ascending order:
//   PCA  p_j = sum_i x_ij t_i / sum_i t_i^2 (present i of column j), p := p / |p|,
//        t_i = sum_j x_ij p_j / sum_j p_j^2 (present j of row i);
//   PLS  w_j = sum_i x_ij u_i / sum_i u_i^2, w := w / |w|, t_i = sum_j x_ij w_j / sum_j w_j^2,
//        q_k = sum_i f_ik t_i / sum_i t_i^2, u_i = sum_k f_ik q_k / sum_k q_k^2 (present k of
//        row i), and after convergence p_j = sum_i x_ij t_i / sum_i t_i^2;
// started from the column of largest absolute sum (PCA) or of largest sum of squares (the
// responses), until no score moves by more than 1e-10 |t| (PCA) or 1e-10 t't (PLS), at most
// the engine's pass limit (the last pass's vectors are kept). Extraction stops early once the
// largest column sum of |residual| (of X or of the responses) falls strictly below 1e-15 times
// the starting one. progress (may be null) is asked between passes, as the engine's NIPALS asks
// (nipals/stop_check.h); a stop there throws Failure (kCancelled).
void GapNipals(Matrix& x, Matrix* f, int components, GapTables& out,
               const Progress* progress = nullptr);

// ---- projection of rows with gaps (gap_projection.cpp) ----------------------------------

enum Projection { kPmp = 0, kScp = 1, kTsr = 2 };
const char* ProjectionName(int projection);
int ParseProjection(const std::string& text);  // kArgument for an unknown name

// Scores (A values) of one scaled row with missing cells NaN through the model's loadings
// (and weights for PLS):
//   PMP  t = x# W# (P#' W#)^-1 (PCA: W = P, the least squares fit of x# on P#);
//   SCP  one component at a time: t_a = x_a#' w_a# / (w_a#' w_a#), x_(a+1) = x_a - t_a p_a;
//   TSR  t = R' S_:# B# (B#' S_## B#)^-1 B#' x#, B = P (PCA) or W (PLS), R = P or
//        W (P'W)^-1, S = P Theta P' + diag(psi) the calibration's covariance from the score
//        covariance Theta and the residual variances psi kept in the model.
// # marks the present variables. Components beyond the model's extracted ones get 0.
void ProjectRowWithGaps(const Model& model, int projection, const double* row, double* t);

// Scores, T2, Q (over present cells), flags and responses of rows that may hold gaps; rows
// without a gap go through the complete-data path. Any output may be null.
void PredictRowsWithGaps(const Model& model, const View& x, double* responses, double* scores,
                         double* t2, double* q, int* flags);

// The Q limit of a row whose present variables are `present`: Box's g chi2(h) with
// theta_1 = sum psi_j, theta_2 = sum psi_j^2 over the present variables, g = theta_2 / theta_1
// and h = theta_1^2 / theta_2 degrees of freedom.
double GapQLimit(const Model& model, const std::vector<char>& present);

// ---- fit and validation with gaps (gap_fit.cpp) -----------------------------------------

// The checks of data that holds gaps: no column or object without a present cell, no object or
// variable above the refusal fraction, responses with enough present values. Throws Failure.
void CheckGaps(const Options& o, const Data& d, bool responses);
// The calibration of data with gaps (the counterpart of Calibrate).
void CalibrateWithGaps(const Options& o, const Data& d, Model& model, Calibration& c);
// Keeps in the model what predictions with gaps need (score covariance, residual variances)
// after a calibration on complete data.
void KeepGapStatistics(const Matrix& t, const Matrix& residual, Model& model);
// The validation when the calibration or the test set holds gaps.
void ValidateWithGaps(const Options& o, const Data& d, const FoldPlan& plan, const Calibration& c,
                      Model& model, Validation& v);
// Fits the options' kind; objects whose responses are all missing are left out of the fit and
// predicted by it (table "prediction_only"); the missing fractions become tables and notes.
void FitKind(const Options& o, const Data& d, Model& model);

}  // namespace lxa
