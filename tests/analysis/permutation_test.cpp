// The permutation test against an independent NumPy loop (fixtures/permutation_*.csv from
// make_permutation_fixtures.py: SplitMix64 + Fisher-Yates written in Python, PLS refitted and
// validated on venetian folds), its reproducibility from the seed and at any thread count, the
// folds held fixed, progress and cancel, the refusals and the allocation sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "analysis/plans.h"
#include "analysis_helpers.h"
#include "failing_heap.h"
#include "plsda_wine.h"

namespace {

using lxtest::Matrix;

// A Job describes one permutation request in plain C++ values; Prepare turns it into the library's
// option and data handles, and Permute runs the test and copies what came back into an Outcome
// that outlives those handles. The tests then hold that Outcome against the fixture numbers,
// against separate fits of responses shuffled here with the same seed, or against a second Outcome
// bit for bit. The matrices come from Sets, loaded once and shared by pointer, so a test copies a
// matrix before changing it. Session makes the same library calls as Permute but without the
// copying, so that the heap sweeps can fail allocations inside it.
struct Job {
    int kind = LXA_KIND_PLS1;
    int components = 2;
    std::string plan = "venetian:5";
    int threads = 1;
    // The Job borrows these matrices, so they must outlive it. Prepare reads x without a check, a
    // null y means that no responses are handed over (classifiers bring labels instead), and a
    // testX needs a testY beside it.
    const Matrix* x = nullptr;
    const Matrix* y = nullptr;
    const Matrix* testX = nullptr;
    const Matrix* testY = nullptr;
    std::vector<std::string> classes, groups;
    int permutations = 5;
    std::uint64_t seed = 1;
    std::string missing;  // empty: the library's default
    LxaProgress progress = nullptr;
    void* user = nullptr;
};

// Row 0 of the table is the observed model and row r the r-th permutation; the columns are
// correlation, r2y and q2. A refused or cancelled job leaves the table, labels and figures empty
// and resultNull true.
struct Outcome {
    int code = LXA_OK;
    std::string message, argument;
    bool resultNull = true;
    Matrix table;
    std::vector<std::string> rows, keys;
    std::map<std::string, double> figures;
};

// The options and data of a job; the first failing code.
int Prepare(const Job& j, LxaOptions* o, LxaData* d, LxaError* e,
            std::vector<const char*>& classes, std::vector<const char*>& groups) {
    // Every later step runs only while code is still zero, so the code returned is that of the
    // first call that failed and e keeps that call's message.
    int code = lxa_options_set_kind(o, j.kind, e);
    if (!code) code = lxa_options_set_components(o, j.components, e);
    if (!code) code = lxa_options_set_validation(o, j.plan.c_str(), e);
    if (!code) code = lxa_options_set_threads(o, j.threads, e);
    if (!code && j.progress) code = lxa_options_set_progress(o, j.progress, j.user);
    if (!code && !j.missing.empty()) code = lxa_options_set_missing(o, j.missing.c_str(), e);
    if (!code) code = lxa_data_set_x(d, j.x->v.data(), j.x->rows, j.x->cols, j.x->cols, 1, e);
    if (!code && j.y) code = lxa_data_set_y(d, j.y->v.data(), j.y->rows, j.y->cols, j.y->cols, 1, e);
    // The test responses are passed without a row count of their own: they must have as many rows
    // as testX.
    if (!code && j.testX)
        code = lxa_data_set_test(d, j.testX->v.data(), j.testX->rows, j.testX->cols, j.testX->cols, 1,
                                 j.testY->v.data(), j.testY->cols, j.testY->cols, 1, e);
    // The pointers refer to the strings inside the job, which must stay unchanged while they are
    // in use. The caller supplies the two vectors so that Session can reserve their room before it
    // arms the failing heap; these loops then allocate nothing.
    for (const auto& c : j.classes) classes.push_back(c.c_str());
    for (const auto& g : j.groups) groups.push_back(g.c_str());
    if (!code && !classes.empty())
        code = lxa_data_set_classes_text(d, classes.data(), static_cast<int32_t>(classes.size()), e);
    if (!code && !groups.empty())
        code = lxa_data_set_groups_text(d, groups.data(), static_cast<int32_t>(groups.size()), e);
    return code;
}

// There is no early return: a job that fails in Prepare skips the test itself but still has its
// error copied and its handles freed at the end.
Outcome Permute(const Job& j) {
    Outcome out;
    LxaError* e = nullptr;
    LxaOptions* o = nullptr;
    LxaData* d = nullptr;
    LxaEvaluation* result = nullptr;
    lxa_error_create(&e);
    lxa_options_create(&o, e);
    lxa_data_create(&d, e);
    std::vector<const char*> classes, groups;
    out.code = Prepare(j, o, d, e, classes, groups);
    if (!out.code) out.code = lxa_permutation_test(o, d, j.permutations, j.seed, &result, e);
    // Copied into strings while the error object is alive, since it is freed before the outcome is
    // returned.
    out.message = lxa_error_message(e);
    out.argument = lxa_error_argument(e);
    out.resultNull = result == nullptr;
    if (result) {
        int32_t rows = 0, cols = 0;
        lxa_evaluation_table_shape(result, "permutations", &rows, &cols, nullptr);
        out.table.rows = rows;
        out.table.cols = cols;
        // The shape is asked for first so that the buffer fits: 5 permutations give 6 rows of 3
        // columns, 18 values. The row step passed to the copy is cols, which leaves the values row
        // after row as Matrix::at expects.
        out.table.v.assign(static_cast<std::size_t>(rows) * cols, 0.0);
        lxa_evaluation_table_copy(result, "permutations", out.table.v.data(), cols, 1, nullptr);
        for (int32_t i = 0; i < rows; ++i) {
            const char* label = nullptr;
            lxa_evaluation_table_row_label(result, "permutations", i, &label, nullptr);
            // A std::string may not be built from a null pointer, so a label that was not
            // delivered becomes an empty string and shows up as a mismatch in the comparison.
            out.rows.push_back(label ? label : "");
        }
        for (int32_t c = 0; c < cols; ++c) {
            const char* key = nullptr;
            lxa_evaluation_table_col_key(result, "permutations", c, &key, nullptr);
            out.keys.push_back(key ? key : "");
        }
        // The lookups expect rather than assert, so a missing figure is reported by name while the
        // remaining ones are still read and the handles below still freed.
        for (const char* f : {"r2y", "q2", "p_r2y", "p_q2", "permutations", "components"}) {
            double v = 0.0;
            EXPECT_EQ(lxa_evaluation_figure(result, f, 0, &v, nullptr), LXA_OK) << f;
            out.figures[f] = v;
        }
    }
    lxa_evaluation_free(result);
    lxa_data_free(d);
    lxa_options_free(o);
    lxa_error_free(e);
    return out;
}

// Compares bit patterns instead of values because q2 can be NaN, which is unequal to itself under
// ==. The asserts leave only this helper, not the test that called it. Row labels and column keys
// are not compared.
void ExpectSameBits(const Outcome& a, const Outcome& b, const std::string& what) {
    ASSERT_EQ(a.code, LXA_OK) << what << ": " << a.message;
    ASSERT_EQ(b.code, LXA_OK) << what << ": " << b.message;
    EXPECT_EQ(lxtest::FirstBitDifference(a.table.v, b.table.v), -1) << what;
    for (const auto& f : a.figures) EXPECT_TRUE(lxtest::SameBits(f.second, b.figures.at(f.first))) << what << " " << f.first;
}

struct Data {
    Matrix gasolineX, octane, linnerudX, linnerudY, pulse, wineX, wine2X;
    std::vector<std::string> wineClasses, wine2Classes;
    Data() {
        const lxtest::DataSet g = lxtest::LoadDataSet("gasoline.csv");
        // Column 0 of the gasoline table is the response, so the predictors are the columns from 1
        // on.
        std::vector<int> spectra;
        for (int j = 1; j < g.values.cols; ++j) spectra.push_back(j);
        gasolineX = lxtest::Columns(g.values, spectra);
        octane = lxtest::Columns(g.values, {0});
        const lxtest::DataSet l = lxtest::LoadDataSet("linnerud.csv");
        linnerudX = lxtest::Columns(l.values, {0, 1, 2});
        linnerudY = lxtest::Columns(l.values, {3, 4, 5});
        // The same column as the last one of linnerudY, kept apart as a single response for the
        // PLS1 cases.
        pulse = lxtest::Columns(l.values, {5});
        const plsdatest::Wine w = plsdatest::ReadWine(LATENTIX_WINE);
        wineX = lxtest::MakeMatrix(w.rows, w.cols, w.x);
        wineClasses = w.classes;
        // The first two cultivars only (the rows are sorted by cultivar).
        std::vector<double> two;
        // A row and its label are appended together, which keeps index i pointing at the same
        // object in wine2X and wine2Classes. The values lie row after row: with 4 columns, row 2
        // would be values 8 to 11.
        for (int i = 0; i < w.rows; ++i)
            if (w.classes[i] != "cultivar_3") {
                two.insert(two.end(), w.x.begin() + static_cast<long>(i) * w.cols,
                           w.x.begin() + static_cast<long>(i + 1) * w.cols);
                wine2Classes.push_back(w.classes[i]);
            }
        wine2X = lxtest::MakeMatrix(static_cast<int>(wine2Classes.size()), w.cols, two);
    }
};

// The static is built on the first call and lives until the program ends, so jobs may keep
// pointers to its members. The sweep test calls this before arming anything, which keeps the file
// reading out of the sweep.
const Data& Sets() {
    static const Data d;
    return d;
}

// The fixture's rows of one case: correlation, r2y, q2 per row; and its p-values.
std::vector<std::vector<double>> CaseRows(const std::string& name) {
    std::vector<std::vector<double>> rows;
    // Rows keep the order of the file, and the test compares them with the table by index, so the
    // fixture must list the observed row first and then the permutations in the order drawn. A
    // name not in the file gives an empty result.
    for (const auto& r : lxatest::ReadCsv(lxatest::Fixture("permutation_cases.csv")))
        if (r[0] == name) rows.push_back({std::stod(r[2]), std::stod(r[3]), std::stod(r[4])});
    return rows;
}

// Returns the number of permutations, then the p-value of r2y and that of q2. The count travels as
// a double and is cast back to int by the test.
std::vector<double> CasePValues(const std::string& name) {
    for (const auto& r : lxatest::ReadCsv(lxatest::Fixture("permutation_pvalues.csv")))
        if (r[0] == name) return {std::stod(r[1]), std::stod(r[2]), std::stod(r[3])};
    return {};
}

TEST(PermutationTest, AgainstIndependentNumpyLoop) {
    const Data& s = Sets();
    struct Case {
        const char* name;
        int kind, components, folds;
        std::uint64_t seed;
        const Matrix *x, *y;
        const std::vector<std::string>* classes;
    };
    const Case cases[] = {
        {"gasoline_pls1", LXA_KIND_PLS1, 3, 5, 2026, &s.gasolineX, &s.octane, nullptr},
        {"linnerud_pls2", LXA_KIND_PLS2, 2, 4, 11, &s.linnerudX, &s.linnerudY, nullptr},
        {"linnerud_pulse", LXA_KIND_PLS1, 1, 4, 3, &s.linnerudX, &s.pulse, nullptr},
        {"wine_plsda", LXA_KIND_PLSDA, 2, 5, 5, &s.wineX, nullptr, &s.wineClasses},
    };
    for (const Case& c : cases) {
        const auto expected = CaseRows(c.name);
        const auto p = CasePValues(c.name);
        ASSERT_FALSE(expected.empty()) << c.name;
        Job j;
        j.kind = c.kind;
        j.components = c.components;
        j.plan = "venetian:" + std::to_string(c.folds);
        j.x = c.x;
        j.y = c.y;
        if (c.classes) j.classes = *c.classes;
        j.permutations = static_cast<int>(p[0]);
        // The permutation count comes from the fixture, but the seed stands in the table above and
        // has to be the one the fixture was made with; another seed would shuffle differently and
        // every permuted row would be off.
        j.seed = c.seed;
        const Outcome out = Permute(j);
        ASSERT_EQ(out.code, LXA_OK) << c.name << ": " << out.message;
        ASSERT_EQ(out.table.rows, static_cast<int>(expected.size())) << c.name;
        ASSERT_EQ(out.table.cols, 3);
        EXPECT_EQ(out.keys, (std::vector<std::string>{"correlation", "r2y", "q2"}));
        EXPECT_EQ(out.rows.front(), "original");
        EXPECT_EQ(out.rows.back(), std::to_string(j.permutations));
        for (int r = 0; r < out.table.rows; ++r)
            for (int col = 0; col < 3; ++col)
                EXPECT_NEAR(out.table.at(r, col), expected[r][col], 1e-9)
                    << c.name << " row " << r << " column " << out.keys[col];
        // A p-value is a ratio of two small counts, so it is held to a few units in the last place
        // while the table's fitted figures get 1e-9. One permutation counted differently would
        // shift it by 1 / (N + 1).
        EXPECT_DOUBLE_EQ(out.figures.at("p_r2y"), p[1]) << c.name;
        EXPECT_DOUBLE_EQ(out.figures.at("p_q2"), p[2]) << c.name;
        EXPECT_EQ(out.figures.at("permutations"), j.permutations);
        EXPECT_EQ(out.figures.at("components"), c.components);

        // The observed row is the model lxa_fit gives, to the bit.
        if (c.kind == LXA_KIND_PLSDA) continue;  // the request helper takes no classes
        lxatest::Request fit;
        fit.kind = c.kind;
        fit.components = c.components;
        fit.plan = j.plan;
        fit.x = c.x;
        fit.y = c.y;
        const lxatest::Fitted m = lxatest::Fit(fit);
        ASSERT_EQ(m.code, LXA_OK) << m.message;
        // With one response the model offers r2 and q2 as fractions. With several, the cumulative
        // Y figures are used, which are percentages: 45 there corresponds to 0.45 in the
        // permutation table.
        const bool one = c.y->cols == 1;
        const double r2y = one ? lxatest::Figure(m.model, "r2", c.components)
                               : lxatest::Figure(m.model, "y_cumulative", c.components) / 100.0;
        const double q2 = one ? lxatest::Figure(m.model, "q2", c.components)
                              : lxatest::Figure(m.model, "y_val_cumulative", c.components) / 100.0;
        EXPECT_TRUE(lxtest::SameBits(out.table.at(0, 1), r2y)) << c.name;
        EXPECT_TRUE(lxtest::SameBits(out.table.at(0, 2), q2)) << c.name;
        EXPECT_TRUE(lxtest::SameBits(out.figures.at("r2y"), r2y)) << c.name;
        EXPECT_TRUE(lxtest::SameBits(out.figures.at("q2"), q2)) << c.name;
    }
}

// The p-values follow (1 + #{permuted >= observed}) / (N + 1) over the table's own rows, for a
// weak model whose figures the permutations often reach.
TEST(PermutationTest, PValuesCountPermutationsAtLeastObserved) {
    const Data& s = Sets();
    Job j;
    j.x = &s.linnerudX;
    j.y = &s.pulse;
    j.components = 1;
    j.plan = "venetian:4";
    // 39 permutations make the denominator 40: if 7 of them reached the observed value, p would be
    // 8 / 40 = 0.2.
    j.permutations = 39;
    j.seed = 8;
    const Outcome out = Permute(j);
    ASSERT_EQ(out.code, LXA_OK) << out.message;
    for (int col : {1, 2}) {
        int atLeast = 0;
        // Starts at row 1 because row 0 is the observed model, which the formula already counts
        // through its added 1. A tie counts as reached.
        for (int r = 1; r < out.table.rows; ++r) atLeast += out.table.at(r, col) >= out.table.at(0, col);
        // Without at least one such permutation the p-value would be 1 / 40 whatever the
        // comparison did, and the check below would say nothing about the counting.
        EXPECT_GT(atLeast, 0);
        EXPECT_EQ(out.figures.at(col == 1 ? "p_r2y" : "p_q2"), (1.0 + atLeast) / 40.0);
    }
}

TEST(PermutationTest, SameSeedSameBitsAtEveryThreadCountOtherSeedOtherPermutations) {
    const Data& s = Sets();
    struct Case {
        const char* what;
        int kind, components;
        const char* plan;
        const Matrix *x, *y;
        const std::vector<std::string>* classes;
    };
    const Case cases[] = {
        {"pls1 random", LXA_KIND_PLS1, 3, "random:6:4", &s.gasolineX, &s.octane, nullptr},
        {"pls2 loo", LXA_KIND_PLS2, 2, "loo", &s.linnerudX, &s.linnerudY, nullptr},
        {"plsda stratified", LXA_KIND_PLSDA, 2, "stratified:5:2", &s.wineX, nullptr, &s.wineClasses},
        {"oplsda venetian", LXA_KIND_OPLSDA, 3, "venetian:4", &s.wine2X, nullptr, &s.wine2Classes},
    };
    for (const Case& c : cases) {
        Job j;
        j.kind = c.kind;
        j.components = c.components;
        j.plan = c.plan;
        j.x = c.x;
        j.y = c.y;
        if (c.classes) j.classes = *c.classes;
        j.permutations = 4;
        j.seed = 77;
        // This run uses the job's default of one thread. The round with 1 thread below therefore
        // tests plain repetition, and the rounds with 3 and 8 test that splitting the work changes
        // no bit.
        const Outcome first = Permute(j);
        for (int threads : {1, 3, 8}) {
            j.threads = threads;
            ExpectSameBits(first, Permute(j), std::string(c.what) + " threads " + std::to_string(threads));
        }
        j.seed = 78;
        const Outcome other = Permute(j);
        ASSERT_EQ(other.code, LXA_OK) << other.message;
        // The correlation column shows how a row was shuffled, so it must differ in each permuted
        // row once the seed does. Row 0 is not shuffled, and its r2y has to stay the same to the
        // bit.
        for (int r = 1; r < first.table.rows; ++r)
            EXPECT_NE(first.table.at(r, 0), other.table.at(r, 0)) << c.what << " row " << r;
        EXPECT_TRUE(lxtest::SameBits(first.table.at(0, 1), other.table.at(0, 1))) << c.what;
    }
}

// A classifier's permutations move its labels but not its folds: the stratified plan keeps the
// folds of the given labels. Each permuted row equals a PLS1 fit of the permuted 0/1 response
// validated on exactly those folds (the groups plan over the observed model's fold numbers).
TEST(PermutationTest, ClassifierFoldsStayThoseOfTheGivenLabels) {
    const Data& s = Sets();
    Job j;
    j.kind = LXA_KIND_PLSDA;
    j.components = 2;
    j.plan = "stratified:4:9";
    j.x = &s.wine2X;
    j.classes = s.wine2Classes;
    j.permutations = 3;
    j.seed = 123;
    const Outcome out = Permute(j);
    ASSERT_EQ(out.code, LXA_OK) << out.message;

    const int n = s.wine2X.rows;
    // Two classes need only one 0/1 column, which is what lets a PLS1 fit stand in for the
    // classifier.
    Matrix dummy{n, 1, std::vector<double>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i) dummy.v[i] = s.wine2Classes[i] == "cultivar_1" ? 1.0 : 0.0;
    lxatest::Request observed;
    observed.kind = LXA_KIND_PLS1;
    observed.components = 2;
    observed.x = &s.wine2X;
    observed.y = &dummy;
    observed.plan = "stratified:4:9";
    // The stratified folds of the labels, through the library's own plan on the 0/1 classes.
    std::vector<int> classOf(static_cast<std::size_t>(n));
    // The class numbers run opposite to the response: 1.0 becomes class 0 and 0.0 becomes class 1.
    // The arguments 4 and 9 below repeat those of the plan text "stratified:4:9".
    for (int i = 0; i < n; ++i) classOf[i] = dummy.v[i] == 1.0 ? 0 : 1;
    const std::vector<int> folds = lxa::StratifiedFolds(n, 4, 9, classOf);
    // Objects with the same group label are left out together, so naming the groups after the fold
    // numbers pins the folds whatever responses are fitted later.
    for (int f : folds) observed.groups.push_back("fold" + std::to_string(f));
    observed.plan = "groups";

    // Starts at the job's seed and is carried through the loop, so that each shuffle goes on where
    // the previous one stopped. Resetting it inside the loop would repeat the first permutation
    // three times.
    std::uint64_t state = 123;
    for (int r = 1; r <= 3; ++r) {
        const std::vector<int> order = lxa::Shuffle(n, state);
        Matrix permuted = dummy;
        // The order names sources, not targets: object i receives the label of object order[i]. An
        // order of 2, 0, 1 turns the labels 1, 0, 0 into 0, 1, 0. The predictors and the groups
        // stay where they are.
        for (int i = 0; i < n; ++i) permuted.v[i] = dummy.v[order[i]];
        lxatest::Request fit = observed;
        fit.y = &permuted;
        const lxatest::Fitted m = lxatest::Fit(fit);
        ASSERT_EQ(m.code, LXA_OK) << m.message;
        // The classifier and the PLS1 fit reach these figures by different routes, so a little
        // rounding is allowed instead of equal bits.
        EXPECT_NEAR(out.table.at(r, 1), lxatest::Figure(m.model, "r2", 2), 1e-12) << r;
        EXPECT_NEAR(out.table.at(r, 2), lxatest::Figure(m.model, "q2", 2), 1e-12) << r;
    }
}

// With missing responses the objects that have one move among themselves and the others keep
// their place (prediction-only in every fit): each row equals a fit of the responses permuted
// so, with the same folds.
TEST(PermutationTest, ObjectsWithoutResponsesKeepTheirPlace) {
    const Data& s = Sets();
    Matrix y = s.octane;
    const double nan = std::nan("");
    // The change is made to a copy, since the shared octane matrix serves the other tests too.
    y.v[4] = y.v[8] = nan;
    Job j;
    j.x = &s.gasolineX;
    j.y = &y;
    j.components = 2;
    j.plan = "venetian:5";
    j.missing = "nipals";
    j.permutations = 3;
    j.seed = 21;
    const Outcome out = Permute(j);
    ASSERT_EQ(out.code, LXA_OK) << out.message;
    std::vector<int> moving;
    // Lists the rows that have a response. From position 4 on the positions no longer equal the
    // row numbers: position 4 is row 5 and position 7 is row 9.
    for (int i = 0; i < y.rows; ++i)
        if (i != 4 && i != 8) moving.push_back(i);
    std::uint64_t state = 21;
    for (int r = 1; r <= 3; ++r) {
        // Shuffles positions within moving, not row numbers, so both sides of the assignment below
        // go through moving. If shuffled[4] is 8, row 5 takes the response of row 10. Shuffling
        // all rows would consume the random numbers differently and match no row of the table.
        const std::vector<int> shuffled = lxa::Shuffle(static_cast<int>(moving.size()), state);
        Matrix permuted = y;
        for (std::size_t i = 0; i < moving.size(); ++i) permuted.v[moving[i]] = y.v[moving[shuffled[i]]];
        EXPECT_TRUE(std::isnan(permuted.v[4]) && std::isnan(permuted.v[8]));
        lxatest::Request fit;
        fit.kind = LXA_KIND_PLS1;
        fit.components = 2;
        fit.plan = "venetian:5";
        // The fit must treat missing values as the job does, because the figures are compared bit
        // for bit.
        fit.missing = "nipals";
        fit.x = &s.gasolineX;
        fit.y = &permuted;
        const lxatest::Fitted m = lxatest::Fit(fit);
        ASSERT_EQ(m.code, LXA_OK) << m.message;
        EXPECT_TRUE(lxtest::SameBits(out.table.at(r, 1), lxatest::Figure(m.model, "r2", 2))) << r;
        EXPECT_TRUE(lxtest::SameBits(out.table.at(r, 2), lxatest::Figure(m.model, "q2", 2))) << r;
    }
}

// OPLS of 1 + K components predicts what PLS of 1 + K components predicts: the same table.
TEST(PermutationTest, OplsAgreesWithPlsOfTheSameCount) {
    const Data& s = Sets();
    for (bool classes : {false, true}) {
        Job opls;
        opls.kind = classes ? LXA_KIND_OPLSDA : LXA_KIND_OPLS;
        opls.components = 3;
        opls.plan = "venetian:5";
        opls.x = classes ? &s.wine2X : &s.gasolineX;
        opls.y = classes ? nullptr : &s.octane;
        if (classes) opls.classes = s.wine2Classes;
        opls.permutations = 3;
        opls.seed = 5;
        // A copy of the whole job, so only the kind differs: the seed, and with it the shuffles,
        // and the folds are the same on both sides. The 3 components mean K = 2 for the OPLS side.
        Job pls = opls;
        pls.kind = classes ? LXA_KIND_PLSDA : LXA_KIND_PLS1;
        const Outcome a = Permute(opls), b = Permute(pls);
        ASSERT_EQ(a.code, LXA_OK) << a.message;
        ASSERT_EQ(b.code, LXA_OK) << b.message;
        // Runs over the table as one flat list: element 7 is row 2, column 1. The two methods do
        // different arithmetic, hence a tolerance.
        for (std::size_t e = 0; e < a.table.v.size(); ++e)
            EXPECT_NEAR(a.table.v[e], b.table.v[e], 1e-9) << classes << " " << e;
    }
}

TEST(PermutationTest, WithoutValidationQ2IsNotANumberAndATestSetKeepsItsResponses) {
    const Data& s = Sets();
    Job j;
    j.x = &s.gasolineX;
    j.y = &s.octane;
    j.components = 3;
    j.plan = "none";
    j.permutations = 4;
    const Outcome out = Permute(j);
    ASSERT_EQ(out.code, LXA_OK) << out.message;
    for (int r = 0; r < out.table.rows; ++r) {
        EXPECT_TRUE(std::isfinite(out.table.at(r, 1))) << r;
        EXPECT_TRUE(std::isnan(out.table.at(r, 2))) << r;
    }
    EXPECT_TRUE(std::isnan(out.figures.at("p_q2")));
    EXPECT_TRUE(std::isnan(out.figures.at("q2")));
    // None of the 4 permutations reaches the observed r2y, which leaves (1 + 0) / (4 + 1) = 0.2,
    // the smallest p-value that 4 permutations can give.
    EXPECT_DOUBLE_EQ(out.figures.at("p_r2y"), 0.2);

    // A test set: the training responses move, the test set's stay; its Q2 is the model's.
    const Matrix trainX = lxtest::RowsOf(s.gasolineX, 0, 40), testX = lxtest::RowsOf(s.gasolineX, 40, 60);
    const Matrix trainY = lxtest::RowsOf(s.octane, 0, 40), testY = lxtest::RowsOf(s.octane, 40, 60);
    // The components, the permutation count and the seed carry over from the first half; only the
    // plan and the data are replaced.
    j.plan = "test";
    j.x = &trainX;
    j.y = &trainY;
    j.testX = &testX;
    j.testY = &testY;
    const Outcome test = Permute(j);
    ASSERT_EQ(test.code, LXA_OK) << test.message;
    lxatest::Request fit;
    fit.kind = LXA_KIND_PLS1;
    fit.components = 3;
    fit.plan = "test";
    fit.x = &trainX;
    fit.y = &trainY;
    fit.testX = &testX;
    fit.testY = &testY;
    const lxatest::Fitted m = lxatest::Fit(fit);
    ASSERT_EQ(m.code, LXA_OK) << m.message;
    EXPECT_TRUE(lxtest::SameBits(test.table.at(0, 2), lxatest::Figure(m.model, "q2", 3)));
    for (int r = 1; r < test.table.rows; ++r) {
        EXPECT_TRUE(std::isfinite(test.table.at(r, 2))) << r;
        // A model trained on shuffled responses is judged on test responses still in their true
        // order, so its q2 has to fall below that of the observed model.
        EXPECT_LT(test.table.at(r, 2), test.table.at(0, 2)) << r;
    }
}

TEST(PermutationTest, RefusedRequestsKeepNothing) {
    const Data& s = Sets();
    struct Case {
        const char* what;
        int kind, permutations;
        const Matrix* y;
        int code;
        const char* argument;
    };
    // A missing y is a bad argument, while a y with too many columns for OPLS is bad data; both
    // name "y" as the culprit.
    const Case cases[] = {
        {"pca", LXA_KIND_PCA, 5, nullptr, LXA_ERROR_ARGUMENT, "kind"},
        {"simca", LXA_KIND_SIMCA, 5, nullptr, LXA_ERROR_ARGUMENT, "kind"},
        {"no permutations", LXA_KIND_PLS1, 0, &s.pulse, LXA_ERROR_ARGUMENT, "permutations"},
        {"negative", LXA_KIND_PLS1, -4, &s.pulse, LXA_ERROR_ARGUMENT, "permutations"},
        {"no responses", LXA_KIND_PLS1, 5, nullptr, LXA_ERROR_ARGUMENT, "y"},
        {"opls of three responses", LXA_KIND_OPLS, 5, &s.linnerudY, LXA_ERROR_DATA, "y"},
    };
    for (const Case& c : cases) {
        Job j;
        j.kind = c.kind;
        j.components = 1;
        j.x = &s.linnerudX;
        j.y = c.y;
        j.permutations = c.permutations;
        // One label for each of the 20 rows, so that SIMCA is refused for its kind and not for
        // lacking classes.
        if (c.kind == LXA_KIND_SIMCA) j.classes.assign(20, "a");
        const Outcome out = Permute(j);
        EXPECT_EQ(out.code, c.code) << c.what << ": " << out.message;
        EXPECT_EQ(out.argument, c.argument) << c.what << ": " << out.message;
        EXPECT_TRUE(out.resultNull) << c.what;
        EXPECT_FALSE(out.message.empty()) << c.what;
    }
    // Points the result at its own address merely to make it non-null; it is never followed.
    // Finding null afterwards proves that the refused call cleared it.
    LxaEvaluation* result = reinterpret_cast<LxaEvaluation*>(&result);
    EXPECT_EQ(lxa_permutation_test(nullptr, nullptr, 5, 1, &result, nullptr), LXA_ERROR_ARGUMENT);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(lxa_permutation_test(nullptr, nullptr, 5, 1, nullptr, nullptr), LXA_ERROR_ARGUMENT);
}

// The log of one run. cancelAt is the number of calls let through before cancelling, and a
// negative value never cancels. It has no lock; the jobs that use it here stay at the default of
// one thread.
struct Calls {
    std::vector<double> fractions;
    std::vector<int> stages;
    int cancelAt = -1;
};

int32_t Record(void* user, int32_t stage, double fraction) {
    Calls& c = *static_cast<Calls*>(user);
    c.fractions.push_back(fraction);
    c.stages.push_back(stage);
    // The call has been logged before this comparison: with cancelAt 0 the first call makes the
    // size 1 and cancels at once, with 3 the fourth call does.
    return c.cancelAt >= 0 && static_cast<int>(c.fractions.size()) > c.cancelAt ? 1 : 0;
}

TEST(PermutationTest, ProgressCoversEveryFitAndCancelKeepsNothing) {
    const Data& s = Sets();
    Job j;
    j.x = &s.gasolineX;
    j.y = &s.octane;
    j.components = 3;
    j.plan = "venetian:5";
    j.permutations = 4;
    const Outcome quiet = Permute(j);
    Calls calls;
    j.progress = Record;
    j.user = &calls;
    const Outcome watched = Permute(j);
    ExpectSameBits(quiet, watched, "with progress");
    ASSERT_FALSE(calls.fractions.empty());
    for (std::size_t i = 0; i < calls.fractions.size(); ++i) {
        EXPECT_EQ(calls.stages[i], LXA_STAGE_VALIDATION);
        EXPECT_GE(calls.fractions[i], i ? calls.fractions[i - 1] : 0.0) << i;
    }
    EXPECT_EQ(calls.fractions.back(), 1.0);
    // Cancels at the first call, at the fourth and at the very last, where the fraction is already
    // 1.0: even then no result may be handed out. Each round gets a fresh log, because the count
    // has to start at zero.
    for (int at : {0, 3, static_cast<int>(calls.fractions.size()) - 1}) {
        Calls cancel;
        cancel.cancelAt = at;
        j.user = &cancel;
        const Outcome out = Permute(j);
        EXPECT_EQ(out.code, LXA_ERROR_CANCELLED) << at;
        EXPECT_TRUE(out.resultNull) << at;
    }
}

// Every allocation of a permutation test failed in turn, on the library's heap and on the
// engine's blocks: LXA_ERROR_MEMORY and nothing left behind.
// Arms the calling thread. A function of its own: with two direct stores to the thread-local
// flag in one function, GCC's UBSan null check of the second reads stale flags and reports a
// null pointer that is not there.
__attribute__((noinline)) void Arm(bool on) { failing_heap::t_armed = on; }

// One complete use of the library, from creating the handles to freeing them, which the sweeps can
// repeat as often as they like because it leaves the job untouched. Unlike Permute it checks the
// creating calls, since under a sweep they can fail as well.
int Session(const Job& j) {
    using namespace failing_heap;
    LxaError* e = nullptr;
    LxaOptions* o = nullptr;
    LxaData* d = nullptr;
    LxaEvaluation* result = nullptr;
    std::vector<const char*> classes, groups;
    // Reserved while the heap is still disarmed: otherwise the push_back calls in Prepare would
    // allocate in the armed stretch and a failure would hit the test's own code instead of the
    // library.
    classes.reserve(j.classes.size());
    groups.reserve(j.groups.size());
    // Armed only when a sweep is running, so the plain call that precedes the sweeps runs without
    // induced failures.
    Arm(g_sweeping);
    int code = lxa_error_create(&e);
    if (!code) code = lxa_options_create(&o, e);
    if (!code) code = lxa_data_create(&d, e);
    if (!code) code = Prepare(j, o, d, e, classes, groups);
    if (!code) code = lxa_permutation_test(o, d, j.permutations, j.seed, &result, e);
    double p = 0.0;
    if (!code) code = lxa_evaluation_figure(result, "p_q2", 0, &p, e);
    // Disarmed before the expectation and the frees, so that no failure is injected into the test
    // framework or the cleanup.
    Arm(false);
    if (code == LXA_ERROR_MEMORY) {
        EXPECT_EQ(result, nullptr);
    }
    lxa_evaluation_free(result);
    lxa_data_free(d);
    lxa_options_free(o);
    lxa_error_free(e);
    return code;
}

TEST(PermutationTest, EveryAllocationFailedInTurnGivesMemoryAndNoLeak) {
    using namespace failing_heap;
    const Data& s = Sets();
    Job pls;
    pls.kind = LXA_KIND_PLS2;
    pls.x = &s.linnerudX;
    pls.y = &s.linnerudY;
    pls.plan = "venetian:4";
    pls.permutations = 2;
    Job da;
    da.kind = LXA_KIND_PLSDA;
    da.x = &s.linnerudX;
    // Seven a, seven b and six c over the 20 rows, enough for each of the 3 stratified folds to
    // get every class.
    da.classes = {"a", "b", "a", "b", "a", "b", "a", "b", "a", "b",
                  "c", "c", "a", "b", "c", "c", "a", "b", "c", "c"};
    da.plan = "stratified:3:1";
    da.permutations = 2;
    for (const Job* j : {&pls, &da}) {
        // The session has to succeed undisturbed first; otherwise a failure during the sweep could
        // have a cause other than the allocation.
        ASSERT_EQ(Session(*j), LXA_OK);
        const auto session = [&] { return Session(*j); };
        for (bool persistent : {false, true}) {
            // The lower bounds guard against a sweep that passes because it met hardly any
            // allocations.
            EXPECT_GT(SweepHeap(session, persistent, j->plan.c_str()), 100) << persistent;
            EXPECT_GT(SweepEngineBlocks(session, persistent, j->plan.c_str()), 3) << persistent;
        }
    }
}

}  // namespace
