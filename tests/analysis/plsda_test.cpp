// PLS-DA on the wine data: the plans (stratified folds, the plan matters on sorted data), the
// figures against counts made from the assignments, two classes, unknown test classes,
// predict, model documents and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "plsda_wine.h"

namespace {

using namespace plsdatest;

// The file is read once, at the first call, and the same object serves every later one. It lives
// until the program ends, so requests may keep pointers into it.
const Wine& WineData() {
    static const Wine w = ReadWine(LATENTIX_WINE);
    return w;
}

// The matrix is lent by pointer while the labels are copied. A test can therefore relabel objects
// in its own request without touching the shared wine data, but to change the measurements it must
// point x at a vector of its own.
Request WineRequest(const std::string& plan, int components) {
    const Wine& w = WineData();
    Request r;
    r.x = &w.x;
    r.rows = w.rows;
    r.cols = w.cols;
    r.classes = w.classes;
    r.plan = plan;
    r.components = components;
    return r;
}

// Rows of the wine data whose class is in keep.
struct Subset {
    // Row by row, rows times the wine's column count values. The column count is not kept here, so
    // callers take it from WineData().
    std::vector<double> x;
    std::vector<std::string> classes;
    int rows = 0;
};
// every and offset act on the row's index in the whole wine data, not on its place among the kept
// rows. Calls with every 2 and offsets 0 and 1 thus share no row, which gives a training and a
// test set. The defaults keep every row of the wanted classes, since i % 1 is 0; an offset not
// below every keeps none. The rows stay in their sorted order.
Subset RowsOf(const std::set<std::string>& keep, int every = 1, int offset = 0) {
    const Wine& w = WineData();
    Subset s;
    for (int i = 0; i < w.rows; ++i) {
        if (!keep.count(w.classes[i]) || (i % every) != offset) continue;
        s.x.insert(s.x.end(), w.x.begin() + static_cast<long>(i) * w.cols,
                   w.x.begin() + static_cast<long>(i + 1) * w.cols);
        s.classes.push_back(w.classes[i]);
        ++s.rows;
    }
    return s;
}

// Copies each note into a string of its own, so the list can be used without regard to how long
// the model keeps its text.
std::vector<std::string> Notes(const LxaModel* m) {
    int32_t count = 0;
    lxa_model_class_note_count(m, &count);
    std::vector<std::string> notes;
    for (int i = 0; i < count; ++i) {
        const char* note = nullptr;
        lxa_model_class_note(m, i, &note, nullptr);
        notes.push_back(note);
    }
    return notes;
}

// Compares the bytes, which is stricter than == on doubles: 0.0 and -0.0 differ here. The sizes
// are compared first because memcmp reads a.size() values from both sides. Two empty vectors count
// as equal.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Checks the balance twice, within each class and over the whole folds, then that the plan text
// alone fixes the split.
TEST(PlsdaPlans, StratifiedFoldsHoldEveryClassInProportion) {
    const Wine& w = WineData();
    Result f = Fit(WineRequest("stratified:5:11", 2));
    ASSERT_EQ(f.code, LXA_OK) << f.message;
    const std::vector<double> folds = Table(f.model, "folds");
    ASSERT_EQ(static_cast<int>(folds.size()), w.rows);
    std::map<std::string, int> total;
    std::map<std::pair<int, std::string>, int> held;
    std::vector<int> size(5, 0);
    for (int i = 0; i < w.rows; ++i) {
        // The table numbers folds from 1 and stores them as doubles. The two assertions below stop
        // the test before a bad number could index outside size.
        const int fold = static_cast<int>(folds[i]) - 1;
        ASSERT_GE(fold, 0);
        ASSERT_LT(fold, 5);
        ++size[fold];
        ++total[w.classes[i]];
        // A pair that never occurs is created as 0 when it is read further down, so a fold that
        // misses a class is judged like the others instead of being passed over.
        ++held[{fold, w.classes[i]}];
    }
    for (const auto& [name, count] : total)
        for (int fold = 0; fold < 5; ++fold) {
            // A class of 48 gives 48 / 5 = 9, so each fold must hold 9 or 10 of it. For a class of
            // 50 the bounds are 10 and 11, and since the five counts add up to 50, all of them
            // must be 10.
            const int h = held[{fold, name}];
            EXPECT_TRUE(h == count / 5 || h == count / 5 + 1)
                << name << " fold " << fold + 1 << ": " << h;
        }
    // Not implied by the check per class: if three classes each put their odd objects into the
    // same folds, those folds could be three objects larger than the rest. The leftovers of one
    // class have to go on where those of the last one stopped, which for 178 objects gives folds
    // of 35 or 36.
    EXPECT_LE(
        *std::max_element(size.begin(), size.end()) - *std::min_element(size.begin(), size.end()),
        1);

    // The seed decides the folds, the same on every run; another seed gives others.
    Result again = Fit(WineRequest("stratified:5:11", 2));
    Result other = Fit(WineRequest("stratified:5:12", 2));
    EXPECT_TRUE(SameBits(folds, Table(again.model, "folds")));
    EXPECT_FALSE(SameBits(folds, Table(other.model, "folds")));
    int kind = 0;
    const char* plan = nullptr;
    lxa_model_validation(f.model, &kind, &plan, nullptr);
    EXPECT_EQ(kind, 2);
    EXPECT_STREQ(plan, "stratified:5:11");
}

// Fits the same options and data twice, first without labels and then with them. The refusal in
// between must leave both handles usable.
TEST(PlsdaPlans, StratifiedPlanServesRegressionWithClassLabels) {
    // Labels given to a PLS2 model drive the stratified folds only.
    const Wine& w = WineData();
    std::vector<double> y(static_cast<std::size_t>(w.rows) * 2);
    for (int i = 0; i < w.rows; ++i) {
        // The responses are two of the wine's own columns, at index 12 and 9, stored in pairs per
        // object.
        y[2 * i] = w.x[static_cast<std::size_t>(i) * w.cols + 12];
        y[2 * i + 1] = w.x[static_cast<std::size_t>(i) * w.cols + 9];
    }
    LxaOptions* o = nullptr;
    LxaData* d = nullptr;
    LxaModel* m = nullptr;
    lxa_options_create(&o, nullptr);
    lxa_data_create(&d, nullptr);
    lxa_options_set_kind(o, LXA_KIND_PLS2, nullptr);
    lxa_options_set_components(o, 2, nullptr);
    ASSERT_EQ(lxa_options_set_validation(o, "stratified:4:3", nullptr), LXA_OK);
    // Passes 12 columns but a row step of w.cols, so the last column used as a response, index 12,
    // stays out of X. Index 9 is both in X and a response, which does no harm to a test of the
    // folds.
    lxa_data_set_x(d, w.x.data(), w.rows, 12, w.cols, 1, nullptr);
    lxa_data_set_y(d, y.data(), w.rows, 2, 2, 1, nullptr);
    LxaError* e = nullptr;
    lxa_error_create(&e);
    // The plan text itself was accepted above, when the options could not know about labels. That
    // they are missing can only come out here, where options and data meet.
    EXPECT_EQ(lxa_fit(o, d, &m, e), LXA_ERROR_ARGUMENT);
    EXPECT_NE(std::string(lxa_error_message(e)).find("class label"), std::string::npos)
        << lxa_error_message(e);
    const std::vector<const char*> labels = Pointers(w.classes);
    ASSERT_EQ(lxa_data_set_classes_text(d, labels.data(), w.rows, nullptr), LXA_OK);
    ASSERT_EQ(lxa_fit(o, d, &m, e), LXA_OK) << lxa_error_message(e);
    int32_t kind = 0;
    lxa_model_shape(m, &kind, nullptr, nullptr, nullptr, nullptr);
    // The labels must not turn the regression into a classification: the kind stays as it was set,
    // and the fold table shows that the stratified plan was really used.
    EXPECT_EQ(kind, LXA_KIND_PLS2);
    EXPECT_FALSE(Table(m, "folds").empty());
    lxa_model_free(m);
    lxa_error_free(e);
    lxa_data_free(d);
    lxa_options_free(o);
}

// One data set under three plans, with the components and the data the same, so that a difference
// in the validated error can only come from how the rows are split.
TEST(Plsda, ThePlanMattersOnSortedData) {
    // The wine rows are sorted by cultivar: three contiguous folds each hold out (nearly) one
    // whole class, which the fold's model has never seen; venetian and stratified folds hold
    // every class in each fold.
    Result contiguous = Fit(WineRequest("contiguous:3", 4));
    Result venetian = Fit(WineRequest("venetian:3", 4));
    Result stratified = Fit(WineRequest("stratified:3:1", 4));
    ASSERT_EQ(contiguous.code, LXA_OK) << contiguous.message;
    ASSERT_EQ(venetian.code, LXA_OK) << venetian.message;
    ASSERT_EQ(stratified.code, LXA_OK) << stratified.message;
    for (int a = 2; a <= 4; ++a) {
        // The balanced error is the mean of the error rates per class, so above 0.5 means that on
        // average more than half of each class is assigned wrongly. The other plans have to stay
        // under a tenth of that.
        EXPECT_GT(ClassFigure(contiguous.model, "val_ber", a), 0.5) << a;
        EXPECT_LT(ClassFigure(venetian.model, "val_ber", a), 0.05) << a;
        EXPECT_LT(ClassFigure(stratified.model, "val_ber", a), 0.05) << a;
        // The calibration does not depend on the plan.
        EXPECT_EQ(ClassFigure(contiguous.model, "ber", a), ClassFigure(venetian.model, "ber", a));
    }
    // A plan that holds out a class as a whole must also be reported in words. The first note has
    // to quote the class that heads the sorted rows, and the venetian plan, which spreads the
    // classes, must give no note.
    const std::vector<std::string> notes = Notes(contiguous.model);
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes[0].find("\"cultivar_1\""), std::string::npos) << notes[0];
    EXPECT_TRUE(Notes(venetian.model).empty());
}

// Recounts everything from the table of assignments, first for the calibration and then for the
// validation, and holds the confusion matrix and the figures against that count. Only the
// assignments are taken from the model, and they in turn are checked against the class values.
TEST(Plsda, FiguresEqualCountsOfTheAssignments) {
    const Wine& w = WineData();
    std::vector<std::string> classes(w.classes);
    // Sorted labels without duplicates give the model's own class order. The position in this list
    // is used as the class number below, so any other order would put the counts into the wrong
    // rows and columns.
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    const int C = static_cast<int>(classes.size()), A = 4, n = w.rows;
    Result f = Fit(WineRequest("venetian:7", A));
    ASSERT_EQ(f.code, LXA_OK) << f.message;
    for (int validation = 0; validation <= 1; ++validation) {
        int rows = 0, cols = 0;
        // One row per object and one column per component count. The entries are class numbers
        // counted from 1.
        const std::vector<double> assigned = Table(
            f.model, validation ? "validation_class_assigned" : "class_assigned", &rows, &cols);
        ASSERT_EQ(rows, n);
        ASSERT_EQ(cols, A);
        const std::vector<double> values =
            Table(f.model, validation ? "validation_class_values" : "class_values");
        // The values are kept for the full A components only, C per object, so only the last
        // column of the assignments can be checked against them. On equal values max_element takes
        // the first, that is the lower class number.
        for (int i = 0; i < n; ++i) {
            // The assignment after A components is the largest of the kept values.
            const double* v = &values[static_cast<std::size_t>(i) * C];
            EXPECT_EQ(assigned[static_cast<std::size_t>(i) * A + A - 1],
                      1 + (std::max_element(v, v + C) - v));
        }
        const std::string prefix = validation ? "val_" : "";
        for (int a = 1; a <= A; ++a) {
            // Actual classes are the rows and assigned classes the columns, stored row by row.
            std::vector<int> counts(static_cast<std::size_t>(C) * C, 0);
            for (int i = 0; i < n; ++i) {
                const int actual = static_cast<int>(
                    std::find(classes.begin(), classes.end(), w.classes[i]) - classes.begin());
                // With C = 3, an object of the second class (actual 1) assigned to class number 3
                // is counted at 1 * 3 + 3 - 1 = 5, the last cell of the second row.
                ++counts[static_cast<std::size_t>(actual) * C +
                         static_cast<int>(assigned[static_cast<std::size_t>(i) * A + a - 1]) - 1];
            }
            EXPECT_EQ(Confusion(f.model, a, validation), counts) << prefix << a;
            int correct = 0;
            double ber = 0.0;
            for (int c = 0; c < C; ++c) {
                // The row sum of class c is the number of objects that belong to it, the column
                // sum the number assigned to it. The loop variable r runs over columns in the
                // first sum and over rows in the second.
                int inClass = 0, assignedTo = 0;
                for (int r = 0; r < C; ++r) {
                    inClass += counts[static_cast<std::size_t>(c) * C + r];
                    assignedTo += counts[static_cast<std::size_t>(r) * C + c];
                }
                const int tp = counts[static_cast<std::size_t>(c) * C + c];
                correct += tp;
                // With 178 objects, 48 in the class, 49 assigned to it and 47 of these right,
                // there are 130 negatives and 2 false positives, so the specificity is 128 / 130.
                const int negatives = n - inClass, falsePositives = assignedTo - tp;
                EXPECT_DOUBLE_EQ(ClassFigure(f.model, (prefix + "sensitivity").c_str(), a, c),
                                 double(tp) / inClass);
                EXPECT_DOUBLE_EQ(ClassFigure(f.model, (prefix + "specificity").c_str(), a, c),
                                 double(negatives - falsePositives) / negatives);
                EXPECT_DOUBLE_EQ(ClassFigure(f.model, (prefix + "precision").c_str(), a, c),
                                 double(tp) / assignedTo);
                // Every class adds its own error rate, whatever its size, and the sum is divided
                // by C below. Classes of 10 and 90 objects with 5 and 0 errors give a balanced
                // error of 0.25, although the accuracy is 0.95.
                ber += 1.0 - double(tp) / inClass;
            }
            EXPECT_DOUBLE_EQ(ClassFigure(f.model, (prefix + "accuracy").c_str(), a),
                             double(correct) / n);
            EXPECT_DOUBLE_EQ(ClassFigure(f.model, (prefix + "ber").c_str(), a), ber / C);
        }
    }
    // The recommended count and the figure it rests on.
    int32_t recommended = 0;
    const char* figure = nullptr;
    double value = 0.0;
    ASSERT_EQ(lxa_model_recommended(f.model, &recommended, &figure, &value, nullptr), LXA_OK);
    EXPECT_STREQ(figure, "ber_cv");
    EXPECT_EQ(value, ClassFigure(f.model, "val_ber", recommended));
    // The recommended count is the smallest whose error, less its own uncertainty, is not above
    // the lowest error of all. With errors 0.10, 0.04, 0.03 and uncertainties 0.02, 0.015, 0.01
    // the lowest is 0.03; one component gives 0.08 and fails, two give 0.025 and are chosen. The
    // start value 1.0 is the highest an error rate can be.
    double best = 1.0;
    for (int a = 1; a <= A; ++a) best = std::min(best, ClassFigure(f.model, "val_ber", a));
    // Every smaller count must miss the bound, which shows that the first one to meet it was
    // taken. The check after the loop shows that the recommended one does meet it.
    for (int a = 1; a < recommended; ++a)
        EXPECT_GT(ClassFigure(f.model, "val_ber", a) - ClassFigure(f.model, "val_ber_error", a),
                  best);
    EXPECT_LE(value - ClassFigure(f.model, "val_ber_error", recommended), best);
}

// Floating-point sums depend on the order of their terms, so equal bits require that results are
// not combined in the order in which threads happen to finish.
TEST(Plsda, FoldsOnThreadsGiveTheSameBits) {
    Request r = WineRequest("stratified:6:4", 4);
    r.steps = "snv";
    Result one = Fit(r);
    // Only the thread setting changes between the two fits; data, seed and preprocessing are the
    // same request.
    r.threads = 0;
    Result many = Fit(r);
    ASSERT_EQ(one.code, LXA_OK) << one.message;
    ASSERT_EQ(many.code, LXA_OK) << many.message;
    for (const char* table :
         {"validation_class_values", "validation_class_assigned", "validation_classification"})
        EXPECT_TRUE(SameBits(Table(one.model, table), Table(many.model, table))) << table;
}

// Compares the two-class model with regressions built by hand: exactly with one 0/1 column, and up
// to rounding with both columns.
TEST(Plsda, TwoClassesAreOnePls1Response) {
    const Subset s = RowsOf({"cultivar_1", "cultivar_2"});
    Request r;
    r.x = &s.x;
    r.rows = s.rows;
    r.cols = WineData().cols;
    r.classes = s.classes;
    r.plan = "venetian:5";
    r.components = 3;
    Result f = Fit(r);
    ASSERT_EQ(f.code, LXA_OK) << f.message;
    int32_t kind = 0, responses = 0;
    lxa_model_shape(f.model, &kind, nullptr, nullptr, nullptr, &responses);
    EXPECT_EQ(kind, LXA_KIND_PLSDA);
    EXPECT_EQ(responses, 1);
    // The same as a PLS1 model of the first class's 0/1 column, bit for bit.
    std::vector<double> y(static_cast<std::size_t>(s.rows));
    // The class that sorts first is the one coded 1. Coding the other one would swap the two class
    // values.
    for (int i = 0; i < s.rows; ++i) y[i] = s.classes[i] == "cultivar_1" ? 1.0 : 0.0;
    LxaOptions* o = nullptr;
    LxaData* d = nullptr;
    LxaModel* pls = nullptr;
    lxa_options_create(&o, nullptr);
    lxa_data_create(&d, nullptr);
    lxa_options_set_kind(o, LXA_KIND_PLS1, nullptr);
    lxa_options_set_components(o, 3, nullptr);
    lxa_options_set_validation(o, "venetian:5", nullptr);
    lxa_data_set_x(d, s.x.data(), s.rows, r.cols, r.cols, 1, nullptr);
    lxa_data_set_y(d, y.data(), s.rows, 1, 1, 1, nullptr);
    ASSERT_EQ(lxa_fit(o, d, &pls, nullptr), LXA_OK);
    // The table holds the measured column beside the predicted one, so equal bits confirm the 0/1
    // coding as well as the predictions.
    EXPECT_TRUE(SameBits(Table(f.model, "validated"), Table(pls, "validated")));
    EXPECT_TRUE(SameBits(Table(f.model, "fitted"), Table(pls, "fitted")));
    const std::vector<double> values = Table(f.model, "validation_class_values");
    const std::vector<double> validated = Table(pls, "validated");  // measured, predicted
    // Both tables have two columns per object, but with different meanings: the values are one per
    // class, the other pair is measured and predicted. The second class value is not fitted but is
    // 1 minus the first, so it can be compared exactly.
    for (int i = 0; i < s.rows; ++i) {
        EXPECT_EQ(values[2 * i], validated[2 * i + 1]);
        EXPECT_EQ(values[2 * i + 1], 1.0 - validated[2 * i + 1]);
    }
    // Two columns, d and 1 - d, fitted by PLS2 give the same values up to rounding: the second
    // column adds nothing.
    std::vector<double> both(static_cast<std::size_t>(s.rows) * 2);
    for (int i = 0; i < s.rows; ++i) {
        both[2 * i] = y[i];
        both[2 * i + 1] = 1.0 - y[i];
    }
    LxaModel* pls2 = nullptr;
    // The options and data are used again with only the kind and the responses replaced, so X, the
    // plan and the three components are those of the fit before.
    lxa_options_set_kind(o, LXA_KIND_PLS2, nullptr);
    lxa_data_set_y(d, both.data(), s.rows, 2, 2, 1, nullptr);
    ASSERT_EQ(lxa_fit(o, d, &pls2, nullptr), LXA_OK);
    const std::vector<double> twoColumns =
        Table(pls2, "validated");  // per column measured, predicted
    // Two responses make four columns per object, with the predictions at 1 and 3. A tolerance is
    // needed because the two-column fit reaches the values by other arithmetic.
    for (int i = 0; i < s.rows; ++i) {
        EXPECT_NEAR(values[2 * i], twoColumns[4 * i + 1], 1e-12);
        EXPECT_NEAR(values[2 * i + 1], twoColumns[4 * i + 3], 1e-12);
    }
    lxa_model_free(pls2);
    lxa_model_free(pls);
    lxa_data_free(d);
    lxa_options_free(o);
}

// The integers are chosen so that number order and text order differ: as text "10" would come
// before "9". They also reverse the order of the cultivars, so the classes cannot simply follow
// the rows.
TEST(Plsda, IntegerLabelsAndRowOrderDoNotChangeTheClasses) {
    const Wine& w = WineData();
    Request r = WineRequest("none", 3);
    r.useIntegers = true;
    for (const std::string& c : w.classes)
        r.integers.push_back(c == "cultivar_1" ? 10 : c == "cultivar_2" ? 9 : -4);
    Result f = Fit(r);
    ASSERT_EQ(f.code, LXA_OK) << f.message;
    const char* names[3] = {};
    int64_t values[3] = {};
    for (int c = 0; c < 3; ++c) {
        // Set to 1 when the labels were given as integers; the number then comes back beside the
        // name, which is its decimal text.
        int32_t integers = 0;
        lxa_model_class_name(f.model, c, &names[c], nullptr);
        lxa_model_class_value(f.model, c, &integers, &values[c], nullptr);
        EXPECT_EQ(integers, 1);
    }
    EXPECT_STREQ(names[0], "-4");
    EXPECT_STREQ(names[1], "9");
    EXPECT_STREQ(names[2], "10");
    EXPECT_EQ(values[2], 10);

    // Rows reversed: the same classes in the same order and the same values per object, up to
    // the rounding of sums taken in the other order.
    Request reversed = r;
    std::vector<double> x;
    for (int i = w.rows - 1; i >= 0; --i)
        x.insert(x.end(), w.x.begin() + static_cast<long>(i) * w.cols,
                 w.x.begin() + static_cast<long>(i + 1) * w.cols);
    // The request keeps only a pointer, so x has to outlive the fit. The labels are reversed along
    // with the rows, in this request's own copy, so that each object keeps its class.
    reversed.x = &x;
    std::reverse(reversed.integers.begin(), reversed.integers.end());
    Result g = Fit(reversed);
    ASSERT_EQ(g.code, LXA_OK) << g.message;
    const char* first = nullptr;
    lxa_model_class_name(g.model, 0, &first, nullptr);
    EXPECT_STREQ(first, "-4");
    const std::vector<double> a = Table(f.model, "class_values"),
                              b = Table(g.model, "class_values");
    // Object i of the first fit is object rows - 1 - i of the second, while the class index c is
    // the same in both because the class order comes from the labels.
    for (int i = 0; i < w.rows; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a[static_cast<std::size_t>(i) * 3 + c],
                        b[static_cast<std::size_t>(w.rows - 1 - i) * 3 + c], 1e-9);
}

// Trains on the even rows of two cultivars and tests on the odd rows of all three, so the third is
// found in the test set only.
TEST(Plsda, TestSetClassesTheModelDoesNotKnowCountAsErrors) {
    const Subset train = RowsOf({"cultivar_1", "cultivar_2"}, 2, 0);
    const Subset test = RowsOf({"cultivar_1", "cultivar_2", "cultivar_3"}, 2, 1);
    Request r;
    r.x = &train.x;
    r.rows = train.rows;
    r.cols = WineData().cols;
    r.classes = train.classes;
    r.plan = "test";
    r.components = 3;
    r.testX = &test.x;
    r.testRows = test.rows;
    r.testClasses = test.classes;
    Result f = Fit(r);
    ASSERT_EQ(f.code, LXA_OK) << f.message;
    int32_t classes = 0, unknown = 0;
    lxa_model_class_count(f.model, &classes, &unknown, nullptr);
    // The model's own classes and the unknown ones are counted apart, but named through one index:
    // the unknown follow the known, so with two known classes the unknown one has index 2.
    EXPECT_EQ(classes, 2);
    EXPECT_EQ(unknown, 1);
    const char* name = nullptr;
    lxa_model_class_name(f.model, 2, &name, nullptr);
    EXPECT_STREQ(name, "cultivar_3");
    int rows = 0, cols = 0;
    // The matrix is no longer square. There is a row for each actual class, the unknown one last,
    // but columns only for the two classes the model can assign.
    const std::vector<int> counts = Confusion(f.model, 3, 1, &rows, &cols);
    ASSERT_EQ(rows, 3);
    ASSERT_EQ(cols, 2);
    const int third =
        static_cast<int>(std::count(test.classes.begin(), test.classes.end(), "cultivar_3"));
    // Cells 4 and 5 are the third row of two columns. Each object of the unknown class is still
    // assigned to one of the known ones, so the two cells together must hold all of them.
    EXPECT_EQ(counts[4] + counts[5], third);
    // Accuracy over every test object, the unknown ones never right; the balanced error rate
    // over the three actual classes, the unknown one with error 1.
    const double accuracy = ClassFigure(f.model, "val_accuracy", 3);
    EXPECT_DOUBLE_EQ(accuracy, double(counts[0] + counts[3]) / test.rows);
    EXPECT_LE(accuracy, 1.0 - double(third) / test.rows);
    // Cells 0 and 3 are the right assignments of the two known classes. Even if both classes were
    // without error, the figure would be (0 + 0 + 1) / 3, a third.
    const double e1 = 1.0 - double(counts[0]) / (counts[0] + counts[1]);
    const double e2 = 1.0 - double(counts[3]) / (counts[2] + counts[3]);
    EXPECT_DOUBLE_EQ(ClassFigure(f.model, "val_ber", 3), (e1 + e2 + 1.0) / 3.0);
    const std::vector<std::string> notes = Notes(f.model);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("\"cultivar_3\" (" + std::to_string(third) + ")"), std::string::npos)
        << notes[0];
    EXPECT_NE(notes[0].find("counts as an error"), std::string::npos) << notes[0];
    const char* figure = nullptr;
    lxa_model_recommended(f.model, nullptr, &figure, nullptr, nullptr);
    // The recommendation names its source: with a test set it rests on the test error, where the
    // cross-validated fit reports "ber_cv".
    EXPECT_STREQ(figure, "ber_test");
}

// Predicts three wines, one of each cultivar, and an extreme one made from the second, then
// compares the values with plain regression and with the fitted values.
TEST(Plsda, PredictAssignsAndFlagsAnObjectFarFromEveryClass) {
    const Wine& w = WineData();
    Result f = Fit(WineRequest("venetian:5", 3));
    ASSERT_EQ(f.code, LXA_OK) << f.message;
    // Objects 1, 80 and 150 as they are, and object 80 moved far along every variable.
    std::vector<double> x;
    for (int i : {0, 79, 149})
        x.insert(x.end(), w.x.begin() + static_cast<long>(i) * w.cols,
                 w.x.begin() + static_cast<long>(i + 1) * w.cols);
    // A copy of the second object. It is taken out first because a vector must not be given a
    // range of itself to insert.
    std::vector<double> far(x.begin() + w.cols, x.begin() + 2 * w.cols);
    // Even columns are multiplied by -3 and odd ones by 6, so the object does not merely grow but
    // also loses the pattern between its variables.
    for (int j = 0; j < w.cols; ++j) far[j] = far[j] * (j % 2 ? 6.0 : -3.0);
    x.insert(x.end(), far.begin(), far.end());
    const int h = 4;
    // Filled with -1, since 0 is both a valid class and the flag of an ordinary object; an entry
    // that was never written would otherwise pass.
    std::vector<int32_t> assigned(h, -1), flags(h, -1);
    std::vector<double> values(h * 3), t2(h), q(h);
    ASSERT_EQ(lxa_predict_classes(f.model, x.data(), h, w.cols, w.cols, 1, assigned.data(),
                                  values.data(), t2.data(), q.data(), flags.data(), nullptr),
              LXA_OK);
    // Classes count from 0 here, unlike in the "class_assigned" table, where they count from 1.
    EXPECT_EQ(assigned[0], 0);
    EXPECT_EQ(assigned[1], 1);
    EXPECT_EQ(assigned[2], 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(flags[i], 0) << i;
    EXPECT_NE(flags[3], 0);
    double t2Limit = 0.0, qLimit = 0.0;
    lxa_model_limits(f.model, &t2Limit, &qLimit, nullptr);
    EXPECT_GT(q[3], qLimit);
    // The values are those of the regression on the 0/1 columns.
    std::vector<double> responses(h * 3);
    ASSERT_EQ(lxa_predict(f.model, x.data(), h, w.cols, w.cols, 1, responses.data(), nullptr,
                          nullptr, nullptr, nullptr, nullptr),
              LXA_OK);
    EXPECT_TRUE(SameBits(values, responses));
    // The first three equal the fitted class values of those objects.
    const std::vector<double> fitted = Table(f.model, "class_values");
    // Position 3 + c belongs to the second predicted object, which is row 79 of the wine data, so
    // its fitted values begin at 79 * 3.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(values[3 + c], fitted[79 * 3 + c], 1e-12);
}

// Follows one document through three uses: loaded as it is, loaded with the class entries taken
// out, and loaded with class lists that must be refused.
TEST(Plsda, TheModelDocumentKeepsTheClasses) {
    const Wine& w = WineData();
    Request r = WineRequest("stratified:4:2", 3);
    r.steps = "snv";
    Result f = Fit(r);
    ASSERT_EQ(f.code, LXA_OK) << f.message;
    char* text = nullptr;
    ASSERT_EQ(lxa_model_save_string(f.model, &text, nullptr), LXA_OK);
    // Copied so that the library's text can be freed at once; the later parts all start from this
    // copy.
    const std::string document = text;
    lxa_string_free(text);
    LxaModel* loaded = nullptr;
    ASSERT_EQ(lxa_model_load_string(document.c_str(), &loaded, nullptr), LXA_OK);
    int32_t kind = 0, recommended = 0, fitted = 0;
    lxa_model_shape(loaded, &kind, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(kind, LXA_KIND_PLSDA);
    lxa_model_recommended(loaded, &recommended, nullptr, nullptr, nullptr);
    lxa_model_recommended(f.model, &fitted, nullptr, nullptr, nullptr);
    EXPECT_EQ(recommended, fitted);
    std::vector<int32_t> a1(w.rows), a2(w.rows), f1(w.rows), f2(w.rows);
    std::vector<double> v1(w.rows * 3), v2(w.rows * 3);
    lxa_predict_classes(f.model, w.x.data(), w.rows, w.cols, w.cols, 1, a1.data(), v1.data(),
                        nullptr, nullptr, f1.data(), nullptr);
    ASSERT_EQ(lxa_predict_classes(loaded, w.x.data(), w.rows, w.cols, w.cols, 1, a2.data(),
                                  v2.data(), nullptr, nullptr, f2.data(), nullptr),
              LXA_OK);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(f1, f2);
    // Equal bits after a round trip through text mean that the document writes its numbers with
    // enough digits to restore each double exactly.
    EXPECT_TRUE(SameBits(v1, v2));
    // A loaded model keeps no figures and says so.
    double value = 0.0;
    EXPECT_EQ(lxa_model_class_figure(loaded, "ber", 1, 0, &value, nullptr), LXA_ERROR_STATE);
    lxa_model_free(loaded);

    // Without the classes the document is the PLS2 regression on the 0/1 columns: a reader that
    // knows no classes predicts the per-class values.
    nlohmann::json j = nlohmann::json::parse(document);
    EXPECT_EQ(j["kind"], "pls2");
    EXPECT_EQ(j["classes"], nlohmann::json({"cultivar_1", "cultivar_2", "cultivar_3"}));
    // The entries are erased from a copy, because j is needed whole as the base of the refused
    // documents below.
    nlohmann::json plain = j;
    plain.erase("classes");
    plain.erase("classLabels");
    ASSERT_EQ(lxa_model_load_string(plain.dump().c_str(), &loaded, nullptr), LXA_OK);
    lxa_model_shape(loaded, &kind, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(kind, LXA_KIND_PLS2);
    std::vector<double> responses(w.rows * 3);
    lxa_predict(loaded, w.x.data(), w.rows, w.cols, w.cols, 1, responses.data(), nullptr, nullptr,
                nullptr, nullptr, nullptr);
    // Compared with the class values of the model before saving, so neither the text nor the
    // missing classes may change a bit.
    EXPECT_TRUE(SameBits(responses, v1));
    // Assigning classes needs the class list, so on the same document read as a regression this
    // call is refused although plain prediction works.
    EXPECT_EQ(lxa_predict_classes(loaded, w.x.data(), 1, w.cols, w.cols, 1, a2.data(), nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
              LXA_ERROR_STATE);
    lxa_model_free(loaded);

    // Classes that do not fit the responses, or out of order, are refused.
    struct Case {
        const char* what;
        nlohmann::json classes;
    };
    const Case cases[] = {{"two classes for three responses", {"a", "b"}},
                          {"one class", {"a"}},
                          {"not in order", {"b", "a", "c"}},
                          {"an empty name", {"", "a", "b"}}};
    for (const Case& c : cases) {
        // Each case starts from the good document and replaces only its class list, so a refusal
        // can have no other cause.
        nlohmann::json bad = j;
        bad["classes"] = c.classes;
        LxaError* e = nullptr;
        lxa_error_create(&e);
        EXPECT_EQ(lxa_model_load_string(bad.dump().c_str(), &loaded, e), LXA_ERROR_DOCUMENT)
            << c.what;
        // Before the first case the variable still holds the address of the model freed above, so
        // null here shows that a failed load resets its output.
        EXPECT_EQ(loaded, nullptr);
        lxa_error_free(e);
    }
}

// Each case spoils one thing in a request that would otherwise fit, then checks the code, a part
// of the message and that no model comes back.
TEST(Plsda, BadInputIsRefusedWithAMessageNamingTheClass) {
    const Wine& w = WineData();
    const Subset two = RowsOf({"cultivar_1", "cultivar_3"});
    struct Case {
        const char* what;
        std::function<void(Request&)> change;
        int code;
        std::string message;  // a part of the message
    };
    // Some of the changes refer to two and w and lend their matrices to the request, so both must
    // live as long as this list is used.
    const std::vector<Case> cases = {
        {"one class", [](Request& r) { std::fill(r.classes.begin(), r.classes.end(), "only"); },
         LXA_ERROR_MODEL, "every object is of class \"only\""},
        {"a class of one object under cross-validation",
         [](Request& r) {
             // Relabelling one object creates a fourth class of size one. The fold that holds it
             // out trains without that class, so it could never be validated.
             r.classes[17] = "lonely";
             r.plan = "venetian:5";
         },
         LXA_ERROR_MODEL, "class \"lonely\" has one object"},
        {"the same under leave-one-out",
         [](Request& r) {
             r.classes[17] = "lonely";
             r.plan = "loo";
         },
         LXA_ERROR_MODEL, "class \"lonely\" has one object"},
        {"the same under the stratified plan",
         [](Request& r) {
             r.classes[17] = "lonely";
             r.plan = "stratified:3:1";
         },
         LXA_ERROR_MODEL, "class \"lonely\" has one object"},
        {"an empty label", [](Request& r) { r.classes[41] = ""; }, LXA_ERROR_ARGUMENT,
         "object 42 is empty"},
        {"as many classes as objects",
         [](Request& r) {
             for (int i = 0; i < r.rows; ++i) r.classes[i] = "c" + std::to_string(i);
         },
         LXA_ERROR_MODEL, "178 classes among 178 objects"},
        {"fewer labels than objects", [](Request& r) { r.classes.pop_back(); }, LXA_ERROR_ARGUMENT,
         "177 class labels and 178 objects"},
        {"a fold that trains on one class",
         [&](Request& r) {
             // The rows are still sorted, cultivar_1 first, and the second half takes in every row
             // of cultivar_3. What is left to train on for that fold is one class only.
             r.x = &two.x;
             r.rows = two.rows;
             r.classes = two.classes;
             r.plan = "contiguous:2";
         },
         LXA_ERROR_MODEL,
         "fold 2 of validation plan \"contiguous:2\" leaves only class \"cultivar_1\""},
        {"a test set without its classes",
         [&](Request& r) {
             r.plan = "test";
             // Lends the whole wine matrix but announces five rows, so only its first five objects
             // form the test set.
             r.testX = &w.x;
             r.testRows = 5;
             r.setTestClasses = false;
         },
         LXA_ERROR_ARGUMENT, "test objects' classes"},
        {"more stratified folds than objects", [](Request& r) { r.plan = "stratified:500:1"; },
         LXA_ERROR_MODEL, "500 folds"},
        {"too many components", [](Request& r) { r.components = 14; }, LXA_ERROR_MODEL,
         "support at most 13"},
    };
    for (const Case& c : cases) {
        // A fresh request for every case, so no change carries over into the next one.
        Request r = WineRequest("none", 2);
        c.change(r);
        Result f = Fit(r);
        EXPECT_EQ(f.code, c.code) << c.what << ": " << f.message;
        EXPECT_NE(f.message.find(c.message), std::string::npos) << c.what << ": " << f.message;
        EXPECT_EQ(f.model, nullptr) << c.what;
        if (std::string(c.what) == "an empty label") {
            // The row is reported counted from 0, while the message counts objects from 1 and says
            // 42.
            EXPECT_EQ(f.row, 41);
        }
    }
    // A class of one object is fine without cross-validation.
    Request single = WineRequest("none", 2);
    // The same label that was refused above under three plans: with no folds to hold the object
    // out, the class is always present in the fit.
    single.classes[17] = "lonely";
    Result ok = Fit(single);
    EXPECT_EQ(ok.code, LXA_OK) << ok.message;
    // No labels at all.
    Request none = WineRequest("none", 2);
    none.classes.clear();
    Result missing = Fit(none);
    EXPECT_EQ(missing.code, LXA_ERROR_ARGUMENT) << missing.message;
}

// Separates two kinds of refusal: an argument error for a request that is wrong in itself or out
// of range, a state error for a proper request that this model has nothing to answer with.
TEST(Plsda, AccessorsCheckTheirArguments) {
    Result f = Fit(WineRequest("none", 2));
    ASSERT_EQ(f.code, LXA_OK) << f.message;
    double v = 0.0;
    int32_t n = 0;
    struct Case {
        const char* what;
        int code;
        int got;
    };
    // The calls run while the array is being built, and the loop below only compares their codes.
    // The model has two components and three classes, so component count 3 and class index 3 are
    // the first values out of range.
    const Case cases[] = {
        {"unknown figure", LXA_ERROR_ARGUMENT,
         lxa_model_class_figure(f.model, "recall", 1, 0, &v, nullptr)},
        {"validation figure without validation", LXA_ERROR_STATE,
         lxa_model_class_figure(f.model, "val_ber", 1, 0, &v, nullptr)},
        {"component count 0", LXA_ERROR_ARGUMENT,
         lxa_model_class_figure(f.model, "ber", 0, 0, &v, nullptr)},
        {"component count beyond the model", LXA_ERROR_ARGUMENT,
         lxa_model_confusion(f.model, 3, 0, nullptr, &n, &n, nullptr)},
        {"class out of range", LXA_ERROR_ARGUMENT,
         lxa_model_class_figure(f.model, "precision", 1, 3, &v, nullptr)},
        {"validation confusion without validation", LXA_ERROR_STATE,
         lxa_model_confusion(f.model, 1, 1, nullptr, &n, &n, nullptr)},
        {"null model", LXA_ERROR_ARGUMENT, lxa_model_class_count(nullptr, &n, &n, nullptr)},
        {"null labels", LXA_ERROR_ARGUMENT,
         lxa_data_set_classes_text(nullptr, nullptr, 1, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.code) << c.what;
    // A regression model has no classes.
    const Wine& w = WineData();
    LxaOptions* o = nullptr;
    LxaData* d = nullptr;
    LxaModel* pca = nullptr;
    lxa_options_create(&o, nullptr);
    lxa_data_create(&d, nullptr);
    lxa_data_set_x(d, w.x.data(), w.rows, w.cols, w.cols, 1, nullptr);
    // Neither responses nor labels are set and the options keep their defaults, which gives a
    // model without classes.
    ASSERT_EQ(lxa_fit(o, d, &pca, nullptr), LXA_OK);
    EXPECT_EQ(lxa_model_class_count(pca, &n, nullptr, nullptr), LXA_ERROR_STATE);
    // One object is asked for, so the single integer n is large enough to serve as the array of
    // assignments.
    EXPECT_EQ(lxa_predict_classes(pca, w.x.data(), 1, w.cols, w.cols, 1, &n, nullptr, nullptr,
                                  nullptr, nullptr, nullptr),
              LXA_ERROR_STATE);
    lxa_model_free(pca);
    lxa_data_free(d);
    lxa_options_free(o);
}

}  // namespace
