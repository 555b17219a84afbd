// The C boundary: handles, argument checks, and the one place where failures (lxa::Failure,
// std::bad_alloc, anything else) become result codes and messages. Nothing thrown inside the
// library passes this file.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <unistd.h>

#include "analysis/analysis_model.h"
#include "analysis/failure.h"
#include "analysis/json_value.h"
#include "analysis/names.h"
#include "analysis/preprocessing.h"
#include "latentix/analysis.h"

#include "analysis/c_boundary.h"
#include "analysis/solvers/fit_projection.h"
#include "analysis/figures.h"
#include "analysis/keys.h"
#include "analysis/gaps.h"
#include "analysis/kinds.h"
#include "analysis/plsda.h"

namespace {

using lxa_boundary::CheckArray;
using lxa_boundary::Guard;
using lxa_boundary::MakeView;
using lxa_boundary::NewObjects;
using lxa_boundary::NotNull;
using lxa::Fail;
using lxa::Failure;

// Null checks come first, so the callers below need none of their own for the model or the table
// name. It returns a reference, not a copy, because the label functions hand out pointers to the
// strings inside the table. An absent table is a state error rather than an argument error: which
// tables exist depends on the model, as a PCA model loaded from a document gets no "weights".
const lxa::Table& FindTable(const LxaModel* model, const char* name) {
    NotNull(model, "model");
    NotNull(name, "table");
    const lxa::Table* t = model->model.FindTable(name);
    if (!t) Fail(LXA_ERROR_STATE, std::string("the model holds no table \"") + name + "\"", "table");
    return *t;
}

// Counts from 1: the prefix "LV" and a count of 3 give LV1, LV2, LV3, and an empty prefix gives
// plain numbers.
std::vector<std::string> Numbered(const char* prefix, int count) {
    std::vector<std::string> names;
    // A negative count converted to size_t would be an enormous reservation and throw, so it is
    // clamped to zero; the loop then adds nothing.
    names.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}

// True when the names were given (false: numbered here, so distinct by construction).
bool CheckNames(std::vector<std::string>& names, int count, const char* prefix, const char* what) {
    // An empty list stands for "not given", so a list set with a count of zero is numbered as
    // well. The names are written into the caller's vector, which is why PrepareData passes its
    // own copy.
    if (names.empty()) {
        names = Numbered(prefix, count);
        return false;
    }
    // A list that was given must match the table exactly; it is neither padded nor cut, since the
    // names are matched to rows or columns by position alone.
    if (static_cast<int>(names.size()) != count)
        Fail(LXA_ERROR_ARGUMENT,
             std::string(what) + ": " + std::to_string(names.size()) + " names for " +
                 std::to_string(count) + " entries", "names");
    return true;
}

// Variables and responses are found by name (a saved model's columns in a new table), so no
// two may share one.
void CheckDistinct(const std::vector<std::string>& names, const char* what) {
    // The flag carries the answer, not the returned string: lxa_data_set_names accepts empty
    // names, so the repeated name may itself be empty.
    bool repeated = false;
    const std::string name = lxa::FirstRepeated(names, &repeated);
    if (repeated)
        Fail(LXA_ERROR_ARGUMENT, std::string(what) + ": " + lxa::Excerpt(name) +
                                     " is given twice; every column needs a name of its own",
             "names");
}

// Column statistics of a fitted model are finite: a mean or deviation that overflowed (values
// near the top of the double range) would leave the column out of the model unseen and save
// as a document no reader can use.
void CheckColumnStatistics(const lxa::Model& m) {
    // Stops at the first value that is not finite. The error carries the zero-based column and a
    // row of -1, as no single row is to blame; the message uses the name, or the number counted
    // from 1 when there is none. Without names, j = 2 reads "X variable 3" and reports column 2.
    const auto check = [](const std::vector<double>& v, const std::vector<std::string>& names,
                          const char* what, const char* argument) {
        for (std::size_t j = 0; j < v.size(); ++j)
            if (!std::isfinite(v[j]))
                Fail(LXA_ERROR_DATA,
                     std::string(what) + " " +
                         (j < names.size() ? lxa::Excerpt(names[j]) : std::to_string(j + 1)) +
                         ": the values are too large for the arithmetic (the column's mean or "
                         "standard deviation overflows)",
                     argument, -1, static_cast<int>(j));
    };
    check(m.xMean, m.variableNames, "X variable", "x");
    check(m.xStd, m.variableNames, "X variable", "x");
    check(m.yMean, m.responseNames, "response", "y");
    check(m.yStd, m.responseNames, "response", "y");
}

// Tables a loaded model can give: those of its document (the component labels only for the
// tables that have components).
void DocumentTables(lxa::Model& m) {
    // The model keeps one component per row, while the tables show one variable or response per
    // row and one component per column. A 3 by 100 matrix of loadings becomes 100 by 3, which is
    // what the label lists passed beside it expect.
    const auto transposed = [](const lxa::Matrix& cm) {
        lxa::Matrix t(cm.cols, cm.rows);
        for (int a = 0; a < cm.rows; ++a)
            for (int i = 0; i < cm.cols; ++i) t.at(i, a) = cm.at(a, i);
        return t;
    };
    // The order in which the tables are pushed is the order in which lxa_model_table_name lists
    // them. A model without diagnostics holds no loadings, so these tables are left out and asking
    // for one gives the state error of FindTable.
    if (m.diagnostics) {
        const auto comps = Numbered(m.kind == lxa::kPca ? "PC" : "LV", m.components);
        m.tables.push_back({"loadings", "variable", m.variableNames, comps, transposed(m.p)});
        if (m.kind != lxa::kPca) {
            m.tables.push_back({"weights", "variable", m.variableNames, comps, transposed(m.w)});
            m.tables.push_back({"y_loadings", "response", m.responseNames, comps, transposed(m.q)});
        }
    }
    if (m.kind != lxa::kPca) {
        m.tables.push_back({"coefficients_scaled", "variable", m.variableNames, m.responseNames,
                            m.coefficientsScaled});
        // The intercept label goes first, so this table has one row more than there are variables:
        // 4 variables make 5 labels. The labels have to line up with the rows that
        // OriginalCoefficients returns.
        std::vector<std::string> withIntercept{"(intercept)"};
        withIntercept.insert(withIntercept.end(), m.variableNames.begin(), m.variableNames.end());
        // These coefficients are worked out again on loading, from the scaled ones and the column
        // means, deviations and centring and scaling flags, so the two coefficient tables cannot
        // drift apart.
        m.tables.push_back({"coefficients", "variable", withIntercept, m.responseNames,
                            lxa::OriginalCoefficients(m.coefficientsScaled, m.centerX, m.scaleX,
                                                      m.centerY, m.scaleY, m.xMean, m.xStd,
                                                      m.yMean, m.yStd)});
    }
}

// Decides in lxa_model_figure both whether the response index is checked and how the stored vector
// is indexed. A new figure stored once per response has to be listed here, or it would be read as
// if it held one value per component.
bool PerResponse(const std::string& f) {
    return f == "rmsec" || f == "r2" || f == "rmsev" || f == "q2" || f == "bias" || f == "sep" ||
           f == "rpd";
}

// Tells a misspelt figure, which is an error, from a known figure that the model does not hold,
// which lxa_model_figure answers with NaN. Only figures with one value per component are listed
// here; the others come in through PerResponse.
bool KnownFigure(const std::string& f) {
    static const char* names[] = {"x_explained", "x_cumulative", "x_val_explained",
                                  "x_val_cumulative", "y_explained", "y_cumulative",
                                  "y_val_explained", "y_val_cumulative", "eigenvalue"};
    for (const char* n : names)
        if (f == n) return true;
    return PerResponse(f);
}

}  // namespace

namespace lxa_boundary {

// Turns the two handles into the input of one fit. All changes go to a copy of the data
// description, so the caller's handle keeps what was set on it and can serve again with other
// options.
lxa::Data PrepareData(const LxaOptions* options, const LxaData* data) {
    NotNull(options, "options");
    NotNull(data, "data");
    if (!data->data.x.data) Fail(LXA_ERROR_ARGUMENT, "no X: call lxa_data_set_x first", "x");
    lxa::Data d = data->data;
    const lxa::Options& o = options->options;
    // Object names get an empty prefix, so unnamed rows are called "1", "2" and so on. The result
    // is ignored because rows may share a name; only variable and response names are tested for
    // repeats.
    CheckNames(d.objectNames, d.x.rows, "", "object names");
    const bool variablesGiven = CheckNames(d.variableNames, d.x.cols, "X", "variable names");
    // For PCA and PLS-DA the response names are not counted against the columns of Y and none are
    // made up. Names that were given are still checked for repeats below, which is why the flag
    // starts from whether the list is empty.
    bool responsesGiven = !d.responseNames.empty();
    if (o.kind != lxa::kPca && o.kind != lxa::kPlsda && d.hasY)
        responsesGiven = CheckNames(d.responseNames, d.y.cols, "Y", "response names");
    if (d.hasTest) CheckNames(d.testObjectNames, d.testX.rows, "", "test object names");
    // Numbered names differ by construction, so the search for repeats is run only on lists that
    // came from the caller.
    if (variablesGiven) CheckDistinct(d.variableNames, "variable names");
    if (responsesGiven) CheckDistinct(d.responseNames, "response names");
    // A test set stays only if the plan cross-validates or is the test plan. Under other plans it
    // is switched off, in the copy alone, so a later fit from the same handle with a test plan
    // still finds it.
    if (!o.plan.crossValidation() && o.plan.kind != lxa::Plan::kTest) d.hasTest = false;
    if (d.classes.set) d.strata = lxa::ClassIds(d.classes, nullptr, nullptr);
    return d;
}

}  // namespace lxa_boundary

extern "C" {

// This makes the very handle that Guard reports into, so it answers with a bare code. The nothrow
// form of new gives null when memory runs out, and the code is read off that pointer.
int32_t lxa_error_create(LxaError** error) {
    if (!error) return LXA_ERROR_ARGUMENT;
    *error = new (std::nothrow) LxaError;
    return *error ? LXA_OK : LXA_ERROR_MEMORY;
}
// Deleting a null pointer does nothing, so this and the other free functions for handles accept
// null.
void lxa_error_free(LxaError* error) { delete error; }
int32_t lxa_error_code(const LxaError* error) { return error ? error->code : LXA_OK; }
// A null handle reads as an empty string, so the result can be printed without a test. Otherwise
// the text belongs to the error object and must not be freed by the caller.
const char* lxa_error_message(const LxaError* error) { return error ? error->message.c_str() : ""; }
const char* lxa_error_argument(const LxaError* error) { return error ? error->argument.c_str() : ""; }
// Rows and columns are reported from 0, with -1 for none, while the messages count from 1.
int32_t lxa_error_row(const LxaError* error) { return error ? error->row : -1; }
int32_t lxa_error_column(const LxaError* error) { return error ? error->column : -1; }

// The strings are literals, so they need no freeing and outlive every handle. A code outside the
// list gives "unknown" rather than null.
const char* lxa_code_name(int32_t code) {
    switch (code) {
        case LXA_OK: return "ok";
        case LXA_ERROR_ARGUMENT: return "argument";
        case LXA_ERROR_DATA: return "data";
        case LXA_ERROR_MODEL: return "model";
        case LXA_ERROR_MEMORY: return "memory";
        case LXA_ERROR_DOCUMENT: return "document";
        case LXA_ERROR_IO: return "io";
        case LXA_ERROR_STATE: return "state";
        case LXA_ERROR_INTERNAL: return "internal";
        case LXA_ERROR_CANCELLED: return "cancelled";
        default: return "unknown";
    }
}
const char* lxa_version(void) { return LATENTIX_ANALYSIS_VERSION; }

int32_t lxa_options_create(LxaOptions** options, LxaError* error) {
    return Guard(error, [&] {
        // The out pointer is checked, then cleared, and only then filled. If the allocation
        // throws, the caller is left with null and not with a stale pointer that might later be
        // freed.
        NotNull(options, "options");
        *options = nullptr;
        *options = new LxaOptions;
    });
}
void lxa_options_free(LxaOptions* options) { delete options; }

int32_t lxa_options_set_kind(LxaOptions* options, int32_t kind, LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        options->options.kind = lxa::KindOf(kind).value;
    });
}

int32_t lxa_options_set_components(LxaOptions* options, int32_t components, LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        if (components < 0)
            Fail(LXA_ERROR_ARGUMENT, "components must be at least 1, or 0 for as many as the data support (got " +
                                         std::to_string(components) + ")",
                 "components");
        options->options.components = components;
    });
}

int32_t lxa_options_set_component_cap(LxaOptions* options, int32_t cap, LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        // Zero is refused here, unlike in lxa_options_set_components, where it asks for as many
        // components as the data support.
        if (cap < 1) Fail(LXA_ERROR_ARGUMENT, "the component cap must be at least 1 (got " + std::to_string(cap) + ")", "cap");
        options->options.componentCap = cap;
    });
}

int32_t lxa_options_set_scaling(LxaOptions* options, int32_t centerX, int32_t scaleX,
                                int32_t centerY, int32_t scaleY, LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        // All four flags are checked before the first is stored, so a bad scaleY leaves the
        // options as they were. The names array serves both the message and the argument reported
        // with it.
        const int32_t v[] = {centerX, scaleX, centerY, scaleY};
        const char* names[] = {"centerX", "scaleX", "centerY", "scaleY"};
        for (int i = 0; i < 4; ++i)
            if (v[i] != 0 && v[i] != 1)
                Fail(LXA_ERROR_ARGUMENT, std::string(names[i]) + " must be 0 or 1", names[i]);
        options->options.centerX = centerX;
        options->options.scaleX = scaleX;
        // The flag and the scaling mode describe the same choice and are kept in step, here and in
        // lxa_options_set_column_scaling. The later call wins: a scaleX of 1 sets automatic
        // scaling even if another mode had been chosen by name.
        options->options.xScaling = scaleX ? lxa::kScaleAuto : lxa::kScaleNone;
        options->options.centerY = centerY;
        options->options.scaleY = scaleY;
        options->options.yScaling = scaleY ? lxa::kScaleAuto : lxa::kScaleNone;
    });
}

int32_t lxa_options_set_column_scaling(LxaOptions* options, const char* x, const char* y,
                                       LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        // A null text keeps the mode already set for that side. Both texts are parsed before
        // anything is stored, so an error in y does not leave x half changed.
        const int xs = x ? lxa::ParseColumnScaling(x, "x") : options->options.xScaling;
        const int ys = y ? lxa::ParseColumnScaling(y, "y") : options->options.yScaling;
        options->options.xScaling = xs;
        // The flag is derived from the mode, never set on its own, so that code looking at either
        // of them sees the same decision.
        options->options.scaleX = xs != lxa::kScaleNone;
        options->options.yScaling = ys;
        options->options.scaleY = ys != lxa::kScaleNone;
    });
}

int32_t lxa_options_set_response_transform(LxaOptions* options, const char* transform,
                                           LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        // Null is handed to the parser as empty text, here and in the setters for preprocessing,
        // validation and projection, so the parser alone decides what no text means.
        options->options.yTransform =
            lxa::ParseResponseTransform(transform ? transform : "", "transform");
    });
}

int32_t lxa_options_set_preprocessing(LxaOptions* options, const char* steps, LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        // The assignment happens only once the whole text has been parsed; a failure leaves the
        // earlier steps in force. The steps are not yet tied to any variables: lxa_fit does that
        // on its own copy.
        options->options.steps = lxa::ParseSteps(steps ? steps : "");
    });
}

int32_t lxa_options_set_validation(LxaOptions* options, const char* plan, LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        options->options.plan = lxa::ParsePlan(plan ? plan : "");
    });
}

int32_t lxa_options_set_threads(LxaOptions* options, int32_t threads, LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        if (threads < 0) Fail(LXA_ERROR_ARGUMENT, "threads must be 0 or more", "threads");
        options->options.threads = threads;
    });
}

int32_t lxa_options_set_method(LxaOptions* options, const char* method, LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        NotNull(method, "method");
        // A negative value marks a name that is not known. Null is refused outright here, where
        // most of the text setters read it as empty.
        const int value = lxa::solvers::MethodValue(method);
        if (value < 0)
            Fail(LXA_ERROR_ARGUMENT, std::string("unknown method \"") + method +
                     "\" (auto, nipals, gram, svd, krylov or kernel)", "method");
        options->options.method = value;
    });
}

// Has no error handle because it only stores two pointers and cannot throw. The user pointer is
// not owned by the options, so whatever it points to must last as long as fits run with them. A
// null callback is stored as it is and replaces an earlier one.
int32_t lxa_options_set_progress(LxaOptions* options, LxaProgress callback, void* user) {
    if (!options) return LXA_ERROR_ARGUMENT;
    options->options.progress = callback;
    options->options.progressUser = user;
    return LXA_OK;
}

int32_t lxa_options_set_missing(LxaOptions* options, const char* handling, LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        // Null and empty text both select refusal, so a caller can go back to it without knowing
        // its name.
        const std::string h = handling ? handling : "";
        if (h == "nipals")
            options->options.missing = 1;
        else if (h == "refuse" || h.empty())
            options->options.missing = 0;
        else
            Fail(LXA_ERROR_ARGUMENT, "missing-value handling \"" + h + "\" is not one of nipals, refuse", "missing");
    });
}

int32_t lxa_options_set_missing_projection(LxaOptions* options, const char* projection,
                                           LxaError* error) {
    return Guard(error, [&] {
        NotNull(options, "options");
        options->options.projection = lxa::ParseProjection(projection ? projection : "");
    });
}

int32_t lxa_model_set_missing_projection(LxaModel* model, const char* projection, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        // Parsing comes first, so an unknown projection leaves the model untouched. The next line
        // belongs with it: choosing a projection also turns on the handling of missing values,
        // even in a model fitted with refusal.
        model->model.projection = lxa::ParseProjection(projection ? projection : "");
        model->model.missing = 1;
    });
}

int32_t lxa_data_create(LxaData** data, LxaError* error) {
    return Guard(error, [&] {
        NotNull(data, "data");
        *data = nullptr;
        *data = new LxaData;
    });
}
void lxa_data_free(LxaData* data) { delete data; }

int32_t lxa_data_set_x(LxaData* data, const double* x, int32_t rows, int32_t cols,
                       int64_t rowStride, int64_t colStride, LxaError* error) {
    return Guard(error, [&] {
        NotNull(data, "data");
        // The array is checked before the view is replaced, so a failed call keeps the earlier X.
        // The row count is not compared with Y here, since the two may be set in either order.
        CheckArray(x, rows, cols, rowStride, colStride, "x");
        data->data.x = MakeView(x, rows, cols, rowStride, colStride);
    });
}

int32_t lxa_data_set_y(LxaData* data, const double* y, int32_t rows, int32_t cols,
                       int64_t rowStride, int64_t colStride, LxaError* error) {
    return Guard(error, [&] {
        NotNull(data, "data");
        CheckArray(y, rows, cols, rowStride, colStride, "y");
        data->data.y = MakeView(y, rows, cols, rowStride, colStride);
        data->data.hasY = true;
    });
}

int32_t lxa_data_set_test(LxaData* data, const double* x, int32_t rows, int32_t cols,
                          int64_t rowStride, int64_t colStride, const double* y, int32_t yCols,
                          int64_t yRowStride, int64_t yColStride, LxaError* error) {
    return Guard(error, [&] {
        NotNull(data, "data");
        CheckArray(x, rows, cols, rowStride, colStride, "test x");
        // Test responses take no row count of their own: they share that of the test X. Both
        // arrays are checked before anything is stored, so a bad y does not leave a new X paired
        // with old responses.
        if (y) CheckArray(y, rows, yCols, yRowStride, yColStride, "test y");
        data->data.testX = MakeView(x, rows, cols, rowStride, colStride);
        data->data.hasTest = true;
        // Set on every call, so a second test set without responses drops those of the first. The
        // old view may remain in testY; this flag is what says whether it counts.
        data->data.hasTestY = y != nullptr;
        if (y) data->data.testY = MakeView(y, rows, yCols, yRowStride, yColStride);
    });
}

int32_t lxa_data_set_groups_int(LxaData* data, const int64_t* labels, int32_t rows, LxaError* error) {
    return Guard(error, [&] {
        NotNull(data, "data");
        NotNull(labels, "labels");
        if (rows < 1) Fail(LXA_ERROR_ARGUMENT, "rows must be at least 1", "rows");
        // Group labels become ids in order of first appearance: 7, 3, 7, 9 gives 0, 1, 0, 2. The
        // id of a label is its position in this list.
        std::vector<int64_t> seen;
        std::vector<int> ids(static_cast<std::size_t>(rows));
        for (int32_t i = 0; i < rows; ++i) {
            std::size_t g = 0;
            while (g < seen.size() && seen[g] != labels[i]) ++g;
            // Reaching the end of the list means the label is new; it is appended at position g,
            // which is therefore already the right id.
            if (g == seen.size()) seen.push_back(labels[i]);
            ids[i] = static_cast<int>(g);
        }
        data->data.groups = std::move(ids);
        data->data.hasGroups = true;
    });
}

int32_t lxa_data_set_groups_text(LxaData* data, const char* const* labels, int32_t rows,
                                 LxaError* error) {
    return Guard(error, [&] {
        NotNull(data, "data");
        NotNull(labels, "labels");
        if (rows < 1) Fail(LXA_ERROR_ARGUMENT, "rows must be at least 1", "rows");
        // Numbers groups as lxa_data_set_groups_int does. The labels are held as strings so that
        // they are compared by content: two different pointers to the same text fall into one
        // group.
        std::vector<std::string> seen;
        std::vector<int> ids(static_cast<std::size_t>(rows));
        for (int32_t i = 0; i < rows; ++i) {
            // The null test must come before the test for an empty label, which reads through the
            // pointer. The third label is named as number 3 in the message and reported as row 2.
            if (!labels[i]) Fail(LXA_ERROR_ARGUMENT, "group label " + std::to_string(i + 1) + " is a null pointer", "labels", i);
            if (!*labels[i]) Fail(LXA_ERROR_ARGUMENT, "group label " + std::to_string(i + 1) + " is empty", "labels", i);
            std::size_t g = 0;
            while (g < seen.size() && seen[g] != labels[i]) ++g;
            if (g == seen.size()) seen.push_back(labels[i]);
            ids[i] = static_cast<int>(g);
        }
        data->data.groups = std::move(ids);
        data->data.hasGroups = true;
    });
}

int32_t lxa_data_set_names(LxaData* data, int32_t which, const char* const* names, int32_t count,
                           LxaError* error) {
    return Guard(error, [&] {
        NotNull(data, "data");
        NotNull(names, "names");
        if (count < 0) Fail(LXA_ERROR_ARGUMENT, "count must not be negative", "count");
        // An unknown value of which ends in a null target, so the refusal below covers every value
        // not listed here. A new list of names needs its own branch.
        std::vector<std::string>* target = which == LXA_NAMES_OBJECTS       ? &data->data.objectNames
                                           : which == LXA_NAMES_VARIABLES   ? &data->data.variableNames
                                           : which == LXA_NAMES_RESPONSES   ? &data->data.responseNames
                                           : which == LXA_NAMES_TEST_OBJECTS ? &data->data.testObjectNames
                                                                              : nullptr;
        if (!target) Fail(LXA_ERROR_ARGUMENT, "which must be one of the LXA_NAMES_* values", "which");
        // The names are gathered apart and moved in at the end, so a null pointer halfway leaves
        // the earlier list whole. A count of zero stores an empty list, which returns to numbered
        // names.
        std::vector<std::string> copy;
        for (int32_t i = 0; i < count; ++i) {
            if (!names[i]) Fail(LXA_ERROR_ARGUMENT, "name " + std::to_string(i + 1) + " is a null pointer", "names", i);
            copy.emplace_back(names[i]);
        }
        *target = std::move(copy);
    });
}

int32_t lxa_fit(const LxaOptions* options, const LxaData* data, LxaModel** model, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        *model = nullptr;
        // Checks both handles for null, so it has to come before options is read below.
        const lxa::Data d = lxa_boundary::PrepareData(options, data);
        // Held by a unique_ptr until the last line: if any step throws, the unfinished model is
        // freed and the caller's pointer stays null.
        auto fitted = std::make_unique<LxaModel>();
        // A copy, because binding the steps changes them to suit this table. The caller's options
        // stay unbound and can be used for a table with other variables.
        lxa::Options o = options->options;
        lxa::BindSteps(o.steps, d.variableNames);  // the variable axis and named variables
        lxa::FitKind(o, d, fitted->model);
        // Must follow the fit, which fills in the means and deviations, and comes before the model
        // is released, so a model with overflowed statistics never reaches the caller.
        CheckColumnStatistics(fitted->model);
        fitted->model.fittedKind = o.kind;
        // Kept as text in the model because lxa_model_validation returns a pointer to it, which
        // has to stay valid after that call ends.
        fitted->model.planText = lxa::PlanText(fitted->model.plan);
        lxa::NoteUndefinedFigures(d, fitted->model);
        // Runs once the tables are in place, as it does in both load functions.
        lxa::AssignColumnKeys(fitted->model);
        *model = fitted.release();
    });
}

void lxa_model_free(LxaModel* model) { delete model; }

// Each output may be null and is then skipped, so a caller can ask for one number alone.
int32_t lxa_model_shape(const LxaModel* model, int32_t* kind, int32_t* components, int32_t* objects,
                        int32_t* variables, int32_t* responses) {
    if (!model) return LXA_ERROR_ARGUMENT;
    if (kind) *kind = model->model.fittedKind;
    if (components) *components = model->model.components;
    if (objects) *objects = model->model.objects;
    if (variables) *variables = model->model.variables;
    if (responses) *responses = model->model.responses;
    return LXA_OK;
}

int32_t lxa_model_name(const LxaModel* model, int32_t which, int32_t index, const char** name,
                       LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        NotNull(name, "name");
        // Only variables and responses are offered; other values of which leave this null and are
        // refused below.
        const std::vector<std::string>* names = which == LXA_NAMES_VARIABLES ? &model->model.variableNames
                                                : which == LXA_NAMES_RESPONSES ? &model->model.responseNames
                                                                                : nullptr;
        if (!names) Fail(LXA_ERROR_ARGUMENT, "which must be LXA_NAMES_VARIABLES or LXA_NAMES_RESPONSES", "which");
        // Indices start at 0. The text handed out lives inside the model, so the caller must not
        // free it, nor use it after lxa_model_free.
        if (index < 0 || index >= static_cast<int32_t>(names->size()))
            Fail(LXA_ERROR_ARGUMENT, "index " + std::to_string(index) + " is out of range", "index");
        *name = (*names)[index].c_str();
    });
}

int32_t lxa_model_table_count(const LxaModel* model, int32_t* count) {
    if (!model || !count) return LXA_ERROR_ARGUMENT;
    *count = static_cast<int32_t>(model->model.tables.size());
    return LXA_OK;
}

int32_t lxa_model_table_name(const LxaModel* model, int32_t index, const char** name, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        NotNull(name, "name");
        // Valid indices run from 0 to one less than the result of lxa_model_table_count. The name
        // obtained is what the other table functions take to find the table.
        if (index < 0 || index >= static_cast<int32_t>(model->model.tables.size()))
            Fail(LXA_ERROR_ARGUMENT, "index " + std::to_string(index) + " is out of range", "index");
        *name = model->model.tables[index].name.c_str();
    });
}

int32_t lxa_model_table_shape(const LxaModel* model, const char* table, int32_t* rows, int32_t* cols,
                              LxaError* error) {
    return Guard(error, [&] {
        const lxa::Table& t = FindTable(model, table);
        if (rows) *rows = t.values.rows;
        if (cols) *cols = t.values.cols;
    });
}

int32_t lxa_model_table_copy(const LxaModel* model, const char* table, double* out,
                             int64_t rowStride, int64_t colStride, LxaError* error) {
    return Guard(error, [&] {
        const lxa::Table& t = FindTable(model, table);
        // An empty table succeeds before the output is checked, so a caller who sized a buffer
        // from the shape may pass null here.
        if (t.values.rows == 0 || t.values.cols == 0) return;
        CheckArray(out, t.values.rows, t.values.cols, rowStride, colStride, "out");
        // The view is built for its strides alone, and the loop writes through out. With a row
        // stride of 3 and a column stride of 1, the cell in row 2, column 1 lands at out[7].
        const lxa::View v = MakeView(out, t.values.rows, t.values.cols, rowStride, colStride);
        for (int i = 0; i < t.values.rows; ++i)
            for (int j = 0; j < t.values.cols; ++j)
                out[i * v.rowStride + j * v.colStride] = model->model.TableValue(t, i, j);
    });
}

int32_t lxa_model_table_row_label(const LxaModel* model, const char* table, int32_t row,
                                  const char** label, LxaError* error) {
    return Guard(error, [&] {
        const lxa::Table& t = FindTable(model, table);
        NotNull(label, "label");
        // The limit is the number of labels, not of rows in the values, because the label list is
        // what gets indexed.
        if (row < 0 || row >= static_cast<int32_t>(t.rowLabels.size()))
            Fail(LXA_ERROR_ARGUMENT, "row " + std::to_string(row) + " is out of range", "row");
        *label = t.rowLabels[row].c_str();
    });
}

// Gives all row labels in one block, each ended by a zero byte, so a long table needs one call
// instead of one per row. Labels "a" and "bc" take 2 + 3 = 5 bytes. The caller walks the block
// from end to end using the byte count, and gives it back with lxa_string_free.
int32_t lxa_model_table_row_labels(const LxaModel* model, const char* table, char** labels,
                                   int64_t* bytes, LxaError* error) {
    return Guard(error, [&] {
        // Both outputs are checked and cleared before the table is looked up, so an unknown table
        // leaves null and 0 behind.
        NotNull(labels, "labels");
        NotNull(bytes, "bytes");
        *labels = nullptr;
        *bytes = 0;
        const lxa::Table& t = FindTable(model, table);
        std::size_t size = 0;
        for (const std::string& label : t.rowLabels) size += label.size() + 1;
        // A table without row labels succeeds with null and 0, which avoids asking malloc for zero
        // bytes, where the result may or may not be null.
        if (size == 0) return;
        // Allocated with malloc because lxa_string_free releases it with free. Nothing between
        // here and the hand-over can throw once the allocation has succeeded, so the raw pointer
        // is not lost.
        char* out = static_cast<char*>(std::malloc(size));
        if (!out) throw std::bad_alloc();
        char* at = out;
        for (const std::string& label : t.rowLabels) {
            std::memcpy(at, label.c_str(), label.size() + 1);
            at += label.size() + 1;
        }
        *labels = out;
        *bytes = static_cast<int64_t>(size);
    });
}

int32_t lxa_model_table_col_label(const LxaModel* model, const char* table, int32_t col,
                                  const char** label, LxaError* error) {
    return Guard(error, [&] {
        const lxa::Table& t = FindTable(model, table);
        NotNull(label, "label");
        if (col < 0 || col >= static_cast<int32_t>(t.colLabels.size()))
            Fail(LXA_ERROR_ARGUMENT, "column " + std::to_string(col) + " is out of range", "col");
        *label = t.colLabels[col].c_str();
    });
}

int32_t lxa_model_table_corner(const LxaModel* model, const char* table, const char** label,
                               LxaError* error) {
    return Guard(error, [&] {
        const lxa::Table& t = FindTable(model, table);
        NotNull(label, "label");
        *label = t.corner.c_str();
    });
}

int32_t lxa_model_figure(const LxaModel* model, const char* figure, int32_t a, int32_t r,
                         double* value, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        NotNull(figure, "figure");
        NotNull(value, "value");
        const lxa::Model& m = model->model;
        const std::string f = figure;
        if (!KnownFigure(f)) Fail(LXA_ERROR_ARGUMENT, "unknown figure \"" + f + "\"", "figure");
        // Component counts start at 1 while the response index starts at 0, so the two arguments
        // are checked against different ranges.
        if (a < 1 || a > m.components)
            Fail(LXA_ERROR_ARGUMENT, "component count " + std::to_string(a) + " is outside 1.." +
                                         std::to_string(m.components), "a");
        // The response index matters only for figures kept per response; for the others any r is
        // accepted and ignored.
        const bool per = PerResponse(f);
        if (per && (r < 0 || r >= m.responses))
            Fail(LXA_ERROR_ARGUMENT, "response " + std::to_string(r) + " is out of range", "r");
        *value = std::numeric_limits<double>::quiet_NaN();
        // The output already holds NaN at this point, so a known figure that this model does not
        // have returns success with NaN, and the caller needs no error handling for it.
        const auto it = m.figures.find(f);
        if (it == m.figures.end()) return;
        // Per-response figures are stored component by component, with all responses side by side.
        // For 3 responses, a = 2 and r = 1 give (2 - 1) * 3 + 1 = 4. The others hold one value per
        // component, at a - 1.
        const std::size_t index = per ? static_cast<std::size_t>(a - 1) * m.responses + r
                                      : static_cast<std::size_t>(a - 1);
        // A vector that stops short of this component leaves the NaN in place instead of being
        // read past its end.
        if (index < it->second.size()) *value = it->second[index];
    });
}

int32_t lxa_model_method(const LxaModel* model, const char** method, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        NotNull(method, "method");
        *method = model->model.method.c_str();
    });
}

int32_t lxa_model_validation(const LxaModel* model, int32_t* kind, const char** plan, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        if (kind) *kind = model->model.validationKind;
        if (plan) *plan = model->model.planText.c_str();
    });
}

int32_t lxa_model_recommended(const LxaModel* model, int32_t* components, const char** figure,
                              double* value, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        const lxa::Model& m = model->model;
        // Values below 1 mean that no recommendation was made. That is a state error and not a
        // zero, which could be mistaken for a component count.
        if (m.recommended < 1)
            Fail(LXA_ERROR_STATE, "the model was not validated, so no number of components is recommended",
                 "model");
        if (components) *components = m.recommended;
        if (figure) *figure = m.recommendedFigure.c_str();
        // A recommendation can exist without a figure behind it; its name is then empty and the
        // value is given as NaN, so recommendedValue is not passed on as if it had been measured.
        if (value) *value = m.recommendedFigure.empty() ? std::numeric_limits<double>::quiet_NaN()
                                                        : m.recommendedValue;
    });
}

int32_t lxa_model_use_components(LxaModel* model, int32_t components, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        lxa::Model& m = model->model;
        if (components < 1 || components > m.components)
            Fail(LXA_ERROR_ARGUMENT, "component count " + std::to_string(components) + " is outside 1.." +
                                         std::to_string(m.components) + " (the components fitted)",
                 "components");
        // Changing the count needs the scaled X rows, which a loaded model or one built from
        // accumulated statistics does not keep. Asking for the count it already has is still
        // granted as a no-op: with 5 components, 5 succeeds and 3 is refused.
        if (m.scaledX.rows == 0) {
            if (components == m.components) return;
            Fail(LXA_ERROR_STATE,
                 "a loaded model, or one fitted from accumulated statistics, is used at its own count (" +
                     std::to_string(m.components) + "); save the fitted model at the count wanted, or fit that count",
                 "components");
        }
        // The work is left to the kind that was fitted, and it changes the model in place, so
        // other users of the same handle see the new count too.
        lxa::KindOf(m.fittedKind).useComponents(m, components);
    });
}

int32_t lxa_model_components_in_use(const LxaModel* model, int32_t* components) {
    if (!model || !components) return LXA_ERROR_ARGUMENT;
    *components = model->model.InUse();
    return LXA_OK;
}

int32_t lxa_model_limits(const LxaModel* model, double* t2Limit, double* qLimit, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        const lxa::Model& m = model->model;
        if (!m.diagnostics)
            Fail(LXA_ERROR_STATE, "the model holds no loadings (a version 1 document), so it has no limits",
                 "model");
        if (t2Limit) *t2Limit = m.t2Limit;
        if (qLimit) *qLimit = m.QLimitValue();
    });
}

int32_t lxa_predict(const LxaModel* model, const double* x, int32_t rows, int32_t cols,
                    int64_t rowStride, int64_t colStride, double* responses, double* scores,
                    double* t2, double* q, int32_t* flags, LxaError* error) {
    return Guard(error, [&] {
        lxa::View view;
        const lxa::Model& m = NewObjects(model, x, rows, cols, rowStride, colStride, view);
        // The flags are collected in a vector of int and copied over once the prediction is done,
        // so a failure on the way leaves the caller's array unwritten. If no flags are wanted, the
        // prediction is given null instead of this vector.
        std::vector<int> f(static_cast<std::size_t>(rows), 0);
        lxa::PredictRows(m, view, responses, scores, t2, q, flags ? f.data() : nullptr);
        if (flags)
            for (int32_t i = 0; i < rows; ++i) flags[i] = f[i];
    });
}

int32_t lxa_model_save_string(const LxaModel* model, char** text, LxaError* error) {
    return Guard(error, [&] {
        // The output is checked and cleared before the model is looked at, so even a null model
        // leaves the caller with a null text.
        NotNull(text, "text");
        *text = nullptr;
        NotNull(model, "model");
        const std::string doc = lxa::DocumentText(model->model);
        // One byte more than the document, for the closing zero that the copy below takes along
        // from c_str. The block comes from malloc to match lxa_string_free.
        char* out = static_cast<char*>(std::malloc(doc.size() + 1));
        if (!out) throw std::bad_alloc();
        std::memcpy(out, doc.c_str(), doc.size() + 1);
        *text = out;
    });
}

// Releases both the text of lxa_model_save_string and the block of lxa_model_table_row_labels;
// null is accepted, as free ignores it.
void lxa_string_free(char* text) { std::free(text); }

// Writes to a temporary file and renames it over the target, so a failure while writing leaves an
// existing model file as it was, and a reader opening the path finds the old document or the new
// one but not a part of either.
int32_t lxa_model_save_file(const LxaModel* model, const char* path, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        NotNull(path, "path");
        // The document is built in full before any file is made, so a model that cannot be written
        // as text leaves nothing on disk.
        const std::string doc = lxa::DocumentText(model->model);
        // The temporary name extends the target path, which keeps both in the same directory;
        // rename cannot move a file between file systems. mkstemp overwrites the six X characters
        // in place, so it needs a writable string, and the rename below uses the name it produced.
        std::string temporary = std::string(path) + ".XXXXXX";
        const int fd = mkstemp(&temporary[0]);
        if (fd < 0)
            Fail(LXA_ERROR_IO, std::string(path) + ": cannot write the model (" + std::strerror(errno) + ")", "path");
        std::size_t written = 0;
        // write may take fewer bytes than it was offered, so the loop carries on from where the
        // last call stopped. Leaving early shows up as a written count below the size of the
        // document.
        while (written < doc.size()) {
            const ssize_t w = write(fd, doc.data() + written, doc.size() - written);
            if (w <= 0) break;
            written += static_cast<std::size_t>(w);
        }
        // The data is flushed to disk before the rename; otherwise a crash could leave the final
        // name pointing to a file whose content had not arrived. A short write skips the flush and
        // counts as failed.
        const bool ok = written == doc.size() && fsync(fd) == 0;
        close(fd);
        // The rename is tried only after a complete write, and either failure removes the
        // temporary file so that no stray copies gather beside the target.
        if (!ok || std::rename(temporary.c_str(), path) != 0) {
            std::remove(temporary.c_str());
            Fail(LXA_ERROR_IO, std::string(path) + ": cannot write the model", "path");
        }
    });
}

int32_t lxa_model_load_string(const char* text, LxaModel** model, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        *model = nullptr;
        NotNull(text, "text");
        auto loaded = std::make_unique<LxaModel>();
        lxa::LoadDocument(text, loaded->model);
        // The plan text, tables and keys are rebuilt here after the document has been read.
        // lxa_model_load_file repeats the same three steps, so a change to one function belongs in
        // the other as well.
        loaded->model.planText = lxa::PlanText(loaded->model.plan);
        DocumentTables(loaded->model);
        lxa::AssignColumnKeys(loaded->model);
        *model = loaded.release();
    });
}

int32_t lxa_model_load_file(const char* path, LxaModel** model, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        *model = nullptr;
        NotNull(path, "path");
        // Opened in binary mode so that the parser gets the bytes of the file unchanged.
        std::ifstream in(path, std::ios::binary);
        if (!in) Fail(LXA_ERROR_IO, std::string(path) + ": cannot open the model file", "path");
        // Read no more than a document may hold, whatever the file (or pipe) holds.
        std::string text;
        std::vector<char> buffer(1 << 16);
        // The last read usually comes up short and counts as failed, though it did deliver bytes;
        // the test of gcount keeps them. A file of 70000 bytes gives 65536, then a failed read
        // with 4464, then one with 0 that ends the loop.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
            // Tested after each block, so the text held in memory goes past the limit by one
            // buffer at the most before the load is given up.
            if (text.size() > lxa::kMaxDocumentBytes)
                Fail(LXA_ERROR_DOCUMENT, std::string(path) + ": " + lxa::DocumentTooLong(), "document");
        }
        // A read error ends the loop just as the end of the file does, so it is told apart here;
        // otherwise a document cut short would go to the parser.
        if (in.bad()) Fail(LXA_ERROR_IO, std::string(path) + ": cannot read the model file", "path");
        auto loaded = std::make_unique<LxaModel>();
        try {
            lxa::LoadDocument(text, loaded->model);
        } catch (Failure& f) {
            // The failure is caught by reference and thrown on with a bare throw, so the same
            // object travels further with its code and position intact and only the path added in
            // front of its message.
            f.message = std::string(path) + ": " + f.message;
            throw;
        }
        loaded->model.planText = lxa::PlanText(loaded->model.plan);
        DocumentTables(loaded->model);
        lxa::AssignColumnKeys(loaded->model);
        *model = loaded.release();
    });
}

}  // extern "C"
