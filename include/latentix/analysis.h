/*
 * Latentix analysis library: PCA, PLS1 and PLS2 models with preprocessing, validation plans,
 * figures, diagnostics and model documents, behind one reentrant C API.
 *
 * Conventions
 * - Every call returns a result code (LXA_OK on success). Calls that can fail take an optional
 *   LxaError* (may be NULL) that receives the code, a message in the caller's terms, the name of
 *   the argument at fault and, for data, the row and column (0-based; -1 when not applicable).
 * - Handles are opaque. Nothing is global: handles used from different threads never interfere.
 *   One handle must not be used from two threads at once unless the call says it reads only
 *   (every lxa_model_* accessor and lxa_predict only read the model).
 * - Arrays are pointer + rows + columns + row stride + column stride, strides in elements:
 *   element (i, j) is data[i*rowStride + j*colStride]. A row-major r x c array has strides
 *   (c, 1), a column-major one (1, r). The data handle keeps the pointers, not copies: the arrays
 *   must stay alive and unchanged until lxa_fit returns.
 * - Strings given to the library are UTF-8 and copied; strings handed back stay valid until the
 *   handle that owns them is freed (or, for errors, until the error is reused).
 * - No exception, abort or signal leaves the library; memory exhaustion is LXA_ERROR_MEMORY.
 */
#ifndef LATENTIX_ANALYSIS_H
#define LATENTIX_ANALYSIS_H

#include <stdint.h>

#if defined(LATENTIX_ANALYSIS_BUILDING)
#if defined(_WIN32)
#define LXA_EXPORT __declspec(dllexport)
#else
#define LXA_EXPORT __attribute__((visibility("default")))
#endif
#else
#if defined(_WIN32)
#define LXA_EXPORT __declspec(dllimport)
#else
#define LXA_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version as a number, major * 10000 + minor * 100 + patch (0.1.0 is 100), for
 * compile-time checks; lxa_version_number gives the library's own at run time. */
#define LXA_VERSION_NUMBER 100

/* Result codes. New codes may be added; treat unknown non-zero codes as failure. */
#define LXA_OK 0
#define LXA_ERROR_ARGUMENT 1 /* null pointer, bad size or stride, unknown name, bad option text */
#define LXA_ERROR_DATA 2     /* a value the step cannot take (row and column given) */
#define LXA_ERROR_MODEL 3    /* the data cannot support the request (too many components, ...) */
#define LXA_ERROR_MEMORY 4   /* memory exhausted; nothing was kept */
#define LXA_ERROR_DOCUMENT 5 /* not a model document, a later version, inconsistent contents */
#define LXA_ERROR_IO 6       /* a file could not be read or written */
#define LXA_ERROR_STATE 7    /* the model does not hold what was asked (no validation, ...) */
#define LXA_ERROR_INTERNAL 8 /* a fault inside the library; please report it */
#define LXA_ERROR_CANCELLED 9 /* the progress callback asked to stop; nothing was kept */

/* Model kinds. Values are stable; new kinds take new values. lxa_kind_count and lxa_kind_info
 * list them with their names ("pca", "pls1", "pls2", "plsda"); a value or name that is not a
 * kind is LXA_ERROR_ARGUMENT everywhere. */
#define LXA_KIND_PCA 1
#define LXA_KIND_PLS1 2
#define LXA_KIND_PLS2 3
#define LXA_KIND_PLSDA 4 /* classification; see "classification (PLS-DA)" below */
#define LXA_KIND_OPLS 5   /* one response; see "orthogonal PLS (OPLS)" below */
#define LXA_KIND_OPLSDA 6 /* two classes over OPLS */
#define LXA_KIND_SIMCA 7  /* class models; see "class models (SIMCA)" below */

/* Bits of a prediction flag: the object lies beyond the model's 95 % T2 or Q limit. */
#define LXA_FLAG_T2 1
#define LXA_FLAG_Q 2

typedef struct LxaError LxaError;
typedef struct LxaOptions LxaOptions;
typedef struct LxaData LxaData;
typedef struct LxaModel LxaModel;

/* ---- errors ---------------------------------------------------------------------------- */

/* A new, empty error (code LXA_OK). LXA_ERROR_MEMORY when it cannot be obtained. */
LXA_EXPORT int32_t lxa_error_create(LxaError** error);
/* Frees an error; NULL is ignored. */
LXA_EXPORT void lxa_error_free(LxaError* error);
/* The code of the last failure recorded in error (LXA_OK when none). */
LXA_EXPORT int32_t lxa_error_code(const LxaError* error);
/* Its message ("" when none). */
LXA_EXPORT const char* lxa_error_message(const LxaError* error);
/* The name of the argument at fault ("" when none). */
LXA_EXPORT const char* lxa_error_argument(const LxaError* error);
/* The 0-based row and column of the value at fault, -1 when not about one value. */
LXA_EXPORT int32_t lxa_error_row(const LxaError* error);
LXA_EXPORT int32_t lxa_error_column(const LxaError* error);
/* A short constant name for a code ("ok", "argument", "data", "model", "memory", ...). */
LXA_EXPORT const char* lxa_code_name(int32_t code);
/* The library's version text (the project version, e.g. "0.1.0"). */
LXA_EXPORT const char* lxa_version(void);
/* The library's version number (LXA_VERSION_NUMBER of the header it was built with). */
LXA_EXPORT int32_t lxa_version_number(void);

/* ---- kinds --------------------------------------------------------------------------- */

/* The number of model kinds, and kind index (0-based): its value (LXA_KIND_*) and its name
 * ("pca", ...; the library's). Either output may be NULL. */
LXA_EXPORT int32_t lxa_kind_count(int32_t* count);
LXA_EXPORT int32_t lxa_kind_info(int32_t index, int32_t* value, const char** name,
                                 LxaError* error);
/* The value of the kind named name; LXA_ERROR_ARGUMENT (naming every kind) when none is. */
LXA_EXPORT int32_t lxa_kind_value(const char* name, int32_t* value, LxaError* error);

/* ---- options ------------------------------------------------------------------------- */

/* New options: kind PCA, 1 component, every centring/scaling switch on, no preprocessing, no
 * validation. */
LXA_EXPORT int32_t lxa_options_create(LxaOptions** options, LxaError* error);
LXA_EXPORT void lxa_options_free(LxaOptions* options);
/* LXA_KIND_PCA, LXA_KIND_PLS1, LXA_KIND_PLS2, LXA_KIND_PLSDA, LXA_KIND_OPLS or LXA_KIND_OPLSDA. */
LXA_EXPORT int32_t lxa_options_set_kind(LxaOptions* options, int32_t kind, LxaError* error);
/* Number of components, 1 or more (checked against the data at fit), or 0: as many as the data
 * and the plan support (lxa_fit_bounds), at most the component cap. */
LXA_EXPORT int32_t lxa_options_set_components(LxaOptions* options, int32_t components,
                                              LxaError* error);
/* The most components components = 0 fits (default 10; 1 or more). */
LXA_EXPORT int32_t lxa_options_set_component_cap(LxaOptions* options, int32_t cap,
                                                 LxaError* error);
/* The four switches, each 0 or 1 (the Y switches are ignored by PCA). */
LXA_EXPORT int32_t lxa_options_set_scaling(LxaOptions* options, int32_t centerX, int32_t scaleX,
                                           int32_t centerY, int32_t scaleY, LxaError* error);
/* The column scaling as a choice (NULL leaves one as it is), for X (x) and the responses (y):
 * "auto" (divided by the training standard deviation, n - 1: the switch on), "pareto" (by its
 * square root), "range" (by the training maximum minus minimum), "level" (by the training mean)
 * or "none" (the switch off). Each column is centred first when centring is on; a divisor of 0
 * leaves the column undivided. Pareto, range and level are fitted to the training rows of the
 * calibration and of each fold; the document keeps their divisors as "xStd" / "yStd" (with
 * "xScaling" / "yScaling" naming them), so older readers predict the same. Responses are
 * scaled after their transform (lxa_options_set_response_transform); predictions are in
 * original units. lxa_options_set_scaling sets each to auto or none. */
LXA_EXPORT int32_t lxa_options_set_column_scaling(LxaOptions* options, const char* x,
                                                  const char* y, LxaError* error);
/* A transform of the responses before their centring and scaling (PLS, OPLS): "none" (NULL or
 * ""), "log" (ln(y + C)), "log10" (log10(y + C)) or "log1p" (ln(1 + y + C)), each optionally
 * ":OFFSET" giving C (0 by default). The model is fitted to the transformed responses; fitted,
 * validated and predicted values are taken back by the inverse (exp(v) - C, 10^v - C,
 * expm1(v) - C), so they and the errors from them (RMSEC, RMSECV, RMSEP, R2, Q2, bias, SEP,
 * RPD) are in original units; the Y variance figures, the Y loadings and the coefficients are
 * of the transformed responses. A response value outside the domain (y + C <= 0; log1p
 * 1 + y + C <= 0) fails the fit with LXA_ERROR_DATA naming the object and the response.
 * Refused for the classifiers (their responses are class indicators) and for data with
 * missing values. A document of a transformed model is version 4 ("yTransform"), which older
 * readers refuse rather than predict on the transformed scale. */
LXA_EXPORT int32_t lxa_options_set_response_transform(LxaOptions* options, const char* transform,
                                                      LxaError* error);
/* Preprocessing steps applied in order to every row before centring/scaling, comma-separated:
 * "snv", "msc", "sg:WINDOW:ORDER:DERIV" (odd window >= 3, 0 <= order < window, deriv 0..2,
 * deriv <= order), "area" or "area:trapz", "unit", "max", "norm:VARIABLE", "pqn", "log",
 * "log10", "log1p" (each optionally ":OFFSET", added before the logarithm), "detrend:DEGREE",
 * "emsc:DEGREE" (0..10), "als:LAMBDA:P[:ITERATIONS]" (LAMBDA > 0, 0 < P < 1, 10 iterations by
 * default), "arpls:LAMBDA[:RATIO]" (0 < RATIO < 1, 0.001 by default),
 * "norris:GAP:SEGMENT:DERIV" (odd segment, deriv 1 or 2). "" or NULL: none. msc, emsc and pqn
 * keep a reference spectrum fitted to the training rows (each fold's own under
 * cross-validation) and stored in the model. The formulas are in the README.
 * The variable axis (detrend, emsc:DEGREE >= 1, area:trapz) comes from the variable names: when
 * every name is the same text around a decimal number ("900 nm", "X12", "1100") and the numbers
 * rise or fall strictly, those numbers; otherwise those steps fail at fit (LXA_ERROR_MODEL).
 * norm:VARIABLE names a variable (or, when none has that name, a 1-based column number). */
LXA_EXPORT int32_t lxa_options_set_preprocessing(LxaOptions* options, const char* steps,
                                                 LxaError* error);
/* Validation plan: "none", "test" (rows from lxa_data_set_test), "contiguous:K",
 * "venetian:K" (object i in fold i mod K), "random:K:SEED", "loo", "groups" (labels from
 * lxa_data_set_groups_*), "stratified:K:SEED" (classes from lxa_data_set_classes_*: each
 * fold holds each class in proportion; see below). "cv" alone means "contiguous:10". NULL or
 * "": none. */
LXA_EXPORT int32_t lxa_options_set_validation(LxaOptions* options, const char* plan,
                                              LxaError* error);
/* Number of threads the call may use: its folds side by side and the sweeps of each fit
 * (1 default: all on the calling thread; 0 = the processors the process may use, or
 * LATENTIX_THREADS when set). The results have the same bits whatever the count. */
LXA_EXPORT int32_t lxa_options_set_threads(LxaOptions* options, int32_t threads,
                                           LxaError* error);
/* The decomposition a fit runs: "auto" (default: chosen per shape and count by a measured cost
 * rule), "nipals" (the six exports' arithmetic, bit for bit), "gram" (PCA: the cross-product of
 * the smaller side and a symmetric eigensolver; svd where its error bound asks), "svd" (PCA: a
 * Householder QR and the SVD of its triangle), "krylov" (PCA: block Golub-Kahan bidiagonalisation
 * for a few components of a large table, passes over X until every component is within the
 * bound; svd where it does not get there), "kernel" (PLS: the kernel algorithm on XᵀX and
 * XᵀY). Every method but nipals gives the leading components of the SVD (PLS: of NIPALS) within
 * 1e-10 relative; loadings' largest entry positive (PCA), NIPALS's signs (PLS). lxa_model_method
 * says which ran. LXA_ERROR_ARGUMENT for another name or a PCA method asked of PLS. */
LXA_EXPORT int32_t lxa_options_set_method(LxaOptions* options, const char* method,
                                          LxaError* error);
/* Progress and cancel: callback(user, stage, fraction) is called on the calling thread during
 * lxa_fit (stage LXA_STAGE_*, fraction 0..1 of that stage), between passes, blocks of rows and
 * folds (at least every 0.1 s of work or so); a non-zero return ends the fit with
 * LXA_ERROR_CANCELLED, keeping nothing. A null callback switches it off. */
#define LXA_STAGE_CALIBRATION 1
#define LXA_STAGE_VALIDATION 2
typedef int32_t (*LxaProgress)(void* user, int32_t stage, double fraction);
LXA_EXPORT int32_t lxa_options_set_progress(LxaOptions* options, LxaProgress callback, void* user);

/* Missing values. handling "refuse" (default): a not-a-number or infinite value in X, Y or the
 * test set is refused (LXA_ERROR_DATA naming the cell). "nipals": a NaN cell is a missing value
 * (infinities are still refused), and data with gaps is fitted by NIPALS skipping missing
 * cells: each score the regression of the row's present cells on the matching loading (PLS:
 * weight) entries divided by the sum of squares of those entries only, each loading (weight, Y
 * loading) the regression of the column's present cells on the scores, deflation leaving missing
 * cells missing, the same stop rule and pass limit as complete data (a component that does not
 * settle keeps its last pass and adds the note "not_settled"). Centring and scaling statistics
 * are over each column's present cells (n - 1 on the present count); preprocessing steps see
 * the gaps (SNV, MSC over a row's present cells; a Savitzky-Golay window or any other step
 * that reads a missing cell gives a missing output cell). An object whose responses are all
 * missing is left out of the fit and predicted by it (table "prediction_only": predicted_1,
 * ..., t2, q). Data without a missing cell is fitted exactly as with "refuse" (same bits).
 * Refused with LXA_ERROR_DATA, naming them: a variable or object with no present value, objects
 * or variables with more than 50 % missing cells, a response with fewer present values than
 * the components need (components + 1 when Y is centred, at least 2), a fold whose training
 * rows leave a variable with no present value. Above 20 % the model carries notes
 * ("missing_fraction", "missing_objects", "missing_variables"); tables "missing_by_object"
 * and "missing_by_variable" (key missing_fraction) and figures "missing_fraction" and
 * "missing_cells" (index 1) tell how many were missing. Cross-validation with gaps runs its
 * folds one after another on the calling thread. */
LXA_EXPORT int32_t lxa_options_set_missing(LxaOptions* options, const char* handling,
                                           LxaError* error);
/* How rows with gaps (test set, validation folds, lxa_predict) get their scores; kept in the
 * model and its document. "pmp" (default): projection to the model plane, t = x# W# (P#'W#)^-1
 * over the present variables # (PCA: W = P, least squares of x# on P#). "scp": one component
 * at a time, t_a = x_a#'w_a# / (w_a#'w_a#), x_(a+1) = x_a - t_a p_a. "tsr": trimmed score
 * regression, t = R' S_:# B# (B#' S_## B#)^-1 B#' x# with B = P (PCA) or W (PLS),
 * R = P or W (P'W)^-1, and S = P Theta P' + diag(psi) the calibration covariance from the
 * score covariance Theta and the residual variances psi kept in the model. T2 of such a row is
 * from its scores; Q is over its present cells, flagged against Box's g chi2(h) with
 * theta1 = sum psi_j, theta2 = sum psi_j^2 over the present variables, g = theta2 / theta1,
 * h = theta1^2 / theta2 degrees of freedom. Rows without a gap are projected as ever. */
LXA_EXPORT int32_t lxa_options_set_missing_projection(LxaOptions* options, const char* projection,
                                                      LxaError* error);
/* Sets a model's projection of rows with gaps (as above) and lets lxa_predict take NaN cells
 * as missing values, also for a model fitted or loaded without them ("tsr" needs a model
 * fitted with handling "nipals": LXA_ERROR_STATE otherwise). */
LXA_EXPORT int32_t lxa_model_set_missing_projection(LxaModel* model, const char* projection,
                                                    LxaError* error);

/* ---- data ---------------------------------------------------------------------------- */

LXA_EXPORT int32_t lxa_data_create(LxaData** data, LxaError* error);
LXA_EXPORT void lxa_data_free(LxaData* data);
/* X: rows objects x cols variables. */
LXA_EXPORT int32_t lxa_data_set_x(LxaData* data, const double* x, int32_t rows, int32_t cols,
                                  int64_t rowStride, int64_t colStride, LxaError* error);
/* Responses (PLS): rows must equal X's; cols 1 for PLS1. */
LXA_EXPORT int32_t lxa_data_set_y(LxaData* data, const double* y, int32_t rows, int32_t cols,
                                  int64_t rowStride, int64_t colStride, LxaError* error);
/* Test set: X rows (same columns as X) and, optionally (y NULL), their responses. */
LXA_EXPORT int32_t lxa_data_set_test(LxaData* data, const double* x, int32_t rows, int32_t cols,
                                     int64_t rowStride, int64_t colStride, const double* y,
                                     int32_t yCols, int64_t yRowStride, int64_t yColStride,
                                     LxaError* error);
/* Group labels for the "groups" plan, one per object of X: integers or UTF-8 strings. */
LXA_EXPORT int32_t lxa_data_set_groups_int(LxaData* data, const int64_t* labels, int32_t rows,
                                           LxaError* error);
LXA_EXPORT int32_t lxa_data_set_groups_text(LxaData* data, const char* const* labels,
                                            int32_t rows, LxaError* error);
/* Optional names (copied) used as table labels and in the model document. which:
 * LXA_NAMES_OBJECTS (rows of X), LXA_NAMES_VARIABLES (columns of X), LXA_NAMES_RESPONSES
 * (columns of Y), LXA_NAMES_TEST_OBJECTS (rows of the test set). Defaults: "1", "2", ... for
 * objects, "X1", ... for variables, "Y1", ... for responses. */
#define LXA_NAMES_OBJECTS 1
#define LXA_NAMES_VARIABLES 2
#define LXA_NAMES_RESPONSES 3
#define LXA_NAMES_TEST_OBJECTS 4
LXA_EXPORT int32_t lxa_data_set_names(LxaData* data, int32_t which, const char* const* names,
                                      int32_t count, LxaError* error);

/* ---- fit ----------------------------------------------------------------------------- */

/* Fits the model the options ask for to the data, validates it by the plan and works out every
 * figure. *model receives a new handle (NULL on failure). */
LXA_EXPORT int32_t lxa_fit(const LxaOptions* options, const LxaData* data, LxaModel** model,
                           LxaError* error);
LXA_EXPORT void lxa_model_free(LxaModel* model);

/* Checks the options against the data as lxa_fit would, without fitting: shapes, values,
 * preprocessing, the plan and its labels, the classes, and the components against what the
 * data support. The same code and message lxa_fit would return; LXA_OK when lxa_fit would
 * start fitting. */
LXA_EXPORT int32_t lxa_options_check(const LxaOptions* options, const LxaData* data,
                                     LxaError* error);
/* The most components the data support under the options' plan (the options' component count
 * is not used): min(X variables, objects in the smallest training set - 1 when X is centred),
 * the smallest training set being all objects, or under cross-validation the objects outside
 * the largest fold. *maxComponents 0 when the data support none. Fails as lxa_options_check
 * does for data or a plan that cannot be fitted at all. */
LXA_EXPORT int32_t lxa_fit_bounds(const LxaOptions* options, const LxaData* data,
                                  int32_t* maxComponents, LxaError* error);

/* ---- model: shape and tables --------------------------------------------------------- */

/* Kind, components (the count fitted; for a loaded document its count), objects (training
 * rows; 0 for a loaded document), X variables, responses (0 for PCA). Any pointer may be
 * NULL. */
LXA_EXPORT int32_t lxa_model_shape(const LxaModel* model, int32_t* kind, int32_t* components,
                                   int32_t* objects, int32_t* variables, int32_t* responses);
/* The count in use. A model holds the components it fitted and a count in use, 1 .. fitted
 * (after lxa_fit: all fitted). lxa_predict and lxa_predict_classes (responses, scores, T2, Q,
 * flags), the limits, the tables "coefficients", "coefficients_scaled", "fitted",
 * "validated", "vip", "object_statistics", "test_object_statistics", "class_values",
 * "validation_class_values", and the saved document follow it: each is, bit for bit, what a
 * fit with that many components gives. Per-component tables and figures ("scores",
 * "loadings", "explained_variance", "errors", "classification", lxa_model_figure, ...) stay
 * over every fitted count. Hosts set it after validation (to lxa_model_recommended, say)
 * unless the user names a count. A saved document holds the model at its count in use; a
 * loaded model is used at that count only (LXA_ERROR_STATE for another). Not safe while
 * another thread reads the model. LXA_ERROR_ARGUMENT outside 1 .. fitted. */
LXA_EXPORT int32_t lxa_model_use_components(LxaModel* model, int32_t components,
                                            LxaError* error);
LXA_EXPORT int32_t lxa_model_components_in_use(const LxaModel* model, int32_t* components);
/* Name of variable j (which LXA_NAMES_VARIABLES) or response (LXA_NAMES_RESPONSES). */
LXA_EXPORT int32_t lxa_model_name(const LxaModel* model, int32_t which, int32_t index,
                                  const char** name, LxaError* error);
/* Number of tables the model holds, and the name of table index (0-based). */
LXA_EXPORT int32_t lxa_model_table_count(const LxaModel* model, int32_t* count);
LXA_EXPORT int32_t lxa_model_table_name(const LxaModel* model, int32_t index, const char** name,
                                        LxaError* error);
/* Shape of a table by name: "scores", "loadings", "weights", "y_scores", "y_loadings",
 * "coefficients" (first row the intercept), "coefficients_scaled", "fitted", "validated",
 * "vip", "explained_variance", "errors", "object_statistics", "test_object_statistics",
 * "validation_scores" (each fold's component signs aligned to the calibration model by the sign
 * of the inner product of the fold's and the calibration's loadings), "validation_scores_raw"
 * (cross-validation: as the engine's exports return them), "validation_y_table", "folds"
 * (cross-validation: the 1-based fold of each object); "object_statistics" and
 * "test_object_statistics" hold T2, Q and the flags beyond the 95 % limits (as lxa_predict's).
 * "explained_variance" of PCA starts with
 * the eigenvalues; "errors" holds per response RMSEC, R2, RMSECV or RMSEP, Q2, bias, SEP, RPD.
 * LXA_ERROR_STATE when the model does not hold it. A loaded document holds "loadings",
 * "weights", "y_loadings" (those it has), "coefficients_scaled" and "coefficients". */
LXA_EXPORT int32_t lxa_model_table_shape(const LxaModel* model, const char* table, int32_t* rows,
                                         int32_t* cols, LxaError* error);
/* Copies a table into out with the given strides (out must hold rows x cols elements). */
LXA_EXPORT int32_t lxa_model_table_copy(const LxaModel* model, const char* table, double* out,
                                        int64_t rowStride, int64_t colStride, LxaError* error);
/* Row and column labels of a table, and the label of its corner ("object", "variable", ...). */
LXA_EXPORT int32_t lxa_model_table_row_label(const LxaModel* model, const char* table,
                                             int32_t row, const char** label, LxaError* error);
LXA_EXPORT int32_t lxa_model_table_col_label(const LxaModel* model, const char* table,
                                             int32_t col, const char** label, LxaError* error);
LXA_EXPORT int32_t lxa_model_table_corner(const LxaModel* model, const char* table,
                                          const char** label, LxaError* error);
/* Every row label of a table at once: each label followed by a NUL byte, in row order, in one
 * block of *bytes bytes (0 and NULL for a table without rows) to free with lxa_string_free.
 * The same labels as lxa_model_table_row_label, without a call per row. */
LXA_EXPORT int32_t lxa_model_table_row_labels(const LxaModel* model, const char* table,
                                              char** labels, int64_t* bytes, LxaError* error);
/* The stable key of a table's column (col 0-based), and the column of a key. Display labels
 * (lxa_model_table_col_label) may change; keys do not:
 *   one column per component (scores, loadings, weights, y_scores, y_loadings,
 *     validation_scores, validation_scores_raw, validation_y_table, class_assigned,
 *     validation_class_assigned): comp_1, comp_2, ...
 *   object_statistics, test_object_statistics: t2, q, flags (LXA_FLAG_T2 | LXA_FLAG_Q against
 *     the model's limits, as lxa_predict gives them)
 *   coefficients, coefficients_scaled: y_1, ...;  vip: vip;  folds: fold
 *   fitted, validated: measured_1, predicted_1, measured_2, ...
 *   errors: rmsec_1, r2_1, rmsev_1, q2_1, bias_1, sep_1, rpd_1, rmsec_2, ...
 *   explained_variance: eigenvalue (PCA), x_exp, x_cum, x_val_exp, x_val_cum, then for PLS
 *     y_exp, y_cum, y_val_exp, y_val_cum
 *   class_values, validation_class_values: class_1, ...;  class_sizes: objects;
 *     class_ids: class
 *   classification, validation_classification: accuracy, ber, sensitivity_1, specificity_1,
 *     precision_1, sensitivity_2, ...
 *   t2_contributions, q_contributions: x_1, ... (one per variable);  selectivity_ratio: sr for
 *     one response, sr_1, sr_2, ... for several (see lxa_predict_contributions)
 * (the suffix is the 1-based response, class or component). LXA_ERROR_ARGUMENT for a key the
 * table does not have. */
LXA_EXPORT int32_t lxa_model_table_col_key(const LxaModel* model, const char* table,
                                           int32_t col, const char** key, LxaError* error);
LXA_EXPORT int32_t lxa_model_table_find_col(const LxaModel* model, const char* table,
                                            const char* key, int32_t* col, LxaError* error);

/* ---- model: figures ------------------------------------------------------------------ */

/* One figure for component count a (1..components) and response r (0-based; ignored for
 * figures that are not per response). Names: "x_explained", "x_cumulative",
 * "x_val_explained", "x_val_cumulative", "y_explained", "y_cumulative", "y_val_explained",
 * "y_val_cumulative" (percent), "eigenvalue" (PCA), "rmsec", "r2", "rmsev" (RMSECV or RMSEP:
 * the validation error), "q2", "bias", "sep", "rpd" (validation; PLS, original units).
 * Not-a-number where the figure has no value. LXA_ERROR_ARGUMENT for an unknown name. */
LXA_EXPORT int32_t lxa_model_figure(const LxaModel* model, const char* figure, int32_t a,
                                    int32_t r, double* value, LxaError* error);
/* The validation kind: 0 none, 1 test set, 2 cross-validation; and the plan text. */
LXA_EXPORT int32_t lxa_model_validation(const LxaModel* model, int32_t* kind, const char** plan,
                                        LxaError* error);
/* The method that produced the calibration's components ("nipals", "gram", "svd", "krylov", "kernel"; a
 * loaded document: "" unless it says). */
LXA_EXPORT int32_t lxa_model_method(const LxaModel* model, const char** method, LxaError* error);
/* The recommended number of components and the figure it rests on (its name and its value at
 * that count): the fewest components whose mean validation squared error per object (PLS:
 * summed over responses in the calibration's scaled units; PCA: validation residual X sum of
 * squares) is within one standard error of the smallest, the standard error that of the mean
 * at the smallest. LXA_ERROR_STATE without validation. */
LXA_EXPORT int32_t lxa_model_recommended(const LxaModel* model, int32_t* components,
                                         const char** figure, double* value, LxaError* error);
/* Notes a host should show about the model, for every kind: why figures are not defined
 * (key "constant_response", subject the response; "constant_x"; "not_finite"), and for
 * classes "fold_lacks_class" (subject the class) and "unknown_test_class". key is a stable
 * word, subject what the note is about ("" when nothing in particular), text the sentence to
 * show. Any output may be NULL. */
LXA_EXPORT int32_t lxa_model_note_count(const LxaModel* model, int32_t* count);
LXA_EXPORT int32_t lxa_model_note(const LxaModel* model, int32_t index, const char** key,
                                  const char** subject, const char** text, LxaError* error);
/* 95 % limits of Hotelling T2 and of Q (squared residual) for the model's components in use. */
LXA_EXPORT int32_t lxa_model_limits(const LxaModel* model, double* t2Limit, double* qLimit,
                                    LxaError* error);

/* ---- predict ------------------------------------------------------------------------- */

/* New objects x (rows x the model's variables, in the model's variable order) through the
 * model's preprocessing, scaling and components in use. Each output may be NULL; otherwise:
 * responses rows x responses row-major (original units; PLS only), scores rows x the count in
 * use (lxa_model_components_in_use) row-major, t2 and q rows values, flags rows values (LXA_FLAG_T2 | LXA_FLAG_Q). A document of
 * version 1 holds no loadings: t2 and q are not-a-number and flags 0. Reads the model only. */
LXA_EXPORT int32_t lxa_predict(const LxaModel* model, const double* x, int32_t rows, int32_t cols,
                               int64_t rowStride, int64_t colStride, double* responses,
                               double* scores, double* t2, double* q, int32_t* flags,
                               LxaError* error);

/* Contributions of each variable to the T2 and Q that lxa_predict gives new objects x (rows x
 * the model's variables), through a fitted or loaded model at its count in use. On the row x as
 * the model reads it (preprocessed, centred and scaled) with scores t = x R (R = P' for PCA,
 * W(P'W)^-1 for PLS, PLS-DA and OPLS) and score variances s_a^2:
 *   t2Contributions: x_j sum_a (t_a / s_a^2) r_aj; each row sums to the object's T2,
 *   qContributions: e_j^2, the squared residual e = x - t P; each row sums to the object's Q,
 *   residuals: the signed residual e_j itself (which side of the model the variable lies on),
 * within rounding of lxa_predict's sums. Each output rows x variables row-major, may be NULL.
 * Every cell must be a finite number: a missing (NaN) or infinite cell is LXA_ERROR_DATA naming
 * it, whatever the model's missing-value handling (the scores of a row with gaps come from its
 * present cells, which no split of the full row matches). LXA_ERROR_STATE for a version 1
 * document (no loadings). A SIMCA model answers for lxa_predict's model (its first modelled
 * class's). Fitted models hold the same for their calibration objects as the tables
 * "t2_contributions" and "q_contributions" (objects x variables, at the count in use; a cell
 * missing in the calibration is NaN) when lxa_options_set_object_contributions asked for them
 * (they are two tables the size of X), and, with responses, always "selectivity_ratio" (variables x
 * responses; PLS-DA: its 0/1 columns): X scaled projected on the normalised regression vector
 * b of the response, t = Xb/|b|, p = X't/t't, per variable the explained sum of squares t't p_j^2
 * over the residual one sum_i (x_ij - t_i p_j)^2. Reads the model only. */
LXA_EXPORT int32_t lxa_predict_contributions(const LxaModel* model, const double* x, int32_t rows,
                                             int32_t cols, int64_t rowStride, int64_t colStride,
                                             double* t2Contributions, double* qContributions,
                                             double* residuals, LxaError* error);
/* keep 1: a fit keeps the calibration objects' tables "t2_contributions" and "q_contributions"
 * (above); 0 (default): it does not, and lxa_predict_contributions gives them for any rows. */
LXA_EXPORT int32_t lxa_options_set_object_contributions(LxaOptions* options, int32_t keep,
                                                        LxaError* error);

/* ---- evaluation of predictions ----------------------------------------------------- */

typedef struct LxaEvaluation LxaEvaluation;

/* Predictions against reference values: predicted and reference, rows x cols each, read with
 * the same strides. Per column, over the objects whose reference is a number (a NaN reference
 * leaves its object out of that column): table "errors" (a row per column: objects, RMSEP =
 * sqrt(sum e^2 / n), bias = mean e, SEP = sqrt(sum (e - bias)^2 / (n - 1)), RPD = standard
 * deviation of the references (n - 1) / SEP, R2 = 1 - sum e^2 / sum of squares of the
 * references about their mean; e = predicted - reference), keys objects, rmsep, bias, sep,
 * rpd, r2, and the same as figures (lxa_evaluation_figure, index the column). A figure without
 * enough objects is not-a-number. *evaluation receives a new handle. */
LXA_EXPORT int32_t lxa_evaluate(const double* predicted, const double* reference, int32_t rows,
                                int32_t cols, int64_t rowStride, int64_t colStride,
                                LxaEvaluation** evaluation, LxaError* error);
/* Assigned classes (0-based model classes, as lxa_predict_classes gives them) against the
 * objects' actual labels (UTF-8; an integer label by its decimal text) through a model that
 * assigns classes: table "confusion" (rows the model's classes, then labels it does not know in
 * their order of appearance; columns the model's classes; keys class_1, ...), table
 * "class_rates" (a row per model class: sensitivity, specificity, precision) and the figures
 * "sensitivity", "specificity", "precision" (index the class), "accuracy", "ber", "ber_error"
 * (index 0), as lxa_model_class_figure defines them. LXA_ERROR_STATE for a model without
 * classes. */
LXA_EXPORT int32_t lxa_evaluate_classes(const LxaModel* model, const int32_t* assigned,
                                        const char* const* labels, int32_t rows,
                                        LxaEvaluation** evaluation, LxaError* error);
LXA_EXPORT void lxa_evaluation_free(LxaEvaluation* evaluation);
/* The evaluation's tables: shape, values (out rows x cols with the given strides), row labels
 * and column keys, as for a model's tables; and one figure. */
LXA_EXPORT int32_t lxa_evaluation_table_shape(const LxaEvaluation* evaluation, const char* table,
                                              int32_t* rows, int32_t* cols, LxaError* error);
LXA_EXPORT int32_t lxa_evaluation_table_copy(const LxaEvaluation* evaluation, const char* table,
                                             double* out, int64_t rowStride, int64_t colStride,
                                             LxaError* error);
LXA_EXPORT int32_t lxa_evaluation_table_row_label(const LxaEvaluation* evaluation,
                                                  const char* table, int32_t row,
                                                  const char** label, LxaError* error);
LXA_EXPORT int32_t lxa_evaluation_table_col_key(const LxaEvaluation* evaluation,
                                                const char* table, int32_t col,
                                                const char** key, LxaError* error);
LXA_EXPORT int32_t lxa_evaluation_figure(const LxaEvaluation* evaluation, const char* figure,
                                         int32_t index, double* value, LxaError* error);

/* ---- permutation test ---------------------------------------------------------------- */

/* Is the model better than chance? The options' model (kind PLS1, PLS2, PLS-DA, OPLS or OPLS-DA)
 * is fitted to the data as given, then `permutations` times (1 or more) to the same X with the
 * responses moved among the objects (PLS-DA, OPLS-DA: the class labels), each fit validated
 * under the options' plan with the same folds (groups and stratified classes stay with their
 * objects; a test set keeps its own responses). Permutation r (1-based): object i takes the
 * responses of object order[i], order the r-th Fisher-Yates shuffle of 0 .. n-1 drawn from
 * one SplitMix64 stream seeded with `seed` (as the random plan shuffles; the first shuffle is
 * that of "random:K:SEED"), so a seed gives the same permutations on every machine. With
 * missing values ("nipals") the shuffle is of the objects that have a response, in object
 * order; an object whose responses are all missing keeps its place (and stays out of the fit).
 * Every fit uses the count of the first one (components 0: as many as the data support).
 * R2Y and Q2 at that count: for one response (two classes) the model's "r2" and "q2" figures;
 * for several (PLS2, PLS-DA of more than two classes), 1 - residual / total sums of squares
 * over all responses in the model's scaled units ("y_cumulative" and "y_val_cumulative" / 100).
 * Without a validation plan Q2 and p_q2 are not-a-number (R2Y is still tested).
 * correlation: the mean over the non-constant response columns of the Pearson correlation
 * between the permuted and the original column (1 for the data as given).
 * Result: an evaluation (lxa_evaluation_* above) with table "permutations" (rows "original",
 * then "1" .. "N"; keys correlation, r2y, q2) and figures (index 0) "r2y" and "q2" (observed),
 * "p_r2y" and "p_q2" = (1 + #{permutations with figure >= observed}) / (N + 1),
 * "permutations" (N) and "components". Progress and cancel as lxa_fit (stage
 * LXA_STAGE_VALIDATION, the fraction over all N + 1 fits); threads as lxa_fit (the folds of each
 * fit), the same bits at every thread count. LXA_ERROR_ARGUMENT for a kind without responses
 * or permutations < 1; a permuted fit that fails says which permutation; nothing is kept on
 * failure (*result NULL). */
LXA_EXPORT int32_t lxa_permutation_test(const LxaOptions* options, const LxaData* data,
                                        int32_t permutations, uint64_t seed,
                                        LxaEvaluation** result, LxaError* error);

/* ---- model documents ----------------------------------------------------------------- */

/* The model as a JSON document ("latentix-model", version 2). *text is the library's: free it
 * with lxa_string_free. */
LXA_EXPORT int32_t lxa_model_save_string(const LxaModel* model, char** text, LxaError* error);
LXA_EXPORT void lxa_string_free(char* text);
/* Writes the document to path (through a temporary in the same folder, renamed at the end). */
LXA_EXPORT int32_t lxa_model_save_file(const LxaModel* model, const char* path, LxaError* error);
/* Reads a document of version 1 or 2. A loaded model predicts and gives the tables it holds.
 * Documents are untrusted input: at most 256 MiB, every table of the shape its counts give,
 * finite statistics, each key and name once (the README's "Reliability" lists the rules);
 * anything else is LXA_ERROR_DOCUMENT. */
LXA_EXPORT int32_t lxa_model_load_string(const char* text, LxaModel** model, LxaError* error);
LXA_EXPORT int32_t lxa_model_load_file(const char* path, LxaModel** model, LxaError* error);

/* ---- preprocessing on its own ---------------------------------------------------------- */

/* Applies preprocessing steps (as lxa_options_set_preprocessing takes them) to rows x cols
 * values and writes the result to out, row-major rows x cols: the same arithmetic a model
 * applies to its rows. Every MSC step takes `reference` (cols values) when it is not NULL, else
 * the mean of these rows as they reach it; referenceOut (cols values, may be NULL) receives the
 * reference of the last MSC step (untouched when there is none). Values must be finite. */
LXA_EXPORT int32_t lxa_preprocess(const char* steps, const double* x, int32_t rows, int32_t cols,
                                  int64_t rowStride, int64_t colStride, const double* reference,
                                  double* out, double* referenceOut, LxaError* error);
/* The forms of the preprocessing steps, one per line ("sg:WINDOW:ORDER:DERIV", ...): the
 * library's constant text. */
LXA_EXPORT const char* lxa_preprocessing_forms(void);
/* Checks a list of steps without data: against the grammar (LXA_ERROR_ARGUMENT with a message
 * naming the step and its parameter) and, when cols > 0, against that many variables named
 * names (NULL: "X1", "X2", ...): widths, polynomial degrees, the variable axis and named
 * variables (LXA_ERROR_MODEL), as lxa_fit checks them. */
LXA_EXPORT int32_t lxa_preprocessing_check(const char* steps, int32_t cols,
                                           const char* const* names, LxaError* error);

/* A list of steps on its own: created from the text, fitted to training rows (the references of
 * msc, emsc and pqn; names, cols of them or NULL for "X1", "X2", ..., give the variable axis and
 * the named variables), then applied to any rows of the same columns. Output arrays are
 * row-major rows x cols. The text and the saved document (JSON, format "latentix-steps") are
 * the steps' own: free the document with lxa_string_free. */
typedef struct LxaSteps LxaSteps;
LXA_EXPORT int32_t lxa_steps_create(const char* steps, LxaSteps** out, LxaError* error);
LXA_EXPORT void lxa_steps_free(LxaSteps* steps);
/* Fits to the rows of x and writes them preprocessed to out (may be NULL). */
LXA_EXPORT int32_t lxa_steps_fit(LxaSteps* steps, const double* x, int32_t rows, int32_t cols,
                                 int64_t rowStride, int64_t colStride, const char* const* names,
                                 double* out, LxaError* error);
/* LXA_ERROR_STATE before lxa_steps_fit. */
LXA_EXPORT int32_t lxa_steps_apply(const LxaSteps* steps, const double* x, int32_t rows,
                                   int32_t cols, int64_t rowStride, int64_t colStride, double* out,
                                   LxaError* error);
LXA_EXPORT int32_t lxa_steps_text(const LxaSteps* steps, const char** text, LxaError* error);
LXA_EXPORT int32_t lxa_steps_save_string(const LxaSteps* steps, char** text, LxaError* error);
LXA_EXPORT int32_t lxa_steps_load_string(const char* text, LxaSteps** out, LxaError* error);

/* ---- chunked statistics ---------------------------------------------------------------- */

/* A table too large to hold is fitted from its column statistics: an accumulator takes the
 * rows in blocks (any number of rows per block, any number of blocks), keeps the count, the
 * means, each column's smallest and largest value and the centred cross-products of [X Y]
 * (memory about 2 log2(rows / 64) (cols + yCols)^2 doubles, never the rows), and fits PCA
 * (the symmetric eigensolver on XᵀX: method "gram") or PLS1/PLS2 (the kernel algorithm on XᵀX,
 * XᵀY, YᵀY: method "kernel") from them. Scores, T2 and Q of the rows themselves come from a
 * second pass: lxa_predict over the same blocks.
 *
 * Exact: the statistics, and so the model, are a function of the rows alone. Rows are counted
 * from global row 0 (an accumulator's first row, 0 unless set) and gathered in tiles of 64
 * rows aligned to row 0, the leaves of one fixed binary tree whose nodes combine their two
 * halves by the pairwise update of centred statistics (n = na + nb, d = mean_b - mean_a,
 * mean = mean_a + d nb/n, M = (M_a + M_b) + d dᵀ na nb/n); an accumulator keeps the tree's
 * nodes that cover its rows and combines them left to right at the fit. The bits are the same
 * however the rows are cut into blocks, whichever accumulators took which consecutive rows and
 * however (in whatever grouping) those were merged in row order, at every thread count, from
 * double or float input of the same values, and after a save and load.
 * To the solvers' accuracy: against lxa_fit of the same rows in memory (method "gram" or
 * "kernel"), loadings, weights, eigenvalues, explained variance, coefficients and limits agree
 * within 1e-10 relative where the in-memory "gram" needs no svd fallback; a PCA component whose
 * eigenvalue lies too close to a neighbour for the cross-product to resolve it (the bound of
 * the "gram" method) gets the note "cross_product_accuracy" instead of a fallback.
 *
 * Values must be finite and at most 1e100 in magnitude (LXA_ERROR_DATA naming the global row,
 * 0-based in the error's row when it fits, 1-based in the message, and the column; a refused
 * block adds nothing). A block of other column counts is LXA_ERROR_ARGUMENT. After a memory
 * failure inside add or merge the accumulator refuses further use (LXA_ERROR_STATE). */
typedef struct LxaAccumulator LxaAccumulator;
/* cols X columns (1 or more), yCols response columns (0 for PCA only). */
LXA_EXPORT int32_t lxa_accumulator_create(int32_t cols, int32_t yCols, LxaAccumulator** out,
                                          LxaError* error);
LXA_EXPORT void lxa_accumulator_free(LxaAccumulator* accumulator);
/* The global row of the accumulator's first row (0 by default), for the accumulator of a later
 * part of the rows (a worker's share); only while it is empty (LXA_ERROR_STATE otherwise). */
LXA_EXPORT int32_t lxa_accumulator_set_first_row(LxaAccumulator* accumulator, int64_t row,
                                                 LxaError* error);
/* Its first row and the rows it holds (either output may be NULL). */
LXA_EXPORT int32_t lxa_accumulator_rows(const LxaAccumulator* accumulator, int64_t* first,
                                        int64_t* rows);
/* Cross-validation in the same pass: plan "contiguous:K", "venetian:K", "random:K:SEED" or
 * "loo" ("cv" = contiguous:10; NULL, "" or "none" switches it off), whose folds follow from a
 * row's global index, and rows, the number of rows the whole source holds (its folds depend on
 * it; 0 = not known, venetian only; leave-one-out at most 100000 rows, random at most 2^27).
 * Only while empty (LXA_ERROR_STATE); every worker's accumulator gets the same plan and rows
 * (merge refuses others). Each of the K folds keeps an accumulator of its own rows besides the
 * whole's (memory and the cross-product work of the adds: about K + 1 and 2 times one
 * accumulator's), so lxa_accumulator_fit validates without a second read: each fold's training
 * statistics are the whole's less the fold's, its model is fitted from them, and its held-out
 * rows are judged by their own cross-products about the training centre. The validation
 * figures and the "explained_variance" and "errors" tables equal an in-memory lxa_fit with the
 * plan within 1e-10 (the solvers' accuracy); per-object tables (validation scores, predicted
 * values, folds) and the recommended count (it needs each object's error) are not given.
 * "groups", "stratified" and "test" are LXA_ERROR_ARGUMENT: their folds read labels. The fit
 * refuses pareto, range and level scaling under a plan (refitted per fold), LXA_ERROR_ARGUMENT;
 * it needs the plan's rows from row 0 (LXA_ERROR_STATE otherwise). A block beyond the plan's
 * rows is LXA_ERROR_ARGUMENT. */
LXA_EXPORT int32_t lxa_accumulator_set_validation(LxaAccumulator* accumulator, const char* plan,
                                                  int64_t rows, LxaError* error);
/* The plan ("none" without one; valid until the next call on the accumulator), its rows and
 * folds (any output may be NULL). */
LXA_EXPORT int32_t lxa_accumulator_validation(const LxaAccumulator* accumulator, const char** plan,
                                              int64_t* rows, int32_t* folds);
/* Progress and cancel of the adds: a block of 1024 rows or more is added in parts with
 * callback(user, LXA_STAGE_CALIBRATION, fraction of the block) between them; a non-zero
 * return ends the add with LXA_ERROR_CANCELLED and the accumulator as it was before it. NULL
 * switches it off. (lxa_accumulator_fit reports to the options' callback: calibration, then
 * validation between folds.) */
LXA_EXPORT int32_t lxa_accumulator_set_progress(LxaAccumulator* accumulator, LxaProgress callback,
                                                void* user);
/* Adds rows x cols values of X (strides as for lxa_data_set_x) and, when the accumulator has
 * response columns, rows x yCols responses (y NULL and yCols 0 otherwise). rows 0 adds
 * nothing. */
LXA_EXPORT int32_t lxa_accumulator_add(LxaAccumulator* accumulator, const double* x, int32_t rows,
                                       int32_t cols, int64_t rowStride, int64_t colStride,
                                       const double* y, int32_t yCols, int64_t yRowStride,
                                       int64_t yColStride, LxaError* error);
/* The same from float values (each taken exactly as a double). */
LXA_EXPORT int32_t lxa_accumulator_add_float(LxaAccumulator* accumulator, const float* x,
                                             int32_t rows, int32_t cols, int64_t rowStride,
                                             int64_t colStride, const float* y, int32_t yCols,
                                             int64_t yRowStride, int64_t yColStride,
                                             LxaError* error);
/* Appends the rows of other, which must start at the row after this accumulator's last
 * (LXA_ERROR_ARGUMENT otherwise; an empty accumulator takes other as it is, first row
 * included). other is unchanged. */
LXA_EXPORT int32_t lxa_accumulator_merge(LxaAccumulator* accumulator, const LxaAccumulator* other,
                                         LxaError* error);
/* The accumulator as text (format "latentix-accumulator", version 2: counts, the values as
 * base64 of their IEEE bytes, the plan and each fold's statistics, a check of the whole), and
 * back: load gives the same bits; version 1 texts (no plan) still load.
 * Free the text with lxa_string_free. A text that is not such a save, was changed or cut, or
 * is of a later version is LXA_ERROR_DOCUMENT. */
LXA_EXPORT int32_t lxa_accumulator_save_string(const LxaAccumulator* accumulator, char** text,
                                               LxaError* error);
LXA_EXPORT int32_t lxa_accumulator_load_string(const char* text, LxaAccumulator** out,
                                               LxaError* error);
/* Fits the options' model (kind PCA, PLS1 or PLS2; components, the component cap, centring
 * and scaling switches, column scaling, method "auto", "gram" (PCA) or "kernel" (PLS)) to the
 * accumulated rows, validated by the accumulator's plan: LXA_ERROR_ARGUMENT for preprocessing
 * steps, an options plan other than none or the accumulator's, missing-value handling or
 * another method; LXA_ERROR_STATE for an empty accumulator. PLS models also get the "errors"
 * table (RMSEC and R2; the validation columns under a plan). variableNames (cols)
 * and responseNames (yCols) may be NULL ("X1", ..., "Y1", ...). The model predicts, saves and
 * reads as a fitted one at its component count (lxa_model_use_components takes that count
 * only); its tables are "loadings", "explained_variance" and for PLS "weights", "y_loadings",
 * "coefficients", "coefficients_scaled"; lxa_model_shape gives the rows as its objects. */
LXA_EXPORT int32_t lxa_accumulator_fit(const LxaAccumulator* accumulator,
                                       const LxaOptions* options,
                                       const char* const* variableNames,
                                       const char* const* responseNames, LxaModel** model,
                                       LxaError* error);

/* ---- orthogonal PLS (OPLS) ------------------------------------------------------------ */

/* LXA_KIND_OPLS fits one response with one predictive component and K orthogonal ones; the
 * component count is 1 + K (lxa_options_set_components; 0 as many as the data and plan support,
 * up to the cap). LXA_KIND_OPLSDA is the same over the 0/1 response of two classes (class labels
 * as for PLS-DA; lxa_predict_classes and the classification tables as PLS-DA's). The model's
 * components are in the order a row loses them: orthogonal 1..K (Y loading 0), then the
 * predictive one; "scores", "loadings", "weights" and lxa_predict's scores follow that order,
 * so T2, Q and the prediction remove the orthogonal parts with the stored weights and loadings.
 * An OPLS model is used with all its components (lxa_model_use_components refuses a smaller
 * count). Validation: any plan; the model of 1 + k components predicts what PLS of k + 1
 * components predicts, so the validated values, Q2 and RMSECV after 1 + k components are the
 * PLS fold path's. Tables besides PLS1's (column keys in brackets):
 *   "predictive_scores", "predictive_loadings", "predictive_weights" (pred_1),
 *   "orthogonal_scores", "orthogonal_loadings", "orthogonal_weights" (orth_1, ...),
 *   "s_plot": per variable the covariance of the predictive score with the variable as the
 *     model reads it (scaled X) and their correlation (covariance, correlation),
 *   "vip_opls": sqrt(m) |w_j| of the predictive weights and the VIP of the orthogonal weights,
 *     each component weighted by the X sum of squares it explains (vip_pred, vip_orth),
 *   "opls_summary": per k = 0..K orthogonal components (rows "1+k"), R2X predictive, R2X
 *     orthogonal, R2X, R2Y, Q2 and the validation error, as fractions (r2x_pred, r2x_orth, r2x,
 *     r2y, q2, rmsev; Q2 and rmsev NaN without validation),
 *   "opls_recommended" (validated models): the fewest k after which a further orthogonal
 *     component raises Q2 by less than 0.01, and its Q2 (orthogonal, q2),
 *   "selectivity_ratio": per variable, X (scaled) projected on the normalised regression
 *     vector: explained over residual sum of squares (sr),
 *   "t2_contributions", "q_contributions" (when asked for, as for every kind: see
 *     lxa_predict_contributions): per calibration object and variable, x_ij sum_a t_ia r_aj /
 *     s_a^2 (R = W(P'W)^-1) and the squared residual e_ij^2; each row sums to the object's T2
 *     and Q (x_1, ...).
 * Refused: several responses, a constant response, more orthogonal components than the data
 * support, OPLS-DA labels of other than two classes, missing-value handling. Documents are of
 * kind "opls" or "oplsda" (with "orthogonalComponents"); a reader that does not know the kind
 * refuses the document as of an unknown kind. */

/* ---- coefficient uncertainty (jack-knife) ---------------------------------------------- */

/* The jack-knife of the cross-validation fold models (PLS1, PLS2, PLS-DA, OPLS, OPLS-DA): with
 * g folds (the plan's non-empty ones) and v_f an entry of fold f's model,
 *   se = sqrt((g - 1) / g * sum_f (v_f - c)^2),  t = v / se,  p = 2 P(T > |t|),
 * c the full model's value v (centring "model", the default) or the mean of the v_f ("mean"),
 * T Student's t with g - 1 degrees of freedom (se 0: t NaN for v = 0, infinite otherwise, p 0).
 * centring "none", "" or NULL switches it off (the default). Asked of another kind or under a
 * plan that is not cross-validation ("none", "test"), lxa_fit and lxa_options_check refuse it
 * (LXA_ERROR_ARGUMENT, argument "jackknife"). Tables:
 *   "coefficient_uncertainty": per X variable and response, the regression coefficient in
 *     original units (the rows of "coefficients" below the intercept; the intercept is not
 *     tested), its standard error, t and p (coef_1, se_1, t_1, p_1, coef_2, ...); it follows
 *     the count in use as "coefficients" does, each fold's coefficients over the same count,
 *   "loading_uncertainty", "weight_uncertainty": the standard error of each entry of
 *     "loadings" and "weights" over every fitted component (se_1, ...: the 1-based component),
 *     each fold's component first turned to the calibration's by the sign of the inner product
 *     of their loadings (as "validation_scores"). Fold coefficients, loadings and weights are
 *     on each fold's own scale and preprocessing (fitted on its training rows). OPLS: the
 *     coefficients of the fold models of the PLS fold path (they predict what OPLS predicts),
 *     the loadings and weights of OPLS refitted on each fold's training rows, in the model's
 *     component order.
 * A note "jackknife_unequal_folds" when the folds are not all of one size. */
LXA_EXPORT int32_t lxa_options_set_jackknife(LxaOptions* options, const char* centring,
                                             LxaError* error);

/* ---- classification (PLS-DA) -------------------------------------------------------- */

/* A PLS-DA model (kind LXA_KIND_PLSDA) is fitted to X and one class label per object. The
 * classes are the labels' distinct values in ascending order (integers by value, texts byte by
 * byte: UTF-8 code point order), so the row order of the data does not change them. The
 * responses are one 0/1 column per class (1 where the object is of the class), fitted by PLS2;
 * for two classes one column only, the first class's, fitted by PLS1: with centred responses
 * the second column would be 1 minus the first and adds nothing, and PLS1 needs no inner
 * iteration; the second class's value is 1 minus the first's. Responses given with
 * lxa_data_set_y are not used. Every preprocessing step and validation plan applies; with the
 * "test" plan the test set (lxa_data_set_test, y NULL) needs its objects' classes too.
 * An object goes to the class with the largest value (the first on ties).
 *
 * The "stratified:K:SEED" plan takes the objects in the order of the random plan's permutation
 * (Fisher-Yates driven by SplitMix64 from SEED), stably sorted by class, and deals them to the
 * folds in turn (the r-th to fold r mod K): each class has floor(n_c / K) or one more objects in
 * every fold, and the fold sizes differ by at most one.
 *
 * lxa_model_shape reports LXA_KIND_PLSDA and, as responses, the number of 0/1 columns; the
 * regression tables and figures of those columns stay available under their usual names
 * (responses named after their classes). Tables of a fitted PLS-DA model besides them:
 * "class_values" (objects x classes, the fitted values at the model's component count),
 * "class_assigned" (objects x components: the 1-based class assigned after each component
 * count), "classification" (components x figures: accuracy, BER, then per class sensitivity,
 * specificity and precision), "class_sizes" (classes x 1: the training objects of each class),
 * "class_ids" (objects x 1: the 1-based class of each training object), and with validation
 * "validation_class_values",
 * "validation_class_assigned", "validation_classification".
 *
 * The recommended component count (lxa_model_recommended, figure "ber_cv" or "ber_test") is
 * the fewest components a whose validation balanced error rate is within one standard error of
 * the smallest: BER(a) - SE(a) <= min BER, SE(a) = sqrt(sum_c e_c (1 - e_c) / n_c) / C over
 * the C actual classes present (e_c the error rate of class c after a components, n_c its
 * objects). The standard error is that of the count considered: at the smallest rate it is
 * zero whenever that count misclassifies nothing.
 *
 * The model document of a PLS-DA model is that of its PLS model (kind "pls1" or "pls2", version
 * 2) with "classes" (names in order), "classLabels" ("text" or "integer") and, for integers,
 * "classValues": a reader that knows no classes loads it as that regression.
 *
 * Bad input, each a result code and a message naming the class or object: labels missing or of
 * the wrong count, an empty label, one class only, as many classes as objects, a class of one
 * object under cross-validation (its fold's training rows would lack it), a fold whose training
 * rows hold one class only. A fold whose training rows lack a class is allowed (contiguous
 * folds on sorted data) and noted (lxa_model_class_note). */

/* Class labels, one per object of X: integers, or non-empty UTF-8 texts (copied). Given for any
 * kind, they also give the "stratified:K:SEED" plan its classes. */
LXA_EXPORT int32_t lxa_data_set_classes_int(LxaData* data, const int64_t* labels, int32_t rows,
                                            LxaError* error);
LXA_EXPORT int32_t lxa_data_set_classes_text(LxaData* data, const char* const* labels,
                                             int32_t rows, LxaError* error);
/* The classes of the test set's objects. Classes the model does not know are allowed: their
 * objects count as errors (never assigned their own class) and a note says so. An integer
 * label matches the class of the same decimal text. */
LXA_EXPORT int32_t lxa_data_set_test_classes_int(LxaData* data, const int64_t* labels,
                                                 int32_t rows, LxaError* error);
LXA_EXPORT int32_t lxa_data_set_test_classes_text(LxaData* data, const char* const* labels,
                                                  int32_t rows, LxaError* error);

/* The number of the model's classes and of the test set's classes it does not know.
 * LXA_ERROR_STATE for a model that is not PLS-DA. */
LXA_EXPORT int32_t lxa_model_class_count(const LxaModel* model, int32_t* classes,
                                         int32_t* unknownTestClasses, LxaError* error);
/* The name of class index: 0 .. classes-1 the model's, classes .. classes+unknown-1 the test
 * set's unknown ones (in their order of appearance). */
LXA_EXPORT int32_t lxa_model_class_name(const LxaModel* model, int32_t index, const char** name,
                                        LxaError* error);
/* *integers 1 when the model's labels were integers (then *value, if not NULL, receives the
 * value of class index), 0 for text labels. */
LXA_EXPORT int32_t lxa_model_class_value(const LxaModel* model, int32_t index, int32_t* integers,
                                         int64_t* value, LxaError* error);

/* The confusion matrix after a components (1..components), of the calibration (validation 0)
 * or the validation (1): rows the actual classes (the model's, then the test set's unknown
 * ones), columns the assigned classes (the model's). *rows and *cols receive the shape; counts
 * (may be NULL) receives rows x cols counts row-major. */
LXA_EXPORT int32_t lxa_model_confusion(const LxaModel* model, int32_t a, int32_t validation,
                                       int32_t* counts, int32_t* rows, int32_t* cols,
                                       LxaError* error);
/* A classification figure after a components, for class c where it is per class (0-based model
 * class; ignored otherwise): "sensitivity" TP/(TP+FN), "specificity" TN/(TN+FP), "precision"
 * TP/(TP+FP), "accuracy" (share of objects assigned their own class), "ber" (balanced error
 * rate: the mean over the actual classes present of 1 - sensitivity, unknown classes counting
 * with 1), "ber_error" (its standard error, as above); the validation's with the prefix "val_"
 * ("val_ber", ...). Not-a-number where a denominator is 0. LXA_ERROR_STATE for "val_" figures of
 * a model without validation. */
LXA_EXPORT int32_t lxa_model_class_figure(const LxaModel* model, const char* figure, int32_t a,
                                          int32_t c, double* value, LxaError* error);
/* Notes a host should show: folds whose training rows lack a class, unknown test classes. */
LXA_EXPORT int32_t lxa_model_class_note_count(const LxaModel* model, int32_t* count);
LXA_EXPORT int32_t lxa_model_class_note(const LxaModel* model, int32_t index, const char** note,
                                        LxaError* error);

/* New objects through a PLS-DA model (a fitted or loaded one): assigned (rows values, the
 * 0-based class with the largest value), values (rows x classes row-major, per-class values:
 * predicted 0/1 responses, not probabilities: they may fall outside [0, 1]), t2, q and flags as
 * lxa_predict gives them. An object with a flag lies outside the model: it is still given the
 * class of its largest value, and hosts show it as outside rather than as of that class. Each
 * output may be NULL. Reads the model only. */
LXA_EXPORT int32_t lxa_predict_classes(const LxaModel* model, const double* x, int32_t rows,
                                       int32_t cols, int64_t rowStride, int64_t colStride,
                                       int32_t* assigned, double* values, double* t2, double* q,
                                       int32_t* flags, LxaError* error);

/* ---- class models (SIMCA) -------------------------------------------------------------- */

/* A class model (kind LXA_KIND_SIMCA) is fitted to X and one class label per object
 * (lxa_data_set_classes_*): one PCA model per modelled class (every class, or the target class
 * only) on its members, each with the options' preprocessing and scaling and its own component
 * count (lxa_options_set_class_components; the options' count for the others). For an object
 * and a class: h the score distance (T2 on the class's model) over its scale h0, q the
 * orthogonal distance (Q) over q0, and f = Nh h/h0 + Nq q/q0. Nh, h0 (and Nq, q0) from the
 * members' distances u: moments: u0 = mean, N = round(2 (u0/sd)^2); robust: M median, S
 * inter-quartile range, N = round(exp((1.380948 ln(2.68631 M/S))^1.185785)) (1 when
 * S/M > 2.685592117), u0 = N/2 (M/chi2_0.5(N) + S/(chi2_0.75(N) - chi2_0.25(N))); N in 1..250.
 * Acceptance limit chi2_{1-alpha}(Nh+Nq); outlier limit chi2_{(1-gamma)^(1/I)}(Nh+Nq), I the
 * class's members.
 * LXA_CLASS_JM: the T2 limit A(I-1)/(I-A) F_p(A, I-A) and the Jackson-Mudholkar Q limit from the
 * traces of the class's residual covariance, each at p = 1-alpha (acceptance) and
 * p = (1-gamma)^(1/I) (outliers); f = max(T2/T2_acc, Q/Q_acc), accepted when f <= 1 (the
 * "acceptance" column is 1, "outlier" NaN); a member past that is an outlier when T2 or Q is
 * past its outlier limit, else an extreme; h0, q0, Nh, Nq are the moments estimate (scales of
 * the distances and the acceptance plot only).
 * Validation: none, a test set with its labels (a test class the training never saw: aliens of
 * every class, noted), or any cross-validation plan over all objects: a member's distances and
 * decision come from its class's model fitted on the class's members outside its fold (with that
 * model's scales, degrees of freedom and limits); non-members never train a class, so theirs are
 * the calibration's. Each class needs at least components + 2 members (outside every fold).
 * lxa_predict_classes: values the full distances f (rows x classes), assigned the class with the
 * smallest f over its acceptance limit (the object may be accepted by none or several; compare
 * values with the "acceptance" column of class_limits); T2, Q and flags of that class's model.
 * Tables (prefix test_ for the test set, validation_ for cross-validation):
 *   class_limits (rows the classes): components, members, h0, q0, nh, nq, acceptance, outlier
 *   class_t2q_limits (rows the classes): t2_limit, q_limit, t2_outlier, q_outlier (the T2 and
 *     Q limits at 1-alpha and (1-gamma)^(1/I), worked out at every estimate)
 *   class_distances: h_1, q_1, f_1, h_2, ... (h/h0, q/q0, f per modelled class)
 *   class_decisions: class_1, ... 1 accepted, 0 rejected
 *   class_status: class_1, ... of members only: 0 regular, 1 extreme, 2 outlier (NaN: not one)
 *   class_acceptance (rows the classes): members, accepted, sensitivity, aliens, rejected,
 *     specificity
 *   class_confusion (rows the actual classes: the training classes, then labels the training
 *     never saw): class_1, ... the objects each modelled class accepts, none (accepted by no
 *     class), several (by two or more), objects
 *   class_acceptance_plot: log_h_1, log_q_1, ... log(1 + h/h0), log(1 + q/q0) per class
 *   class_extremes (no prefix; moments and robust only; rows e = 1 .. I-1, NaN past a class's
 *     I-1): expected_1, observed_1, low_1, high_1, ... the training members' extremes plot: e
 *     the expected count at alpha = e/I, the members with f > chi2_{1-alpha}(Nh+Nq), and the
 *     2.5 % and 97.5 % quantiles of binomial(I, alpha) (the 95 % tolerance band)
 *   class_limit_curves (no prefix; 101 points): acceptance_x_1, acceptance_y_1, outlier_x_1,
 *     outlier_y_1, ... each limit's boundary in the acceptance plot's coordinates (the line
 *     Nh h/h0 + Nq q/q0 = limit; for LXA_CLASS_JM the rectangle T2 <= T2 limit, Q <= Q limit)
 * The model's PCA part (lxa_predict, the loadings) is the first modelled class's model. */
#define LXA_CLASS_MOMENTS 0
#define LXA_CLASS_ROBUST 1
#define LXA_CLASS_JM 2
/* target NULL or "": every class; alpha, gamma in (0, 1) (defaults 0.05 and 0.01); estimate one
 * of LXA_CLASS_*. */
LXA_EXPORT int32_t lxa_options_set_class_model(LxaOptions* options, const char* target,
                                               double alpha, double gamma, int32_t estimate,
                                               LxaError* error);
/* Component counts of named classes (count names and counts; count 0 clears them); the other
 * classes take the options' count. Each count 1 or more, each name once; at fit a name that is
 * no training class is an error, one of a class that is not modelled (not the target) is
 * passed over. */
LXA_EXPORT int32_t lxa_options_set_class_components(LxaOptions* options, int32_t count,
                                                    const char* const* classes,
                                                    const int32_t* components, LxaError* error);

#ifdef __cplusplus
}
#endif

#endif /* LATENTIX_ANALYSIS_H */
