// A model as the analysis library holds it: what predict and the model document need (the
// preprocessing as fitted, the column statistics, loadings, weights, Y loadings, coefficients,
// score variances, limits) and, for a fitted model, every table and figure.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "analysis/classes.h"
#include "analysis/column_scaling.h"
#include "analysis/dense.h"
#include "analysis/plans.h"
#include "analysis/preprocessing.h"
#include "analysis/response_scaling.h"

namespace lxa {

enum Kind { kPca = 1, kPls1 = 2, kPls2 = 3, kPlsda = 4, kOpls = 5, kOplsda = 6, kSimca = 7 };

struct Options {
    int kind = kPca;
    int components = 1;  // 0: as many as the data and plan support, up to componentCap
    int componentCap = 10;
    bool centerX = true, scaleX = true, centerY = true, scaleY = true;
    int xScaling = kScaleAuto;  // column_scaling.h; kScaleNone exactly when !scaleX
    int yScaling = kScaleAuto;  // the same for the responses; kScaleNone exactly when !scaleY
    ResponseTransform yTransform;  // response_scaling.h: applied to Y before its scaling
    std::vector<Step> steps;
    Plan plan;
    int threads = 1;
    int method = 0;  // solvers::Method (0: auto)
    int (*progress)(void* user, int stage, double fraction) = nullptr;
    void* progressUser = nullptr;
    // Missing values: 0 refuse not-a-number cells (as ever), 1 NIPALS skipping missing cells;
    // the projection of new rows with gaps (gaps.h: kPmp, kScp, kTsr).
    int missing = 0;
    int projection = 0;
    // Class models (kSimca): the one class modelled ("" every class), the significance of the
    // acceptance limit and of the outlier limit, the limits (0 the moments estimate of the
    // degrees of freedom, 1 the robust one, 2 the T2 and Q limits of Jackson and Mudholkar),
    // and the component counts of named classes (the others take `components`).
    std::string classTarget;
    double classAlpha = 0.05, classGamma = 0.01;
    int classEstimate = 0;
    std::vector<std::pair<std::string, int>> classComponents;
    // The jack-knife of the cross-validation fold models (jackknife.h): 0 off, kJackknifeModel
    // (variance about the full model's values), kJackknifeMean (about the folds' mean).
    int jackknife = 0;
    // Keep every calibration object's T2 and Q contributions as tables (two of X's size).
    bool objectContributions = false;
};

// A caller's array read in place (strides in elements).
struct View {
    const double* data = nullptr;
    int rows = 0, cols = 0;
    long long rowStride = 0, colStride = 0;
    double at(int i, int j) const { return data[i * rowStride + j * colStride]; }
};

struct Data {
    View x, y, testX, testY;
    bool hasY = false, hasTest = false, hasTestY = false;
    std::vector<int> groups;  // label id per object (ids by first appearance)
    bool hasGroups = false;
    ClassLabels classes, testClasses;  // PLS-DA; classes also give the stratified plan's strata
    std::vector<int> strata;           // class id per object for the stratified plan
    std::vector<std::string> objectNames, variableNames, responseNames, testObjectNames;
};

// Something a host should tell the user about the figures: key a stable word ("constant_response",
// "fold_lacks_class", ...), subject what it is about (a response, a class; "" when none), text
// the sentence to show.
struct Note {
    std::string key, subject, text;
};

struct ClassModels;  // simca.h
struct JackknifeErrors;  // jackknife.h

struct Model {
    int kind = kPca;        // the projection fitted (kPca, kPls1, kPls2)
    int fittedKind = kPca;  // the kind asked for (kPlsda for a classifier over PLS)
    int components = 0;
    int objects = 0, variables = 0, responses = 0;
    int version = 2;  // of the document it came from (2 for a fitted model)
    bool centerX = true, scaleX = true, centerY = true, scaleY = true;
    int xScaling = kScaleAuto;  // xStd holds the scaling's divisors
    int yScaling = kScaleAuto;  // yStd holds the scaling's divisors
    ResponseTransform yTransform;  // yMean and yStd are of the transformed responses
    std::vector<Step> steps;
    Plan plan;
    std::vector<std::string> variableNames, responseNames;

    std::vector<double> xMean, xStd, yMean, yStd;
    Matrix p, w, q;              // component-major: A x m, A x m, A x k (PLS1: A x 1)
    Matrix coefficientsScaled;   // m x k
    std::vector<double> scoreVariance;  // per component, t't / (n - 1); 0 for an early stop
    bool diagnostics = false;    // loadings and score variances known (not a version 1 document)

    // The count in use (1..components): predict, the coefficients, the fitted and validated
    // values, T2/Q and their limits and the document follow it; per-component figures and
    // tables cover every fitted count. Set by the kind's useComponents.
    int inUse = 0;
    int InUse() const { return inUse > 0 ? inUse : components; }
    // What a fitted model keeps to move the count in use: the calibration rows scaled (n x m),
    // its scores (A x n component-major), and the test set's scaled rows and scores.
    Matrix scaledX, calScores, testScaled, testScores;
    bool objectContributions = false;  // the options asked for the contribution tables

    // Limits at the count in use. Q: from the calibration residuals at that count, worked out
    // on first use (it costs min(n, m)^3).
    double t2Limit = 0.0;
    Matrix residual;
    // The count `residual` and the calibration objects' statistics were left at by the
    // calibration itself (0: none), so the first move to that count need not work them out.
    int residualCount = 0;
    mutable std::mutex qMutex;
    mutable int qCount = 0;  // the count the Q limit was worked out for (0: none)
    mutable double qLimit = 0.0;
    int threads = 1;      // for the Q limit's matrices
    bool qKnown = false;  // loaded from a document
    double QLimitValue() const;

    std::vector<Table> tables;
    // Figures by name: per component (A values) or per component and response (A x k values,
    // component a, response r at a*k + r).
    std::map<std::string, std::vector<double>> figures;
    int validationKind = 0;  // 0 none, 1 test set, 2 cross-validation
    std::string planText;    // the plan as text, held for lxa_model_validation
    std::string method;      // the decomposition that ran ("nipals", "gram", ...)
    int recommended = 0;     // 0: none
    std::string recommendedFigure;
    double recommendedValue = 0.0;

    // Predictions after each component count (original units): fitted, n x k, and validated,
    // validated objects x k.
    std::vector<Matrix> fittedByComponent, validatedByComponent;
    std::shared_ptr<const ClassModels> classModels;  // kSimca: the per-class PCA models
    Classification classification;  // PLS-DA (classification.on); kind is then PLS1 or PLS2
    std::vector<Note> notes;
    // The jack-knife's standard errors of the coefficients after each count (null unless the
    // options asked for it).
    std::shared_ptr<const JackknifeErrors> jackknife;

    // Missing values (see gaps.h): the options' handling and projection, whether the fit's data
    // held gaps, and what TSR and the Q limit of rows with gaps need: the calibration's score
    // covariance (A x A) and per variable residual variance over present cells.
    int missing = 0;
    int projection = 0;
    bool fittedWithGaps = false;
    Matrix scoreCovariance;
    std::vector<double> residualVariance;

    // The third column of "object_statistics" and "test_object_statistics": LXA_FLAG_T2 |
    // LXA_FLAG_Q of row i against the limits (worked out when read: the Q limit is costly).
    double TableValue(const Table& t, int i, int j) const;

    const Table* FindTable(const std::string& name) const;
};

// Scores, T2, Q and flags of new rows (raw, in the model's variable order) and, for PLS, the
// predicted responses in original units (rows x k). Any output may be null.
void PredictRows(const Model& model, const View& x, double* responses, double* scores,
                 double* t2, double* q, int* flags);

// What the document of a model at its count in use holds: the model as a fit of that many
// components would give it (loadings, weights, Y loadings and score variances of the first k,
// coefficients and limits at k), copied into `to` (a new model).
void DocumentAtCountInUse(const Model& from, Model& to);
// The document of the model at its count in use.
std::string DocumentText(const Model& model);

// The model document (JSON) and back.
std::string SaveDocument(const Model& model);
void LoadDocument(const std::string& text, Model& model);

}  // namespace lxa
