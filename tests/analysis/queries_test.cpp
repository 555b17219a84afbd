// What hosts ask the library instead of working it out: the kinds, the version number, option
// checks and component bounds (against fits that succeed or fail), column keys, notes, and the
// evaluation of predictions and classes (against the model's own validation figures, computed
// on the fit's path).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "analysis_helpers.h"
#include "plsda_wine.h"

namespace {

using lxtest::Matrix;

struct Gasoline {
    Matrix x, y;
    Gasoline() {
        const lxtest::DataSet g = lxtest::LoadDataSet("gasoline.csv");
        std::vector<int> spectra;
        for (int j = 1; j < g.values.cols; ++j) spectra.push_back(j);
        x = lxtest::Columns(g.values, spectra);
        y = lxtest::Columns(g.values, {0});
    }
};

// Options and data handles for one request, freed together.
struct Handles {
    LxaOptions* o = nullptr;
    LxaData* d = nullptr;
    LxaError* e = nullptr;
    Handles(int kind, int components, const char* plan, const Matrix& x, const Matrix* y) {
        lxa_error_create(&e);
        lxa_options_create(&o, e);
        lxa_data_create(&d, e);
        lxa_options_set_kind(o, kind, e);
        lxa_options_set_components(o, components, e);
        lxa_options_set_validation(o, plan, e);
        lxa_data_set_x(d, x.v.data(), x.rows, x.cols, x.cols, 1, e);
        if (y) lxa_data_set_y(d, y->v.data(), y->rows, y->cols, y->cols, 1, e);
    }
    ~Handles() {
        lxa_options_free(o);
        lxa_data_free(d);
        lxa_error_free(e);
    }
};

TEST(Kinds, OneTableOfNamesAndValuesAndUnknownKindsRefused) {
    int32_t count = 0;
    ASSERT_EQ(lxa_kind_count(&count), LXA_OK);
    ASSERT_EQ(count, 7);
    const char* expected[] = {"pca", "pls1", "pls2", "plsda", "opls", "oplsda", "simca"};
    const int values[] = {LXA_KIND_PCA, LXA_KIND_PLS1, LXA_KIND_PLS2, LXA_KIND_PLSDA,
                          LXA_KIND_OPLS, LXA_KIND_OPLSDA, LXA_KIND_SIMCA};
    for (int32_t i = 0; i < count; ++i) {
        int32_t value = 0, back = 0;
        const char* name = nullptr;
        ASSERT_EQ(lxa_kind_info(i, &value, &name, nullptr), LXA_OK);
        EXPECT_STREQ(name, expected[i]);
        EXPECT_EQ(value, values[i]);
        ASSERT_EQ(lxa_kind_value(name, &back, nullptr), LXA_OK);
        EXPECT_EQ(back, value);
    }
    LxaError* e = nullptr;
    lxa_error_create(&e);
    int32_t value = 0;
    EXPECT_EQ(lxa_kind_value("pls3", &value, e), LXA_ERROR_ARGUMENT);
    EXPECT_NE(std::string(lxa_error_message(e)).find("plsda"), std::string::npos);
    EXPECT_EQ(lxa_kind_info(7, &value, nullptr, e), LXA_ERROR_ARGUMENT);
    // An unknown kind in a document is refused, not read as PLS2.
    LxaModel* m = nullptr;
    const char* doc =
        "{\"format\": \"latentix-model\", \"version\": 2, \"kind\": \"plsda\", \"components\": 1,"
        " \"xVariables\": [\"a\"], \"responses\": [\"y\"], \"centerX\": true, \"scaleX\": true,"
        " \"xMean\": [0], \"xStd\": [1], \"yMean\": [0], \"yStd\": [1],"
        " \"coefficientsScaled\": [[1]]}";
    EXPECT_EQ(lxa_model_load_string(doc, &m, e), LXA_ERROR_DOCUMENT);
    EXPECT_NE(std::string(lxa_error_message(e)).find("unknown model kind"), std::string::npos);
    lxa_error_free(e);
}

TEST(Version, NumberMatchesTheHeaderAndTheText) {
    EXPECT_EQ(lxa_version_number(), LXA_VERSION_NUMBER);
    int major = -1, minor = -1, patch = -1;
    ASSERT_EQ(std::sscanf(lxa_version(), "%d.%d.%d", &major, &minor, &patch), 3);
    EXPECT_EQ(lxa_version_number(), major * 10000 + minor * 100 + patch);
}

// The bound is what the fit accepts: a fit at the bound succeeds, one above fails with the
// message lxa_options_check gives, and components = 0 fits min(bound, cap).
TEST(Bounds, TheMostComponentsAFitAcceptsUnderEachPlan) {
    const Gasoline g;
    struct Case {
        int kind;
        const char* plan;
        int expected;  // 60 objects, 401 variables
    } cases[] = {{LXA_KIND_PCA, "none", 59},         {LXA_KIND_PLS1, "contiguous:10", 53},
                 {LXA_KIND_PLS1, "loo", 58},         {LXA_KIND_PCA, "venetian:7", 50},
                 {LXA_KIND_PLS1, "random:4:9", 44}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        const Matrix* y = c.kind == LXA_KIND_PCA ? nullptr : &g.y;
        Handles h(c.kind, 1, c.plan, g.x, y);
        int32_t bound = -1;
        ASSERT_EQ(lxa_fit_bounds(h.o, h.d, &bound, h.e), LXA_OK) << lxa_error_message(h.e);
        EXPECT_EQ(bound, c.expected);
        lxa_options_set_components(h.o, bound, h.e);
        EXPECT_EQ(lxa_options_check(h.o, h.d, h.e), LXA_OK) << lxa_error_message(h.e);
        lxa_options_set_components(h.o, bound + 1, h.e);
        EXPECT_EQ(lxa_options_check(h.o, h.d, h.e), LXA_ERROR_MODEL);
        const std::string checked = lxa_error_message(h.e);
        EXPECT_NE(checked.find("support at most " + std::to_string(bound)), std::string::npos);
        LxaModel* m = nullptr;
        EXPECT_EQ(lxa_fit(h.o, h.d, &m, h.e), LXA_ERROR_MODEL);
        EXPECT_EQ(lxa_error_message(h.e), checked);
        // 0: as many as supported, at most the cap.
        lxa_options_set_components(h.o, 0, h.e);
        lxa_options_set_component_cap(h.o, 3, h.e);
        ASSERT_EQ(lxa_fit(h.o, h.d, &m, h.e), LXA_OK);
        int32_t components = 0;
        lxa_model_shape(m, nullptr, &components, nullptr, nullptr, nullptr);
        EXPECT_EQ(components, 3);
        lxa_model_free(m);
    }
    // Few objects: the cap gives way to the data.
    Matrix small = g.x;
    small.rows = 4;
    small.v.resize(static_cast<size_t>(4) * small.cols);
    Handles h(LXA_KIND_PCA, 0, "none", small, nullptr);
    LxaModel* m = nullptr;
    ASSERT_EQ(lxa_fit(h.o, h.d, &m, h.e), LXA_OK);
    int32_t components = 0;
    lxa_model_shape(m, nullptr, &components, nullptr, nullptr, nullptr);
    EXPECT_EQ(components, 3);
    lxa_model_free(m);
}

// lxa_options_check answers what lxa_fit answers, case by case, without fitting.
TEST(OptionsCheck, SameCodeAndMessageAsTheFit) {
    const Gasoline g;
    const Matrix constant = lxtest::MakeMatrix(60, 2, std::vector<double>(120, 1.0));
    struct Case {
        const char* name;
        int kind, components;
        const char* plan;
        const Matrix* y;
        int code;
    } cases[] = {
        {"good", LXA_KIND_PLS1, 3, "venetian:5", &g.y, LXA_OK},
        {"no responses", LXA_KIND_PLS1, 2, "none", nullptr, LXA_ERROR_ARGUMENT},
        {"two responses for PLS1", LXA_KIND_PLS1, 2, "none", &constant, LXA_ERROR_ARGUMENT},
        {"test plan without a test set", LXA_KIND_PCA, 2, "test", nullptr, LXA_ERROR_ARGUMENT},
        {"groups without labels", LXA_KIND_PCA, 2, "groups", nullptr, LXA_ERROR_ARGUMENT},
        {"too many folds", LXA_KIND_PCA, 2, "contiguous:61", nullptr, LXA_ERROR_MODEL},
        {"too many components", LXA_KIND_PCA, 60, "none", nullptr, LXA_ERROR_MODEL},
        {"PLS-DA without classes", LXA_KIND_PLSDA, 2, "none", nullptr, LXA_ERROR_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handles h(c.kind, c.components, c.plan, g.x, c.y);
        const int checked = lxa_options_check(h.o, h.d, h.e);
        const std::string message = lxa_error_message(h.e);
        LxaModel* m = nullptr;
        const int fitted = lxa_fit(h.o, h.d, &m, h.e);
        EXPECT_EQ(checked, c.code) << message;
        EXPECT_EQ(fitted, checked);
        EXPECT_EQ(lxa_error_message(h.e), message);
        lxa_model_free(m);
    }
}

std::string Key(const LxaModel* m, const char* table, int col) {
    const char* key = nullptr;
    if (lxa_model_table_col_key(m, table, col, &key, nullptr) != LXA_OK) return "?";
    return key;
}

TEST(ColumnKeys, StableKeysBesideTheLabels) {
    const Gasoline g;
    lxatest::Request r;
    r.kind = LXA_KIND_PLS1;
    r.components = 3;
    r.plan = "venetian:5";
    r.x = &g.x;
    r.y = &g.y;
    const lxatest::Fitted pls = lxatest::Fit(r);
    ASSERT_EQ(pls.code, LXA_OK) << pls.message;
    const std::vector<std::string> variance{"x_exp", "x_cum", "x_val_exp", "x_val_cum",
                                            "y_exp", "y_cum", "y_val_exp", "y_val_cum"};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(Key(pls.model, "explained_variance", j), variance[j]);
    EXPECT_EQ(Key(pls.model, "errors", 2), "rmsev_1");
    EXPECT_EQ(Key(pls.model, "scores", 2), "comp_3");
    EXPECT_EQ(Key(pls.model, "fitted", 1), "predicted_1");
    EXPECT_EQ(Key(pls.model, "object_statistics", 2), "flags");
    int32_t col = -1;
    ASSERT_EQ(lxa_model_table_find_col(pls.model, "explained_variance", "y_val_cum", &col, nullptr), LXA_OK);
    EXPECT_EQ(col, 7);
    EXPECT_EQ(lxa_model_table_find_col(pls.model, "explained_variance", "eigenvalue", &col, nullptr),
              LXA_ERROR_ARGUMENT);

    r.kind = LXA_KIND_PCA;
    r.y = nullptr;
    const lxatest::Fitted pca = lxatest::Fit(r);
    EXPECT_EQ(Key(pca.model, "explained_variance", 0), "eigenvalue");
    EXPECT_EQ(Key(pca.model, "explained_variance", 4), "x_val_cum");
    EXPECT_EQ(Key(pca.model, "object_statistics", 0), "t2");
    EXPECT_EQ(Key(pca.model, "object_statistics", 1), "q");
}

// Every table's row labels at once are the labels row by row; bad arguments are refused.
TEST(RowLabels, AllAtOnceAreTheLabelsRowByRow) {
    const Gasoline g;
    lxatest::Request r;
    r.kind = LXA_KIND_PLS1;
    r.components = 3;
    r.plan = "venetian:5";
    r.x = &g.x;
    r.y = &g.y;
    const lxatest::Fitted pls = lxatest::Fit(r);
    ASSERT_EQ(pls.code, LXA_OK) << pls.message;
    int32_t tables = 0;
    ASSERT_EQ(lxa_model_table_count(pls.model, &tables), LXA_OK);
    ASSERT_GT(tables, 5);
    for (int32_t k = 0; k < tables; ++k) {
        const char* name = nullptr;
        ASSERT_EQ(lxa_model_table_name(pls.model, k, &name, nullptr), LXA_OK);
        int32_t rows = 0, cols = 0;
        ASSERT_EQ(lxa_model_table_shape(pls.model, name, &rows, &cols, nullptr), LXA_OK);
        char* labels = nullptr;
        int64_t bytes = -1;
        ASSERT_EQ(lxa_model_table_row_labels(pls.model, name, &labels, &bytes, nullptr), LXA_OK) << name;
        std::vector<std::string> all;
        for (int64_t at = 0; at < bytes; at += static_cast<int64_t>(all.back().size()) + 1)
            all.emplace_back(labels + at);
        lxa_string_free(labels);
        ASSERT_EQ(all.size(), static_cast<std::size_t>(rows)) << name;
        for (int32_t i = 0; i < rows; ++i) {
            const char* one = nullptr;
            ASSERT_EQ(lxa_model_table_row_label(pls.model, name, i, &one, nullptr), LXA_OK);
            EXPECT_EQ(all[i], one) << name << " row " << i;
        }
    }
    char* labels = nullptr;
    int64_t bytes = 0;
    EXPECT_EQ(lxa_model_table_row_labels(pls.model, "no such table", &labels, &bytes, nullptr), LXA_ERROR_STATE);
    EXPECT_EQ(labels, nullptr);
    EXPECT_EQ(lxa_model_table_row_labels(pls.model, "scores", nullptr, &bytes, nullptr), LXA_ERROR_ARGUMENT);
    EXPECT_EQ(lxa_model_table_row_labels(nullptr, "scores", &labels, &bytes, nullptr), LXA_ERROR_ARGUMENT);
}

// The flags column of the calibration objects is what lxa_predict flags for the same rows.
TEST(ColumnKeys, FlagsColumnAgreesWithPredict) {
    const Gasoline g;
    for (int kind : {LXA_KIND_PCA, LXA_KIND_PLS1}) {
        lxatest::Request r;
        r.kind = kind;
        r.components = 3;
        r.x = &g.x;
        r.y = kind == LXA_KIND_PCA ? nullptr : &g.y;
        const lxatest::Fitted f = lxatest::Fit(r);
        const Matrix stats = lxatest::Table(f.model, "object_statistics");
        ASSERT_EQ(stats.cols, 3);
        std::vector<int32_t> flags(g.x.rows, -1);
        ASSERT_EQ(lxa_predict(f.model, g.x.v.data(), g.x.rows, g.x.cols, g.x.cols, 1, nullptr,
                              nullptr, nullptr, nullptr, flags.data(), nullptr),
                  LXA_OK);
        int flagged = 0;
        for (int i = 0; i < g.x.rows; ++i) {
            EXPECT_EQ(stats.at(i, 2), flags[i]) << "object " << i;
            flagged += flags[i] != 0;
        }
        EXPECT_GT(flagged, 0);  // gasoline has objects beyond the limits
    }
}

TEST(Notes, UndefinedFiguresSayWhy) {
    const Gasoline g;
    const Matrix flat = lxtest::MakeMatrix(60, 1, std::vector<double>(60, 87.5));
    struct Case {
        const Matrix* y;
        const char* key;
        const char* text;
    } cases[] = {{&g.y, nullptr, nullptr},
                 {&flat, "constant_response", "the response \"Y1\" is constant (every value 87.5)"}};
    for (const Case& c : cases) {
        lxatest::Request r;
        r.kind = LXA_KIND_PLS1;
        r.components = 2;
        r.x = &g.x;
        r.y = c.y;
        const lxatest::Fitted f = lxatest::Fit(r);
        ASSERT_EQ(f.code, LXA_OK) << f.message;
        int32_t count = -1;
        lxa_model_note_count(f.model, &count);
        if (!c.key) {
            EXPECT_EQ(count, 0);
            continue;
        }
        ASSERT_EQ(count, 1);
        const char *key = nullptr, *subject = nullptr, *text = nullptr;
        ASSERT_EQ(lxa_model_note(f.model, 0, &key, &subject, &text, nullptr), LXA_OK);
        EXPECT_STREQ(key, c.key);
        EXPECT_STREQ(subject, "Y1");
        EXPECT_STREQ(text, c.text);
    }
}

// The evaluation of the validated predictions gives the model's own validation figures, and a
// reference that is not a number leaves its object out.
TEST(Evaluate, PredictionsAgainstReferencesGiveTheValidationFigures) {
    const Gasoline g;
    lxatest::Request r;
    r.kind = LXA_KIND_PLS1;
    r.components = 3;
    r.plan = "venetian:6";
    r.x = &g.x;
    r.y = &g.y;
    const lxatest::Fitted f = lxatest::Fit(r);
    const Matrix validated = lxatest::Table(f.model, "validated");  // measured, predicted
    const int n = validated.rows;
    std::vector<double> measured(n), predicted(n);
    for (int i = 0; i < n; ++i) {
        measured[i] = validated.at(i, 0);
        predicted[i] = validated.at(i, 1);
    }
    LxaEvaluation* ev = nullptr;
    ASSERT_EQ(lxa_evaluate(predicted.data(), measured.data(), n, 1, 1, 1, &ev, nullptr), LXA_OK);
    const struct {
        const char* evaluation;
        const char* model;
    } pairs[] = {{"rmsep", "rmsev"}, {"bias", "bias"}, {"sep", "sep"}, {"rpd", "rpd"}, {"r2", "q2"}};
    for (const auto& p : pairs) {
        double value = 0.0;
        ASSERT_EQ(lxa_evaluation_figure(ev, p.evaluation, 0, &value, nullptr), LXA_OK);
        EXPECT_EQ(value, lxatest::Figure(f.model, p.model, 3)) << p.evaluation;
    }
    int32_t rows = 0, cols = 0;
    ASSERT_EQ(lxa_evaluation_table_shape(ev, "errors", &rows, &cols, nullptr), LXA_OK);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(cols, 6);
    const char* key = nullptr;
    lxa_evaluation_table_col_key(ev, "errors", 1, &key, nullptr);
    EXPECT_STREQ(key, "rmsep");
    lxa_evaluation_free(ev);

    // Blank references: the same figures as the evaluation of the other objects alone.
    std::vector<double> gaps = measured, keptP, keptM;
    for (int i = 0; i < n; ++i) {
        if (i % 4 == 1) gaps[i] = std::nan("");
        else {
            keptP.push_back(predicted[i]);
            keptM.push_back(measured[i]);
        }
    }
    LxaEvaluation *withGaps = nullptr, *kept = nullptr;
    ASSERT_EQ(lxa_evaluate(predicted.data(), gaps.data(), n, 1, 1, 1, &withGaps, nullptr), LXA_OK);
    ASSERT_EQ(lxa_evaluate(keptP.data(), keptM.data(), static_cast<int32_t>(keptP.size()), 1, 1, 1,
                           &kept, nullptr),
              LXA_OK);
    for (const char* figure : {"objects", "rmsep", "bias", "sep", "rpd", "r2"}) {
        double a = 0.0, b = 1.0;
        lxa_evaluation_figure(withGaps, figure, 0, &a, nullptr);
        lxa_evaluation_figure(kept, figure, 0, &b, nullptr);
        EXPECT_EQ(a, b) << figure;
    }
    double objects = 0.0;
    lxa_evaluation_figure(withGaps, "objects", 0, &objects, nullptr);
    EXPECT_EQ(objects, static_cast<double>(keptP.size()));
    lxa_evaluation_free(withGaps);
    lxa_evaluation_free(kept);
}

TEST(Evaluate, ClassesGiveTheModelsConfusionAndRates) {
    const plsdatest::Wine w = plsdatest::ReadWine(LATENTIX_WINE);
    plsdatest::Request r;
    r.x = &w.x;
    r.rows = w.rows;
    r.cols = w.cols;
    r.classes = w.classes;
    r.components = 3;
    r.plan = "venetian:5";
    const plsdatest::Result f = plsdatest::Fit(r);
    ASSERT_EQ(f.code, LXA_OK) << f.message;
    int rows = 0, cols = 0;
    const std::vector<double> assignedTable =
        plsdatest::Table(f.model, "validation_class_assigned", &rows, &cols);
    std::vector<int32_t> assigned(rows);
    for (int i = 0; i < rows; ++i) assigned[i] = static_cast<int32_t>(assignedTable[i * cols + 2]) - 1;
    const std::vector<const char*> labels = plsdatest::Pointers(w.classes);
    LxaEvaluation* ev = nullptr;
    ASSERT_EQ(lxa_evaluate_classes(f.model, assigned.data(), labels.data(), rows, &ev, nullptr), LXA_OK);
    int cr = 0, cc = 0;
    const std::vector<int> confusion = plsdatest::Confusion(f.model, 3, 1, &cr, &cc);
    int32_t er = 0, ec = 0;
    ASSERT_EQ(lxa_evaluation_table_shape(ev, "confusion", &er, &ec, nullptr), LXA_OK);
    ASSERT_EQ(er, cr);
    ASSERT_EQ(ec, cc);
    std::vector<double> counts(static_cast<size_t>(er) * ec);
    lxa_evaluation_table_copy(ev, "confusion", counts.data(), ec, 1, nullptr);
    for (size_t e = 0; e < counts.size(); ++e) EXPECT_EQ(counts[e], confusion[e]);
    double ber = 0.0, sensitivity = 0.0;
    lxa_evaluation_figure(ev, "ber", 0, &ber, nullptr);
    lxa_evaluation_figure(ev, "sensitivity", 1, &sensitivity, nullptr);
    EXPECT_EQ(ber, plsdatest::ClassFigure(f.model, "val_ber", 3));
    EXPECT_EQ(sensitivity, plsdatest::ClassFigure(f.model, "val_sensitivity", 3, 1));
    lxa_evaluation_free(ev);

    // Class sizes and ids as tables, against a count of the labels.
    int sr = 0, sc = 0;
    const std::vector<double> sizes = plsdatest::Table(f.model, "class_sizes", &sr, &sc);
    const std::vector<double> ids = plsdatest::Table(f.model, "class_ids");
    ASSERT_EQ(sr, 3);
    for (int c = 0; c < 3; ++c) {
        const char* name = nullptr;
        lxa_model_class_name(f.model, c, &name, nullptr);
        int count = 0;
        for (int i = 0; i < w.rows; ++i) {
            if (w.classes[i] != name) continue;
            ++count;
            EXPECT_EQ(ids[i], c + 1);
        }
        EXPECT_EQ(sizes[c], count) << name;
    }
}

}  // namespace
