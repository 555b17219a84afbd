// The C boundary of the chunked statistics: accumulator handles, blocks of double or float
// rows, the validation plan and progress, merge, save and load, and the fit from the
// statistics.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "analysis/c_boundary.h"
#include "analysis/chunked/chunked_fit.h"
#include "analysis/chunked/folded_accumulator.h"
#include "analysis/keys.h"
#include "analysis/plans.h"

// Carries C calls into the C++ accumulator, turning raw pointers, strides and exceptions into
// checked arguments and status codes. A caller creates or loads a handle, may give it a first row,
// a validation plan and a progress callback, adds or merges blocks, then saves or fits. Rows of
// either precision pass through one template into the handle's accumulator, and the fit reads only
// the statistics kept there, never the rows. The plan has to be set before the rows, because the
// fit takes its folds from the accumulator and refuses options that name a different plan.
struct LxaAccumulator {
    lxa::chunked::FoldedAccumulator accumulator;
    lxa::Progress progress;  // of the adds
    // Mutable because the query takes a const handle yet has to store the text somewhere that
    // outlives the call.
    mutable std::string planText;  // what lxa_accumulator_validation points to
};

namespace {

using lxa_boundary::Fail;
using lxa_boundary::Guard;
using lxa_boundary::NotNull;

LxaAccumulator& Handle(LxaAccumulator* a) {
    NotNull(a, "accumulator");
    return *a;
}

// The block's arrays checked against the accumulator's shape, then added.
template <typename T>
void AddBlock(LxaAccumulator* handle, const T* x, int32_t rows, int32_t cols, int64_t rowStride,
              int64_t colStride, const T* y, int32_t yCols, int64_t yRowStride, int64_t yColStride) {
    LxaAccumulator& h = Handle(handle);
    lxa::chunked::FoldedAccumulator& folded = h.accumulator;
    const lxa::chunked::Accumulator& acc = folded.Whole();
    if (rows < 0) Fail(LXA_ERROR_ARGUMENT, "x: the number of rows cannot be negative (got " + std::to_string(rows) + ")", "x");
    // Both column counts are checked before the early return for zero rows, so an empty block of
    // the wrong shape is still an error.
    if (cols != acc.Cols())
        Fail(LXA_ERROR_ARGUMENT, "x: the block has " + std::to_string(cols) + " columns; the accumulator takes " +
                                     std::to_string(acc.Cols()), "x");
    if (yCols != acc.YCols())
        Fail(LXA_ERROR_ARGUMENT, "y: the block has " + std::to_string(yCols) + " response columns; the accumulator takes " +
                                     std::to_string(acc.YCols()), "y");
    // An empty block returns before the pointers are looked at, so x and y may be null here.
    if (rows == 0) return;
    // The checks read only the pointer's nullness and the strides.
    lxa_boundary::CheckArray(static_cast<const double*>(static_cast<const void*>(x)), rows, cols, rowStride, colStride, "x");
    // A stride of 0 is replaced by 1 only along a dimension of length one, where the index stays 0
    // and the stride never moves the read. Strides count elements, not bytes: with rs = 5 and cs =
    // 1, row 2 and column 1 read x[11].
    const int64_t rs = rows == 1 && rowStride == 0 ? 1 : rowStride, cs = cols == 1 && colStride == 0 ? 1 : colStride;
    int64_t yrs = 0, ycs = 0;
    if (yCols > 0) {
        lxa_boundary::CheckArray(static_cast<const double*>(static_cast<const void*>(y)), rows, yCols, yRowStride, yColStride, "y");
        yrs = rows == 1 && yRowStride == 0 ? 1 : yRowStride;
        ycs = yCols == 1 && yColStride == 0 ? 1 : yColStride;
    } else if (y != nullptr) {
        // A response array given to an accumulator without responses is refused rather than
        // silently ignored.
        Fail(LXA_ERROR_ARGUMENT, "y: the accumulator has no response columns (pass NULL)", "y");
    }
    // The accumulator sees one joint row, the x columns first and the responses after them: with
    // cols = 3, j = 4 reads response column 1. Floats are widened to double one value at a time,
    // so no converted copy of the block is needed.
    folded.Add(rows, [&](int i, int j) -> double {
        if (j < cols) return static_cast<double>(x[i * rs + j * cs]);
        return static_cast<double>(y[i * yrs + (j - cols) * ycs]);
    }, h.progress);
}

// Without an array the names are the prefix and a number from 1, such as X1, X2, X3. Once an array
// is given, each entry must be non-null; there is no default for a single missing name. Duplicates
// are looked for within one list only, so a variable and a response may share a name as far as
// this check goes.
std::vector<std::string> Names(const char* const* names, int count, const char* prefix, const char* what) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (int j = 0; j < count; ++j) {
        if (names && !names[j]) Fail(LXA_ERROR_ARGUMENT, std::string(what) + ": name " + std::to_string(j + 1) + " is a null pointer", what);
        out.push_back(names ? std::string(names[j]) : std::string(prefix) + std::to_string(j + 1));
        if (!seen.insert(out.back()).second)
            Fail(LXA_ERROR_ARGUMENT, std::string(what) + ": \"" + out.back() + "\" appears twice", what);
    }
    return out;
}

// The accumulator's plan for the fit: the options' plan must be none or the same; the rows
// must be the plan's, from row 0. Sets o.plan to the accumulator's.
lxa::chunked::FoldInput Folds(const lxa::chunked::FoldedAccumulator& folded, lxa::Options& o) {
    const lxa::chunked::RowFolds& f = folded.Folds();
    const lxa::chunked::Accumulator& whole = folded.Whole();
    const std::string plan = lxa::PlanText(f.PlanOf());
    // Plans are compared by their text form, so two plans count as the same exactly when they
    // print the same.
    if (o.plan.kind != lxa::Plan::kNone && lxa::PlanText(o.plan) != plan)
        Fail(LXA_ERROR_ARGUMENT,
             "the options validate by \"" + lxa::PlanText(o.plan) + "\" and the accumulator " +
                 (f.On() ? "by \"" + plan + "\"" : std::string("by no plan")) +
                 ": an accumulator's folds are set before its rows (lxa_accumulator_set_validation)",
             "validation");
    // Assigned even when the accumulator has no plan, so the fit and the accumulator agree from
    // here on.
    o.plan = f.PlanOf();
    lxa::chunked::FoldInput in;
    if (!f.On()) return in;
    // A total of 0 means the plan fixed no row count, and then only the starting row is checked.
    // With a plan for 1000 rows, a worker's part holding 500 rows from row 500 fails until it is
    // merged with the rest. Rows are stored from 0 and reported from 1, hence the + 1 in the
    // message.
    if (whole.First() != 0 || (f.Total() > 0 && whole.Count() != f.Total()))
        Fail(LXA_ERROR_STATE,
             "the plan \"" + plan + "\" was set for " + (f.Total() > 0 ? std::to_string(f.Total()) : "all the") +
                 " rows from row 1; the accumulator holds " + std::to_string(whole.Count()) + " rows from row " +
                 std::to_string(whole.First() + 1) + " (merge the workers' accumulators first)",
             "accumulator");
    if (whole.Count() < f.Folds())
        Fail(LXA_ERROR_MODEL, "validation plan \"" + plan + "\": " + std::to_string(f.Folds()) +
                                  " folds need at least as many objects; there are " + std::to_string(whole.Count()),
             "plan");
    long long largest = 0;
    // Holding out the largest fold leaves the smallest training set: folds of 4, 3 and 3 rows give
    // 10 - 4 = 6 training rows.
    for (const lxa::chunked::Accumulator& a : folded.PerFold()) largest = std::max(largest, a.Count());
    // Points into the accumulator, so the result must not be used after the accumulator is changed
    // or freed.
    in.perFold = &folded.PerFold();
    in.training = whole.Count() - largest;
    return in;
}

}  // namespace

int32_t lxa_accumulator_create(int32_t cols, int32_t yCols, LxaAccumulator** out, LxaError* error) {
    return Guard(error, [&] {
        NotNull(out, "out");
        *out = nullptr;
        // The unique_ptr owns the handle until it is released to the caller; *out is cleared
        // first, so a failed construction leaves it null.
        auto made = std::unique_ptr<LxaAccumulator>(new LxaAccumulator{lxa::chunked::FoldedAccumulator(cols, yCols), {}, {}});
        *out = made.release();
    });
}

void lxa_accumulator_free(LxaAccumulator* accumulator) { delete accumulator; }

int32_t lxa_accumulator_set_first_row(LxaAccumulator* accumulator, int64_t row, LxaError* error) {
    return Guard(error, [&] { Handle(accumulator).accumulator.SetFirstRow(row); });
}

int32_t lxa_accumulator_rows(const LxaAccumulator* accumulator, int64_t* first, int64_t* rows) {
    if (!accumulator) return LXA_ERROR_ARGUMENT;
    if (first) *first = accumulator->accumulator.Whole().First();
    if (rows) *rows = accumulator->accumulator.Whole().Count();
    return LXA_OK;
}

int32_t lxa_accumulator_set_validation(LxaAccumulator* accumulator, const char* plan, int64_t rows, LxaError* error) {
    return Guard(error, [&] {
        LxaAccumulator& h = Handle(accumulator);
        h.accumulator.SetValidation(lxa::ParsePlan(plan ? plan : ""), rows);
    });
}

int32_t lxa_accumulator_validation(const LxaAccumulator* accumulator, const char** plan, int64_t* rows,
                                   int32_t* folds) {
    if (!accumulator) return LXA_ERROR_ARGUMENT;
    const LxaAccumulator* h = accumulator;
    const lxa::chunked::RowFolds& f = h->accumulator.Folds();
    try {
        // The returned pointer refers to this string, so it lasts only until the next such call on
        // the same handle or until the handle is freed. Despite the const handle this is a write,
        // so simultaneous calls on one handle need a lock.
        h->planText = lxa::PlanText(f.PlanOf());
    } catch (...) {
        return LXA_ERROR_MEMORY;
    }
    if (plan) *plan = h->planText.c_str();
    if (rows) *rows = f.Total();
    if (folds) *folds = f.Folds();
    return LXA_OK;
}

int32_t lxa_accumulator_set_progress(LxaAccumulator* accumulator, LxaProgress callback, void* user) {
    if (!accumulator) return LXA_ERROR_ARGUMENT;
    // Replaces any earlier callback. The user pointer is kept as given, so what it points to must
    // stay valid for as long as adds may report.
    accumulator->progress = lxa::Progress{callback, user, lxa::kStageCalibration};
    return LXA_OK;
}

int32_t lxa_accumulator_add(LxaAccumulator* accumulator, const double* x, int32_t rows, int32_t cols,
                            int64_t rowStride, int64_t colStride, const double* y, int32_t yCols,
                            int64_t yRowStride, int64_t yColStride, LxaError* error) {
    return Guard(error, [&] { AddBlock(accumulator, x, rows, cols, rowStride, colStride, y, yCols, yRowStride, yColStride); });
}

int32_t lxa_accumulator_add_float(LxaAccumulator* accumulator, const float* x, int32_t rows, int32_t cols,
                                  int64_t rowStride, int64_t colStride, const float* y, int32_t yCols,
                                  int64_t yRowStride, int64_t yColStride, LxaError* error) {
    return Guard(error, [&] { AddBlock(accumulator, x, rows, cols, rowStride, colStride, y, yCols, yRowStride, yColStride); });
}

int32_t lxa_accumulator_merge(LxaAccumulator* accumulator, const LxaAccumulator* other, LxaError* error) {
    return Guard(error, [&] {
        NotNull(other, "other");
        Handle(accumulator).accumulator.Merge(other->accumulator);
    });
}

int32_t lxa_accumulator_save_string(const LxaAccumulator* accumulator, char** text, LxaError* error) {
    return Guard(error, [&] {
        NotNull(text, "text");
        *text = nullptr;
        NotNull(accumulator, "accumulator");
        const std::string saved = accumulator->accumulator.Save();
        // Allocated with malloc because the text passes to a C caller; it must be released by
        // free, not delete. The extra byte holds the terminating zero, which the copy below
        // includes.
        char* out = static_cast<char*>(std::malloc(saved.size() + 1));
        if (!out) throw std::bad_alloc();
        std::memcpy(out, saved.c_str(), saved.size() + 1);
        *text = out;
    });
}

int32_t lxa_accumulator_load_string(const char* text, LxaAccumulator** out, LxaError* error) {
    return Guard(error, [&] {
        NotNull(out, "out");
        *out = nullptr;
        NotNull(text, "text");
        // A loaded handle starts with an empty progress, so the callback has to be set again after
        // loading.
        auto made = std::unique_ptr<LxaAccumulator>(
            new LxaAccumulator{lxa::chunked::FoldedAccumulator::Load(text), {}, {}});
        *out = made.release();
    });
}

int32_t lxa_accumulator_fit(const LxaAccumulator* accumulator, const LxaOptions* options,
                            const char* const* variableNames, const char* const* responseNames,
                            LxaModel** model, LxaError* error) {
    return Guard(error, [&] {
        NotNull(model, "model");
        *model = nullptr;
        NotNull(accumulator, "accumulator");
        NotNull(options, "options");
        const lxa::chunked::FoldedAccumulator& folded = accumulator->accumulator;
        const lxa::chunked::Accumulator& acc = folded.Whole();
        const std::vector<std::string> xNames = Names(variableNames, acc.Cols(), "X", "variable names");
        const std::vector<std::string> yNames = Names(responseNames, acc.YCols(), "Y", "response names");
        // A copy, because Folds overwrites the plan and the caller's options must stay as they
        // were.
        lxa::Options o = options->options;
        const lxa::chunked::FoldInput folds = Folds(folded, o);
        const lxa::chunked::Moments total = acc.Total();
        // Owned locally until every later step has succeeded; if one throws, the partial model is
        // destroyed and *model stays null.
        auto fitted = std::make_unique<LxaModel>();
        lxa::chunked::FitFromMoments(o, total, acc.Cols(), acc.YCols(), xNames, yNames, folds, fitted->model);
        fitted->model.fittedKind = options->options.kind;
        fitted->model.planText = lxa::PlanText(fitted->model.plan);
        lxa::AssignColumnKeys(fitted->model);
        *model = fitted.release();
    });
}
