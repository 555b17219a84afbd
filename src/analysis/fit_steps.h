// The steps every kind's fit shares: the checks of the data against the options, the folds of
// the plan and the components they support, the calibration fit with its X figures and tables,
// the validation of held-out rows (a test set or the folds of any plan), the recommended count,
// and the small matrix helpers they use.
#pragma once

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_model.h"
#include "memory/buffer.h"
#include "model/fitted_model.h"

namespace lxa {

struct FoldModels;  // jackknife.h

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The shape and value checks of the data a projection model reads: X (and, with `responses`,
// Y) finite and of matching rows, PLS1's one response, the steps against the variables, the
// test set and the groups of the plans that need them. Throws Failure.
void CheckData(const Options& o, const Data& d, bool responses);

// The folds of the options' plan (none without cross-validation) and the size of the smallest
// training set (all rows without folds). kModel when a training set has fewer than two rows.
struct FoldPlan {
    int folds = 0;
    std::vector<int> foldOf;  // per object its 0-based fold
    int training = 0;
};
FoldPlan PlanFolds(const Options& o, const Data& d);

// The components the data support under the plan: min(variables, training rows - 1 when X is
// centred); and the check of a requested count against it (kModel with the library's message).
int SupportedComponents(const Options& o, const Data& d, const FoldPlan& plan);
void CheckComponents(const Options& o, const Data& d, const FoldPlan& plan, int components);
// The count a fit uses: the options' count, or for 0 as many as supported up to the cap
// (kModel when the data support none).
int ComponentsToFit(const Options& o, const Data& d, const FoldPlan& plan);

// What the calibration leaves for the kind and the validation: the fitted steps, X and Y as
// the fit read them (X preprocessed), the engine's model and its scores.
struct Calibration {
    std::vector<Step> steps;
    Matrix x, y;           // n x m preprocessed (moved into the model's scaled rows at the end), n x k raw (k = 0 for PCA)
    lx::ModelOptions engine;
    lx::FittedModel fit;
    Matrix t;              // A x n component-major scores (moved into the model's at the end)
    std::vector<std::string> comps;  // component labels
    bool gaps = false;     // the data held missing cells (gaps.h): the engine's fit is not used
    int folds = 0;         // the validation's folds, for the cost rule of method "auto"
};

// Fits the options' projection (components o.components) to the data: the model's statistics,
// loadings (weights and Y loadings when there are responses), score variances, T2 limit,
// calibration residuals, the X variance figures and the tables "scores", "y_scores",
// "loadings", "weights", "y_loadings" and "object_statistics".
void Calibrate(const Options& o, const Data& d, Model& model, Calibration& c);
// The model's description of its fit: kind, threads, shape, switches, steps, plan and names.
void DescribeFit(const Options& o, const Data& d, const std::vector<Step>& steps, int components,
                 Model& model);

// The validation of one model: what the test set or the folds leave behind, in the layouts the
// figures need.
struct Validation {
    int count = 0;                  // validated objects
    bool responses = false;         // predictions against reference values (PLS)
    Matrix scores, rawScores;       // count x A object-major
    Matrix yTable;                  // A x count component-major (PLS)
    std::vector<Matrix> predicted;  // per component, count x k, original units
    std::vector<double> xSs;        // per component
    double xTotal = 0.0;
    Matrix xObject;                 // count x A: each object's residual sum of squares
    Matrix measured;                // count x k
    std::vector<int> foldOf;
    // Set by the caller to keep each fold's model for the jack-knife (cross-validation only).
    std::shared_ptr<FoldModels> foldModels;
};

// Validates the calibrated model on its held-out rows, one path for every plan: the test set
// (projected on the calibration model) or the folds (each fitted once, side by side on the
// options' threads; the bits do not depend on the count). Adds the validation's X variance
// figures and tables ("test_object_statistics", "validation_scores", "validation_scores_raw",
// "validation_y_table", "folds") and sets the model's validation kind. Nothing without a plan.
void ValidateHeldOut(const Options& o, const Data& d, const FoldPlan& plan, const Calibration& c,
                     Model& model, Validation& v);

// The table "test_object_statistics" of validated rows with the given scores (object-major)
// and residuals.
void ValidationObjectStatistics(Model& model, const std::vector<std::string>& names,
                                const Matrix& scores, const Matrix& residual);

// A table the model must hold (kInternal otherwise).
Table& TableNamed(Model& model, const char* name);

// The shared part of moving the count in use to k (1..components): the calibration residuals
// and T2 limit at k, and T2 and Q of the calibration and test objects over the first k
// components. The Q limit is worked out again on first use.
void UseCalibrationCount(Model& model, int k);

// The recommended count from per object squared validation errors d_i(a) (count x A): the
// fewest components whose mean is within one standard error of the smallest mean.
void Recommend(Model& model, const Matrix& d);

// Explained (per component) and cumulative percentages from residual sums after each component
// (figures key_explained and key_cumulative).
void AddVariance(Model& model, const std::string& key, const std::vector<double>& ss, double total);

// Helpers.
Matrix Read(const View& v);
// The given rows (0-based, in that order) of a view.
Matrix RowsOf(const View& v, const std::vector<int>& rows);
Matrix Transposed(const Matrix& componentMajor);
Matrix ComponentMajor(const lx::Buffer& b, int components, int entries);
std::vector<std::string> ComponentNames(const char* prefix, int components);
// Column keys of a table with one column per component: comp_1, comp_2, ...
std::vector<std::string> ComponentKeys(int components);
// name_1, name_2, ... (1-based)
std::vector<std::string> IndexKeys(const std::string& name, int count);

}  // namespace lxa
