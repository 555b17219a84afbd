// The C API as hosts meet it: predict with T2, Q and flags, model documents (version 2 round
// trip, version 1 still loads), every bad-input case in one table, and the allocation sweep
// (every allocation failed in turn: engine blocks and the library's own heap, no leak).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>

#include "analysis_helpers.h"
#include "failing_heap.h"

using namespace failing_heap;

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

struct Prediction {
    std::vector<double> y, t2, q;
    std::vector<int32_t> flags;
    int code = 0;
};

Prediction Predict(const LxaModel* m, const Matrix& x, int k) {
    Prediction p;
    p.y.assign(static_cast<size_t>(x.rows) * std::max(k, 1), 0.0);
    p.t2.assign(x.rows, 0.0);
    p.q.assign(x.rows, 0.0);
    p.flags.assign(x.rows, -1);
    p.code = lxa_predict(m, x.v.data(), x.rows, x.cols, x.cols, 1, k ? p.y.data() : nullptr, nullptr,
                         p.t2.data(), p.q.data(), p.flags.data(), nullptr);
    return p;
}

TEST(Predict, FittedValuesBackAndFarObjectsFlagged) {
    const Gasoline g;
    for (int kind : {LXA_KIND_PCA, LXA_KIND_PLS1}) {
        lxatest::Request r;
        r.kind = kind;
        r.components = 4;
        r.x = &g.x;
        r.y = kind == LXA_KIND_PCA ? nullptr : &g.y;
        const lxatest::Fitted f = lxatest::Fit(r);
        ASSERT_EQ(f.code, LXA_OK) << f.message;
        const int k = kind == LXA_KIND_PCA ? 0 : 1;
        const Prediction train = Predict(f.model, g.x, k);
        ASSERT_EQ(train.code, LXA_OK);
        // The training objects' own T2 and Q, and the fitted values.
        const Matrix stats = lxatest::Table(f.model, "object_statistics");
        for (int i = 0; i < g.x.rows; ++i) {
            EXPECT_NEAR(train.t2[i], stats.at(i, 0), 1e-9 * (1 + stats.at(i, 0))) << i;
            EXPECT_NEAR(train.q[i], stats.at(i, 1), 1e-9 * (1 + stats.at(i, 1))) << i;
        }
        if (k) {
            const Matrix fitted = lxatest::Table(f.model, "fitted");
            for (int i = 0; i < g.x.rows; ++i) EXPECT_NEAR(train.y[i], fitted.at(i, 1), 1e-9) << i;
        }
        int flagged = 0;
        for (int32_t v : train.flags) flagged += v != 0;
        EXPECT_LE(flagged, 8);

        // Many rows in one call (more than one tile of the predict path, and a part tile) give
        // each row's figures as that row alone does, to the bit.
        Matrix many = lxtest::MakeMatrix(610, g.x.cols, std::vector<double>(610 * g.x.cols));
        for (int i = 0; i < many.rows; ++i)
            for (int j = 0; j < many.cols; ++j) many.at(i, j) = g.x.at(i % g.x.rows, j) * (1.0 + 1e-3 * (i / g.x.rows));
        const Prediction all = Predict(f.model, many, k);
        ASSERT_EQ(all.code, LXA_OK);
        for (int i : {0, 255, 256, 300, 511, 512, 609}) {
            const Prediction one = Predict(f.model, lxtest::RowsOf(many, i, i + 1), k);
            ASSERT_EQ(one.code, LXA_OK);
            EXPECT_EQ(one.t2[0], all.t2[i]) << i;
            EXPECT_EQ(one.q[0], all.q[i]) << i;
            EXPECT_EQ(one.flags[0], all.flags[i]) << i;
            if (k) {
                EXPECT_EQ(one.y[0], all.y[i]) << i;
            }
        }

        // Far in the model plane: the mean spectrum moved 30 standard deviations of the first
        // score along the first loading. Far off the plane: a spike on a few variables.
        Matrix loadings = lxatest::Table(f.model, "loadings");
        const Matrix scores = lxatest::Table(f.model, "scores");
        double var = 0.0;
        for (int i = 0; i < g.x.rows; ++i) var += scores.at(i, 0) * scores.at(i, 0) / (g.x.rows - 1);
        Matrix far = lxtest::RowsOf(g.x, 0, 2);
        for (int j = 0; j < g.x.cols; ++j) {
            double mean = 0.0, ss = 0.0;
            for (int i = 0; i < g.x.rows; ++i) mean += g.x.at(i, j) / g.x.rows;
            for (int i = 0; i < g.x.rows; ++i) ss += std::pow(g.x.at(i, j) - mean, 2);
            const double sd = std::sqrt(ss / (g.x.rows - 1));
            far.at(0, j) = mean + 30.0 * std::sqrt(var) * loadings.at(j, 0) * sd;
        }
        for (int j = 100; j < 110; ++j) far.at(1, j) += 1.0;
        const Prediction p = Predict(f.model, far, k);
        ASSERT_EQ(p.code, LXA_OK);
        EXPECT_TRUE(p.flags[0] & LXA_FLAG_T2) << p.t2[0];
        EXPECT_FALSE(p.flags[0] & LXA_FLAG_Q) << p.q[0];
        EXPECT_TRUE(p.flags[1] & LXA_FLAG_Q) << p.q[1];
    }
}

std::string SaveText(const LxaModel* m) {
    char* text = nullptr;
    EXPECT_EQ(lxa_model_save_string(m, &text, nullptr), LXA_OK);
    std::string s = text ? text : "";
    lxa_string_free(text);
    return s;
}

TEST(Documents, VersionTwoRoundTripAndVersionOneStillLoads) {
    const Gasoline g;
    lxatest::Request r;
    r.kind = LXA_KIND_PLS1;
    r.components = 5;
    r.plan = "venetian:5";
    r.steps = "msc,sg:9:2:1";
    r.x = &g.x;
    r.y = &g.y;
    const lxatest::Fitted f = lxatest::Fit(r);
    ASSERT_EQ(f.code, LXA_OK) << f.message;
    const std::string text = SaveText(f.model);
    const nlohmann::json doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["version"], 2);
    EXPECT_EQ(doc["validation"], "venetian:5");
    EXPECT_EQ(doc["preprocessing"][0]["step"], "msc");
    EXPECT_EQ(doc["preprocessing"][0]["reference"].size(), 401u);
    EXPECT_TRUE(doc["recommendedComponents"].is_number_integer());

    const auto dir = std::filesystem::temp_directory_path() / ("lxa_doc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "octane.model").string();
    ASSERT_EQ(lxa_model_save_file(f.model, path.c_str(), nullptr), LXA_OK);
    LxaModel* loaded = nullptr;
    ASSERT_EQ(lxa_model_load_file(path.c_str(), &loaded, nullptr), LXA_OK);
    const Prediction a = Predict(f.model, g.x, 1), b = Predict(loaded, g.x, 1);
    EXPECT_EQ(lxtest::FirstBitDifference(a.y, b.y), -1);
    EXPECT_EQ(lxtest::FirstBitDifference(a.t2, b.t2), -1);
    EXPECT_EQ(lxtest::FirstBitDifference(a.q, b.q), -1);
    EXPECT_EQ(a.flags, b.flags);
    int32_t rec = 0, recLoaded = 0;
    lxa_model_recommended(f.model, &rec, nullptr, nullptr, nullptr);
    lxa_model_recommended(loaded, &recLoaded, nullptr, nullptr, nullptr);
    EXPECT_EQ(rec, recLoaded);
    int32_t validation = -1;
    const char* plan = nullptr;
    ASSERT_EQ(lxa_model_validation(f.model, &validation, &plan, nullptr), LXA_OK);
    EXPECT_EQ(validation, 2);
    EXPECT_STREQ(plan, "venetian:5");
    ASSERT_EQ(lxa_model_validation(loaded, nullptr, &plan, nullptr), LXA_OK);
    EXPECT_STREQ(plan, "venetian:5");
    lxa_model_free(loaded);

    // A version 1 document as `latentix --save` writes it today (no preprocessing there).
    r.steps = "";
    r.plan = "none";
    const lxatest::Fitted plain = lxatest::Fit(r);
    nlohmann::json v1 = nlohmann::json::parse(SaveText(plain.model));
    for (const char* key : {"preprocessing", "validation", "recommendedComponents", "loadings",
                            "weights", "yLoadings", "scoreVariances", "limits", "objects"})
        v1.erase(key);
    v1["version"] = 1;
    LxaModel* old = nullptr;
    ASSERT_EQ(lxa_model_load_string(v1.dump().c_str(), &old, nullptr), LXA_OK);
    const Prediction c = Predict(plain.model, g.x, 1), d = Predict(old, g.x, 1);
    EXPECT_EQ(lxtest::FirstBitDifference(c.y, d.y), -1);
    EXPECT_TRUE(std::isnan(d.t2[0]) && std::isnan(d.q[0]) && d.flags[0] == 0);
    lxa_model_free(old);
    std::filesystem::remove_all(dir);
}

// ---- bad input ---------------------------------------------------------------------------

struct BadCase {
    const char* label;
    std::function<int(LxaError*)> call;
    int code;
    const char* message;
    int row = -1, column = -1;
};

TEST(BadInput, EveryCaseAnsweredWithACodeAndAMessage) {
    static const Gasoline g;
    static const Matrix small = lxtest::RandomMatrix(12, 6, 3), smallY = lxtest::RandomMatrix(12, 2, 4);
    static Matrix withNaN = small;
    withNaN.at(3, 5) = std::nan("");
    static Matrix constantRow = small;
    for (int j = 0; j < 6; ++j) constantRow.at(2, j) = 1.5;
    static const Matrix two = lxtest::RandomMatrix(2, 3, 5);
    // Fits through the API with one thing wrong; returns lxa_fit's code.
    const auto fit = [](LxaError* e, int kind, int a, const char* plan, const char* steps,
                        const Matrix& x, const Matrix* y, const std::vector<const char*>& groups) {
        LxaOptions* o = nullptr;
        LxaData* d = nullptr;
        LxaModel* m = nullptr;
        lxa_options_create(&o, nullptr);
        lxa_data_create(&d, nullptr);
        int code = lxa_options_set_kind(o, kind, e);
        if (!code) code = lxa_options_set_components(o, a, e);
        if (!code) code = lxa_options_set_validation(o, plan, e);
        if (!code) code = lxa_options_set_preprocessing(o, steps, e);
        if (!code) code = lxa_data_set_x(d, x.v.data(), x.rows, x.cols, x.cols, 1, e);
        if (!code && y) code = lxa_data_set_y(d, y->v.data(), y->rows, y->cols, y->cols, 1, e);
        if (!code && !groups.empty())
            code = lxa_data_set_groups_text(d, groups.data(), static_cast<int32_t>(groups.size()), e);
        if (!code) code = lxa_fit(o, d, &m, e);
        if (code) {
            EXPECT_EQ(m, nullptr);
        }
        lxa_model_free(m);
        lxa_data_free(d);
        lxa_options_free(o);
        return code;
    };
    static lxatest::Fitted model = [] {
        lxatest::Request r;
        r.kind = LXA_KIND_PLS1;
        r.components = 2;
        r.x = &small;
        static const Matrix y0 = lxtest::Columns(smallY, {0});
        r.y = &y0;
        return lxatest::Fit(r);
    }();
    ASSERT_EQ(model.code, LXA_OK);
    const LxaModel* fitted = model.model;
    double out[4];
    const double* none = nullptr;
    const std::vector<BadCase> cases = {
        {"null options out", [](LxaError* e) { return lxa_options_create(nullptr, e); }, LXA_ERROR_ARGUMENT, "null pointer"},
        {"unknown kind", [](LxaError* e) { LxaOptions* o; lxa_options_create(&o, e); int c = lxa_options_set_kind(o, 99, e); lxa_options_free(o); return c; }, LXA_ERROR_ARGUMENT, "not a model kind"},
        {"negative components", [](LxaError* e) { LxaOptions* o; lxa_options_create(&o, e); int c = lxa_options_set_components(o, -1, e); lxa_options_free(o); return c; }, LXA_ERROR_ARGUMENT, "at least 1"},
        {"switch not 0 or 1", [](LxaError* e) { LxaOptions* o; lxa_options_create(&o, e); int c = lxa_options_set_scaling(o, 1, 2, 1, 1, e); lxa_options_free(o); return c; }, LXA_ERROR_ARGUMENT, "scaleX must be 0 or 1"},
        {"class count 0", [](LxaError* e) { LxaOptions* o; lxa_options_create(&o, e); const char* n[] = {"a"}; const int32_t k[] = {0}; int c = lxa_options_set_class_components(o, 1, n, k, e); lxa_options_free(o); return c; }, LXA_ERROR_ARGUMENT, "at least 1"},
        {"class named twice", [](LxaError* e) { LxaOptions* o; lxa_options_create(&o, e); const char* n[] = {"a", "a"}; const int32_t k[] = {1, 2}; int c = lxa_options_set_class_components(o, 2, n, k, e); lxa_options_free(o); return c; }, LXA_ERROR_ARGUMENT, "named twice"},
        {"class counts without names", [](LxaError* e) { LxaOptions* o; lxa_options_create(&o, e); const int32_t k[] = {1}; int c = lxa_options_set_class_components(o, 1, nullptr, k, e); lxa_options_free(o); return c; }, LXA_ERROR_ARGUMENT, "null pointer"},
        {"class limits unknown", [](LxaError* e) { LxaOptions* o; lxa_options_create(&o, e); int c = lxa_options_set_class_model(o, nullptr, 0.05, 0.01, 3, e); lxa_options_free(o); return c; }, LXA_ERROR_ARGUMENT, "LXA_CLASS_JM (2)"},
        {"unknown step", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "none", "snv,smooth", small, nullptr, {}); }, LXA_ERROR_ARGUMENT, "unknown preprocessing \"smooth\""},
        {"even window", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "none", "sg:4:2:1", small, nullptr, {}); }, LXA_ERROR_ARGUMENT, "odd"},
        {"order not below window", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "none", "sg:5:5:1", small, nullptr, {}); }, LXA_ERROR_ARGUMENT, "below the window"},
        {"derivative above order", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "none", "sg:5:1:2", small, nullptr, {}); }, LXA_ERROR_ARGUMENT, "derivative"},
        {"sg text malformed", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "none", "sg:5:2", small, nullptr, {}); }, LXA_ERROR_ARGUMENT, "sg:WINDOW:ORDER:DERIV"},
        {"window wider than the variables", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "none", "sg:7:2:1", small, nullptr, {}); }, LXA_ERROR_MODEL, "wider than the 6 X variables"},
        {"unknown plan", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "kfold:5", "", small, nullptr, {}); }, LXA_ERROR_ARGUMENT, "validation plan \"kfold:5\""},
        {"one fold", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "venetian:1", "", small, nullptr, {}); }, LXA_ERROR_ARGUMENT, "at least 2 folds"},
        {"seed missing", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "random:4", "", small, nullptr, {}); }, LXA_ERROR_ARGUMENT, "validation plan \"random:4\""},
        {"more folds than objects", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "venetian:13", "", small, nullptr, {}); }, LXA_ERROR_MODEL, "13 folds need at least as many objects"},
        {"null x", [&](LxaError* e) { LxaData* d; lxa_data_create(&d, e); int c = lxa_data_set_x(d, none, 3, 3, 3, 1, e); lxa_data_free(d); return c; }, LXA_ERROR_ARGUMENT, "x is a null pointer"},
        {"zero rows", [&](LxaError* e) { LxaData* d; lxa_data_create(&d, e); int c = lxa_data_set_x(d, small.v.data(), 0, 6, 6, 1, e); lxa_data_free(d); return c; }, LXA_ERROR_ARGUMENT, "number of rows"},
        {"negative columns", [&](LxaError* e) { LxaData* d; lxa_data_create(&d, e); int c = lxa_data_set_x(d, small.v.data(), 12, -6, 6, 1, e); lxa_data_free(d); return c; }, LXA_ERROR_ARGUMENT, "number of columns"},
        {"overlapping strides", [&](LxaError* e) { LxaData* d; lxa_data_create(&d, e); int c = lxa_data_set_x(d, small.v.data(), 12, 6, 5, 1, e); lxa_data_free(d); return c; }, LXA_ERROR_ARGUMENT, "overlap"},
        {"negative stride", [&](LxaError* e) { LxaData* d; lxa_data_create(&d, e); int c = lxa_data_set_x(d, small.v.data(), 12, 6, -6, 1, e); lxa_data_free(d); return c; }, LXA_ERROR_ARGUMENT, "strides must be positive"},
        {"too many components", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 7, "none", "", small, nullptr, {}); }, LXA_ERROR_MODEL, "support at most 6"},
        {"too many for the folds", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 6, "contiguous:2", "", small, nullptr, {}); }, LXA_ERROR_MODEL, "6 in the smallest training set"},
        {"not finite", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "none", "", withNaN, nullptr, {}); }, LXA_ERROR_DATA, "row 4, column 6", 3, 5},
        {"constant row under snv", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "none", "snv", constantRow, nullptr, {}); }, LXA_ERROR_DATA, "row 3 has no spread", 2},
        {"one group", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "groups", "", small, nullptr, std::vector<const char*>(12, "A")); }, LXA_ERROR_MODEL, "at least two groups"},
        {"groups missing", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "groups", "", small, nullptr, {}); }, LXA_ERROR_ARGUMENT, "group labels"},
        {"empty group label", [&](LxaError* e) { std::vector<const char*> l(12, "A"); l[4] = ""; return fit(e, LXA_KIND_PCA, 1, "groups", "", small, nullptr, l); }, LXA_ERROR_ARGUMENT, "group label 5 is empty", 4},
        {"training fold below two rows", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "loo", "", two, nullptr, {}); }, LXA_ERROR_MODEL, "fewer than two rows in a training fold"},
        {"pls without y", [&](LxaError* e) { return fit(e, LXA_KIND_PLS1, 1, "none", "", small, nullptr, {}); }, LXA_ERROR_ARGUMENT, "needs responses"},
        {"pls1 with two y", [&](LxaError* e) { return fit(e, LXA_KIND_PLS1, 1, "none", "", small, &smallY, {}); }, LXA_ERROR_ARGUMENT, "exactly one response"},
        {"test responses of another width", [&](LxaError* e) { LxaOptions* o; LxaData* d; LxaModel* m = nullptr; lxa_options_create(&o, e); lxa_data_create(&d, e); lxa_options_set_kind(o, LXA_KIND_PLS2, e); lxa_options_set_validation(o, "test", e); lxa_data_set_x(d, small.v.data(), 12, 6, 6, 1, e); lxa_data_set_y(d, smallY.v.data(), 12, 2, 2, 1, e); lxa_data_set_test(d, small.v.data(), 3, 6, 6, 1, smallY.v.data(), 1, 2, 1, e); int c = lxa_fit(o, d, &m, e); lxa_model_free(m); lxa_data_free(d); lxa_options_free(o); return c; }, LXA_ERROR_ARGUMENT, "the test responses have 1 columns and Y has 2"},
        {"test plan without test set", [&](LxaError* e) { return fit(e, LXA_KIND_PCA, 1, "test", "", small, nullptr, {}); }, LXA_ERROR_ARGUMENT, "needs a test set"},
        {"predict wrong width", [&](LxaError* e) { return lxa_predict(fitted, small.v.data(), 2, 5, 6, 1, out, nullptr, nullptr, nullptr, nullptr, e); }, LXA_ERROR_ARGUMENT, "x has 5 columns"},
        {"predict not finite", [&](LxaError* e) { return lxa_predict(fitted, withNaN.v.data(), 12, 6, 6, 1, nullptr, nullptr, nullptr, nullptr, nullptr, e); }, LXA_ERROR_DATA, "row 4, column 6", 3, 5},
        {"table not held", [&](LxaError* e) { int32_t r, c; return lxa_model_table_shape(fitted, "validation_scores", &r, &c, e); }, LXA_ERROR_STATE, "no table \"validation_scores\""},
        {"unknown figure", [&](LxaError* e) { double v; return lxa_model_figure(fitted, "rmsecvv", 1, 0, &v, e); }, LXA_ERROR_ARGUMENT, "unknown figure"},
        {"figure component out of range", [&](LxaError* e) { double v; return lxa_model_figure(fitted, "rmsec", 3, 0, &v, e); }, LXA_ERROR_ARGUMENT, "outside 1..2"},
        {"table copy null", [&](LxaError* e) { return lxa_model_table_copy(fitted, "scores", nullptr, 2, 1, e); }, LXA_ERROR_ARGUMENT, "out is a null pointer"},
        {"document not json", [](LxaError* e) { LxaModel* m; return lxa_model_load_string("{oops", &m, e); }, LXA_ERROR_DOCUMENT, "not JSON"},
        {"document not a model", [](LxaError* e) { LxaModel* m; return lxa_model_load_string("{\"format\":\"table\"}", &m, e); }, LXA_ERROR_DOCUMENT, "not a latentix model"},
        {"document later version", [](LxaError* e) { LxaModel* m; return lxa_model_load_string("{\"format\":\"latentix-model\",\"version\":5}", &m, e); }, LXA_ERROR_DOCUMENT, "version 5 is later"},
        {"document sizes disagree", [](LxaError* e) { LxaModel* m; return lxa_model_load_string(R"({"format":"latentix-model","version":1,"kind":"pls1","components":1,"xVariables":["a","b"],"responses":["y"],"centerX":true,"scaleX":true,"centerY":true,"scaleY":true,"xMean":[1],"xStd":[1,1],"yMean":[0],"yStd":[1],"coefficientsScaled":[[1],[2]]})", &m, e); }, LXA_ERROR_DOCUMENT, "\"xMean\" has the wrong length"},
        {"document nested too deeply", [](LxaError* e) { LxaModel* m; const std::string deep = "{\"format\":\"latentix-model\",\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}"; return lxa_model_load_string(deep.c_str(), &m, e); }, LXA_ERROR_DOCUMENT, "nested too deeply"},
        {"document version not a number", [](LxaError* e) { LxaModel* m; return lxa_model_load_string("{\"format\":\"latentix-model\",\"version\":\"2\"}", &m, e); }, LXA_ERROR_DOCUMENT, "\"version\" is not a whole number"},
        {"document wrong kind", [](LxaError* e) { LxaModel* m; return lxa_model_load_string("{\"format\":\"latentix-model\",\"version\":2,\"kind\":\"svm\"}", &m, e); }, LXA_ERROR_DOCUMENT, "unknown model kind \"svm\""},
        {"document file missing", [](LxaError* e) { LxaModel* m; return lxa_model_load_file("/nonexistent/dir/x.model", &m, e); }, LXA_ERROR_IO, "cannot open"},
        {"save into missing folder", [&](LxaError* e) { return lxa_model_save_file(fitted, "/nonexistent/dir/x.model", e); }, LXA_ERROR_IO, "cannot write"},
    };
    for (const BadCase& c : cases) {
        LxaError* e = nullptr;
        ASSERT_EQ(lxa_error_create(&e), LXA_OK);
        EXPECT_EQ(c.call(e), c.code) << c.label << ": " << lxa_error_message(e);
        EXPECT_EQ(lxa_error_code(e), c.code) << c.label;
        EXPECT_NE(std::string(lxa_error_message(e)).find(c.message), std::string::npos)
            << c.label << ": " << lxa_error_message(e);
        EXPECT_EQ(lxa_error_row(e), c.row) << c.label;
        if (c.column >= 0) {
            EXPECT_EQ(lxa_error_column(e), c.column) << c.label;
        }
        lxa_error_free(e);
    }
}

// ---- allocation sweep ----------------------------------------------------------------------

// One host session through the API: options, data, a validated fit with preprocessing, a table,
// the recommendation, a document round trip, a prediction and the preprocessing call. Returns the
// first failing code.
int Session(const Matrix& x, const Matrix& y, const char* plan) {
    LxaError* e = nullptr;
    LxaOptions* o = nullptr;
    LxaData* d = nullptr;
    LxaModel* m = nullptr;
    LxaModel* loaded = nullptr;
    char* text = nullptr;
    std::vector<double> out(static_cast<size_t>(x.rows) * 4), t2(x.rows), q(x.rows), yp(x.rows);
    std::vector<int32_t> flags(x.rows);
    std::vector<double> pre(x.v.size()), reference(x.cols);
    int32_t rec = 0;
    t_armed = g_sweeping;
    if (lxa_error_create(&e) != LXA_OK) {
        t_armed = false;
        return LXA_ERROR_MEMORY;
    }
    int code = lxa_options_create(&o, e);
    if (!code) code = lxa_options_set_kind(o, LXA_KIND_PLS1, e);
    if (!code) code = lxa_options_set_components(o, 3, e);
    if (!code) code = lxa_options_set_preprocessing(o, "msc,sg:5:2:1", e);
    if (!code) code = lxa_options_set_validation(o, plan, e);
    if (!code) code = lxa_data_create(&d, e);
    if (!code) code = lxa_data_set_x(d, x.v.data(), x.rows, x.cols, x.cols, 1, e);
    if (!code) code = lxa_data_set_y(d, y.v.data(), y.rows, 1, 1, 1, e);
    if (!code) code = lxa_fit(o, d, &m, e);
    if (!code) code = lxa_model_table_copy(m, "validation_scores", out.data(), 3, 1, e);
    if (!code) code = lxa_model_recommended(m, &rec, nullptr, nullptr, e);
    if (!code) code = lxa_model_save_string(m, &text, e);
    if (!code) code = lxa_model_load_string(text, &loaded, e);
    if (!code)
        code = lxa_predict(loaded, x.v.data(), x.rows, x.cols, x.cols, 1, yp.data(), nullptr,
                           t2.data(), q.data(), flags.data(), e);
    if (!code)
        code = lxa_preprocess("snv,msc,sg:5:2:1", x.v.data(), x.rows, x.cols, x.cols, 1, nullptr,
                              pre.data(), reference.data(), e);
    lxa_string_free(text);
    lxa_model_free(loaded);
    lxa_model_free(m);
    lxa_data_free(d);
    lxa_options_free(o);
    lxa_error_free(e);
    t_armed = false;
    return code;
}

TEST(AllocationSweep, EveryAllocationFailedInTurnGivesMemoryAndNoLeak) {
    const Matrix x = lxtest::RandomMatrix(14, 9, 21), y = lxtest::RandomMatrix(14, 1, 22);
    for (const char* plan : {"venetian:4", "random:3:5"}) {
        ASSERT_EQ(Session(x, y, plan), LXA_OK);
        const auto session = [&] { return Session(x, y, plan); };
        // The library's own heap (operator new), then the engine's blocks; once and from k on.
        for (bool persistent : {false, true}) {
            EXPECT_GT(SweepHeap(session, persistent, plan), 100) << persistent;
            EXPECT_GT(SweepEngineBlocks(session, persistent, plan), 20) << persistent;
        }
    }
}

}  // namespace
