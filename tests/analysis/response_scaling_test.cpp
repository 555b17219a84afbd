// Response transforms and response scalings against NumPy (fixtures/response_*.csv from
// make_response_fixtures.py): fitted and validated values and their errors in original units,
// each fold refitting the scaling on its training rows; the old switches unchanged; documents
// that name the scaling and the transform and predict the same bits, and a reader that knows
// only yStd predicting the same; the bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis_helpers.h"

namespace {

struct Linnerud {
    lxtest::Matrix x, y, weight;
    Linnerud() {
        const auto rows = lxatest::ReadCsv(lxatest::Fixture("../../../data/linnerud.csv"));
        std::vector<double> xv, yv, wv;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (rows[i].size() < 7) continue;
            for (int j = 1; j <= 3; ++j) xv.push_back(std::stod(rows[i][j]));
            for (int j = 4; j <= 6; ++j) yv.push_back(std::stod(rows[i][j]));
            wv.push_back(std::stod(rows[i][4]));
        }
        const int n = static_cast<int>(wv.size());
        x = lxtest::MakeMatrix(n, 3, xv);
        y = lxtest::MakeMatrix(n, 3, yv);
        weight = lxtest::MakeMatrix(n, 1, wv);
    }
};

lxtest::Matrix Rows(const lxtest::Matrix& m, int from, int to) {
    std::vector<double> v(m.v.begin() + static_cast<std::ptrdiff_t>(from) * m.cols,
                          m.v.begin() + static_cast<std::ptrdiff_t>(to) * m.cols);
    return lxtest::MakeMatrix(to - from, m.cols, v);
}

struct YRequest {
    int kind = LXA_KIND_PLS2, components = 2;
    const char* scaling = nullptr;    // lxa_options_set_column_scaling's y (nullptr: as it is)
    const char* transform = nullptr;  // nullptr: none set
    std::string plan = "none", missing, jackknife;
    const lxtest::Matrix *x = nullptr, *y = nullptr, *testX = nullptr, *testY = nullptr;
};

lxatest::Fitted FitY(const YRequest& r) {
    lxatest::Request q;
    q.kind = r.kind;
    q.components = r.components;
    if (r.scaling) q.columnScalingY = r.scaling;
    if (r.transform) q.responseTransform = r.transform;
    q.plan = r.plan;
    q.missing = r.missing;
    q.jackknife = r.jackknife;
    q.x = r.x;
    q.y = r.y;
    q.testX = r.testX;
    q.testY = r.testY;
    return lxatest::Fit(q);
}

std::vector<double> Predict(const LxaModel* m, const lxtest::Matrix& x, int k) {
    std::vector<double> out(static_cast<std::size_t>(x.rows) * k);
    EXPECT_EQ(lxa_predict(m, x.v.data(), x.rows, x.cols, x.cols, 1, out.data(), nullptr, nullptr,
                          nullptr, nullptr, nullptr), LXA_OK);
    return out;
}

std::string Saved(const LxaModel* m) {
    char* text = nullptr;
    EXPECT_EQ(lxa_model_save_string(m, &text, nullptr), LXA_OK);
    std::string s = text ? text : "";
    lxa_string_free(text);
    return s;
}

void ExpectClose(double a, double b, const std::string& what) {
    EXPECT_NEAR(a, b, 1e-8 * std::max(1.0, std::fabs(b))) << what;
}

TEST(ResponseScaling, FittedValidatedAndErrorsMatchNumpyInOriginalUnits) {
    const Linnerud l;
    const auto cases = lxatest::ReadCsv(lxatest::Fixture("response_cases.csv"));
    const auto values = lxatest::ReadCsv(lxatest::Fixture("response_values.csv"));
    ASSERT_FALSE(cases.empty());
    const lxtest::Matrix trainX = Rows(l.x, 0, 15), trainY = Rows(l.weight, 0, 15),
                         testX = Rows(l.x, 15, 20), testY = Rows(l.weight, 15, 20);
    for (const auto& c : cases) {
        const std::string label = c[0] + " " + c[2] + " " + c[3] + " " + c[4];
        SCOPED_TRACE(label);
        YRequest r;
        r.scaling = c[2].c_str();
        r.transform = c[3].c_str();
        r.plan = c[4];
        r.components = std::stoi(c[5]);
        const bool test = r.plan == "test";
        r.kind = c[1] == "all" ? LXA_KIND_PLS2 : LXA_KIND_PLS1;
        r.x = test ? &trainX : &l.x;
        r.y = c[1] == "all" ? &l.y : test ? &trainY : &l.weight;
        if (test) {
            r.testX = &testX;
            r.testY = &testY;
        }
        const lxatest::Fitted f = FitY(r);
        ASSERT_EQ(f.code, LXA_OK) << f.message;
        const int k = r.y->cols;
        const lxtest::Matrix fitted = lxatest::Table(f.model, "fitted"),
                             validated = lxatest::Table(f.model, "validated");
        int checked = 0;
        for (const auto& v : values) {
            if (v[0] != c[0]) continue;
            const int i = std::stoi(v[2]);
            for (int kk = 0; kk < k; ++kk) {
                const double want = std::stod(v[3 + kk]);
                if (v[1] == "fitted")
                    ExpectClose(fitted.at(i, 2 * kk + 1), want, "fitted " + v[2]);
                else if (v[1] == "validated")
                    ExpectClose(validated.at(i, 2 * kk + 1), want, "validated " + v[2]);
                else
                    ExpectClose(lxatest::Figure(f.model, v[1].c_str(), r.components, kk), want, v[1]);
            }
            ++checked;
        }
        EXPECT_GT(checked, 2);
        // Predict gives the fitted values; the document names the choices, reloads to the same
        // text and predicts the same bits.
        const std::vector<double> p = Predict(f.model, *r.x, k);
        for (int i = 0; i < r.x->rows; ++i)
            for (int kk = 0; kk < k; ++kk)
                ExpectClose(p[static_cast<std::size_t>(i) * k + kk], fitted.at(i, 2 * kk + 1), "predict");
        const std::string doc = Saved(f.model);
        const bool own = c[2] == "pareto" || c[2] == "range" || c[2] == "level";
        EXPECT_EQ(doc.find("\"yScaling\": \"" + c[2] + "\"") != std::string::npos, own);
        EXPECT_EQ(doc.find("\"yTransform\": \"" + c[3] + "\"") != std::string::npos, c[3] != "none");
        EXPECT_EQ(doc.find("\"version\": 4") != std::string::npos, c[3] != "none");
        LxaModel* loaded = nullptr;
        ASSERT_EQ(lxa_model_load_string(doc.c_str(), &loaded, nullptr), LXA_OK);
        EXPECT_EQ(Saved(loaded), doc);
        const std::vector<double> q = Predict(loaded, *r.x, k);
        EXPECT_EQ(0, std::memcmp(p.data(), q.data(), p.size() * sizeof(double)));
        lxa_model_free(loaded);
    }
}

// A reader that knows only yStd (no "yScaling") predicts what the model predicts: the divisors
// stand where autoscaling's deviations do. The choices auto and none are the old switches, bit
// for bit.
TEST(ResponseScaling, OlderReadersAndTheOldSwitches) {
    const Linnerud l;
    YRequest r;
    r.x = &l.x;
    r.y = &l.y;
    r.scaling = "range";
    const lxatest::Fitted f = FitY(r);
    ASSERT_EQ(f.code, LXA_OK) << f.message;
    std::string doc = Saved(f.model);
    const std::string entry = "\"yScaling\": \"range\",";
    const std::size_t at = doc.find(entry);
    ASSERT_NE(at, std::string::npos);
    doc.erase(at, entry.size());
    LxaModel* old = nullptr;
    ASSERT_EQ(lxa_model_load_string(doc.c_str(), &old, nullptr), LXA_OK);
    const std::vector<double> a = Predict(f.model, l.x, 3), b = Predict(old, l.x, 3);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
    lxa_model_free(old);

    for (const char* mode : {"auto", "none"}) {
        SCOPED_TRACE(mode);
        r.scaling = mode;
        r.plan = "venetian:4";
        const lxatest::Fitted choice = FitY(r);
        lxatest::Request o;
        o.kind = LXA_KIND_PLS2;
        o.x = &l.x;
        o.y = &l.y;
        o.plan = "venetian:4";
        o.scaleY = std::string(mode) == "auto";
        const lxatest::Fitted old2 = lxatest::Fit(o);
        ASSERT_EQ(choice.code, LXA_OK) << choice.message;
        EXPECT_EQ(Saved(choice.model), Saved(old2.model));
        const lxtest::Matrix va = lxatest::Table(choice.model, "validated"),
                             vb = lxatest::Table(old2.model, "validated");
        EXPECT_EQ(0, std::memcmp(va.v.data(), vb.v.data(), va.v.size() * sizeof(double)));
    }
}

// The jack-knife's fold coefficients (original units) are those of models fitted on each
// fold's training rows with the fold's own response scaling and the transform.
TEST(ResponseScaling, JackknifeFoldsScaleTheResponsesByTheirOwnRows) {
    const Linnerud l;
    struct Case {
        const char *scaling, *transform;
    };
    for (const Case& c : {Case{"range", "none"}, Case{"level", "log10"}}) {
        SCOPED_TRACE(std::string(c.scaling) + " " + c.transform);
        YRequest r;
        r.x = &l.x;
        r.y = &l.y;
        r.scaling = c.scaling;
        r.transform = c.transform;
        r.plan = "venetian:4";
        r.jackknife = "model";
        const lxatest::Fitted all = FitY(r);
        ASSERT_EQ(all.code, LXA_OK) << all.message;
        const lxtest::Matrix b = lxatest::Table(all.model, "coefficients"),
                             u = lxatest::Table(all.model, "coefficient_uncertainty");
        std::vector<double> sum(9, 0.0);
        for (int f = 0; f < 4; ++f) {
            std::vector<double> xv, yv;
            for (int i = 0; i < l.x.rows; ++i)
                if (i % 4 != f)
                    for (int j = 0; j < 3; ++j) xv.push_back(l.x.at(i, j)), yv.push_back(l.y.at(i, j));
            const int rows = static_cast<int>(xv.size() / 3);
            const lxtest::Matrix tx = lxtest::MakeMatrix(rows, 3, xv), ty = lxtest::MakeMatrix(rows, 3, yv);
            YRequest t = r;
            t.plan = "none";
            t.jackknife.clear();
            t.x = &tx;
            t.y = &ty;
            const lxatest::Fitted fold = FitY(t);
            ASSERT_EQ(fold.code, LXA_OK) << fold.message;
            const lxtest::Matrix bf = lxatest::Table(fold.model, "coefficients");
            for (int j = 0; j < 3; ++j)
                for (int kk = 0; kk < 3; ++kk) {
                    const double d = bf.at(j + 1, kk) - b.at(j + 1, kk);
                    sum[static_cast<std::size_t>(j) * 3 + kk] += d * d;
                }
        }
        for (int j = 0; j < 3; ++j)
            for (int kk = 0; kk < 3; ++kk) {
                const double se = std::sqrt(3.0 / 4.0 * sum[static_cast<std::size_t>(j) * 3 + kk]);
                EXPECT_NEAR(u.at(j, 4 * kk + 1), se, 1e-9 * std::max(se, 1e-12)) << j << " " << kk;
            }
    }
}

TEST(ResponseScaling, BadInputNamesWhatIsWrong) {
    const Linnerud l;
    LxaOptions* o = nullptr;
    LxaError* e = nullptr;
    lxa_error_create(&e);
    lxa_options_create(&o, e);
    for (const char* bad : {"log2", "log10:x", "snv", "log10,log", "exp"}) {
        EXPECT_EQ(lxa_options_set_response_transform(o, bad, e), LXA_ERROR_ARGUMENT) << bad;
        EXPECT_STREQ(lxa_error_argument(e), "transform");
        EXPECT_NE(std::string(lxa_error_message(e)).find("use none, log, log10 or log1p"), std::string::npos)
            << lxa_error_message(e);
    }
    EXPECT_EQ(lxa_options_set_response_transform(o, "none", e), LXA_OK);
    EXPECT_EQ(lxa_options_set_column_scaling(o, nullptr, "paretto", e), LXA_ERROR_ARGUMENT);
    EXPECT_STREQ(lxa_error_argument(e), "y");
    lxa_options_free(o);
    lxa_error_free(e);

    // A value outside the domain: the fit fails naming the object and the response; an offset
    // that lifts it fits.
    lxtest::Matrix y = l.y;
    y.at(6, 2) = 0.0;
    YRequest r;
    r.x = &l.x;
    r.y = &y;
    struct Case {
        const char* transform;
        double value;
        bool fits;
    };
    for (const Case& c : {Case{"log10", 0.0, false}, Case{"log", -3.0, false}, Case{"log:3", -3.0, false},
                          Case{"log:3.5", -3.0, true}, Case{"log1p", -1.0, false}, Case{"log1p", -0.5, true}}) {
        SCOPED_TRACE(c.transform);
        y.at(6, 2) = c.value;
        r.transform = c.transform;
        const lxatest::Fitted f = FitY(r);
        if (c.fits) {
            EXPECT_EQ(f.code, LXA_OK) << f.message;
            continue;
        }
        EXPECT_EQ(f.code, LXA_ERROR_DATA);
        EXPECT_NE(f.message.find("object \"7\", response \"Y3\" is "), std::string::npos) << f.message;
        EXPECT_NE(f.message.find("must be positive"), std::string::npos) << f.message;
    }

    // The classifiers and data with gaps refuse a transform.
    {
        LxaError* err = nullptr;
        lxa_error_create(&err);
        LxaOptions* po = nullptr;
        LxaData* d = nullptr;
        LxaModel* m = nullptr;
        lxa_options_create(&po, err);
        lxa_data_create(&d, err);
        std::vector<const char*> labels;
        for (int i = 0; i < l.x.rows; ++i) labels.push_back(i % 2 ? "a" : "b");
        ASSERT_EQ(lxa_options_set_kind(po, LXA_KIND_PLSDA, err), LXA_OK);
        ASSERT_EQ(lxa_options_set_response_transform(po, "log1p", err), LXA_OK);
        ASSERT_EQ(lxa_data_set_x(d, l.x.v.data(), l.x.rows, l.x.cols, l.x.cols, 1, err), LXA_OK);
        ASSERT_EQ(lxa_data_set_classes_text(d, labels.data(), l.x.rows, err), LXA_OK);
        EXPECT_EQ(lxa_fit(po, d, &m, err), LXA_ERROR_ARGUMENT);
        EXPECT_STREQ(lxa_error_argument(err), "transform");
        EXPECT_EQ(m, nullptr);
        lxa_data_free(d);
        lxa_options_free(po);
        lxa_error_free(err);
    }
    y = l.y;
    y.at(3, 1) = std::nan("");
    r.transform = "log10";
    r.missing = "nipals";
    EXPECT_EQ(FitY(r).code, LXA_ERROR_MODEL);
    r.transform = nullptr;
    r.scaling = "pareto";
    EXPECT_EQ(FitY(r).code, LXA_ERROR_MODEL);
}

}  // namespace
