// Pareto, range and level scaling of X: a model with the scaling equals a centred, unscaled
// model of X divided beforehand by the divisors worked out here (square root of the n - 1
// deviation, maximum minus minimum, mean); each fold scales by its own training rows (the
// validated predictions equal models fitted to the other rows); documents keep and reapply the
// scaling; the old switch and bad names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis_helpers.h"

namespace {

// A metabolite-like table: positive columns of very different sizes, and a response.
struct Wine {
    // The exponential keeps each cell above zero, which the log10 step and division by a column
    // mean both rely on. The factors spread the column sizes widely: column 0 is multiplied by 1 *
    // 1 * 1 = 1, column 4 by 5 * 5 * 2 = 50 and column 8 by 9 * 9 * 3 = 243. The weight 0.02 in
    // the response cancels the 50 of column 4, so columns 0 and 4 pull on y about equally, and the
    // sine adds a repeatable disturbance.
    lxtest::Matrix x, y;
    Wine() {
        x = lxtest::RandomMatrix(60, 9, 77);
        std::vector<double> r(60);
        for (int i = 0; i < x.rows; ++i) {
            for (int j = 0; j < x.cols; ++j) x.at(i, j) = std::exp(x.at(i, j)) * (j + 1) * (j + 1) * (j % 3 + 1);
            r[i] = x.at(i, 0) - 0.02 * x.at(i, 4) + 0.1 * std::sin(i);
        }
        y = lxtest::MakeMatrix(60, 1, r);
    }
};

// Works out one divisor per column without calling the library, so the tests have an independent
// reference. The table needs at least one row, and two for "pareto" because of the n - 1.
std::vector<double> Divisors(const lxtest::Matrix& x, const std::string& mode) {
    std::vector<double> d(static_cast<std::size_t>(x.cols));
    for (int j = 0; j < x.cols; ++j) {
        double sum = 0.0, lo = x.at(0, j), hi = x.at(0, j);
        for (int i = 0; i < x.rows; ++i) {
            sum += x.at(i, j);
            lo = std::min(lo, x.at(i, j));
            hi = std::max(hi, x.at(i, j));
        }
        const double mean = sum / x.rows;
        double ss = 0.0;
        for (int i = 0; i < x.rows; ++i) ss += (x.at(i, j) - mean) * (x.at(i, j) - mean);
        // Pareto takes two roots: the inner one gives the deviation, the outer one its square
        // root. For a column 1, 3, 8 the mean is 4 and ss is 26, so pareto gives sqrt(sqrt(13)),
        // about 1.90, range gives 7 and level gives 4. A mode other than "pareto" or "range" falls
        // through to the mean.
        d[j] = mode == "pareto" ? std::sqrt(std::sqrt(ss / (x.rows - 1))) : mode == "range" ? hi - lo : mean;
    }
    return d;
}

// The request is taken by value, so the mode set here never reaches the caller's copy, which can
// then be fitted again without a named scaling.
lxatest::Fitted FitScaled(lxatest::Request r, const char* mode) {
    r.columnScaling = mode;
    return lxatest::Fit(r);
}

double MaxDifference(const lxtest::Matrix& a, const lxtest::Matrix& b) {
    EXPECT_EQ(a.v.size(), b.v.size());
    double d = 0.0;
    // A size mismatch is reported above but does not stop the function, so the loop is bounded by
    // both sizes.
    for (std::size_t i = 0; i < a.v.size() && i < b.v.size(); ++i) d = std::max(d, std::fabs(a.v[i] - b.v[i]));
    return d;
}

// Returns one prediction per row of x. A failed call is recorded without ending the test, and the
// vector is still returned at full length.
std::vector<double> Predict(const LxaModel* m, const lxtest::Matrix& x) {
    std::vector<double> out(static_cast<std::size_t>(x.rows));
    EXPECT_EQ(lxa_predict(m, x.v.data(), x.rows, x.cols, x.cols, 1, out.data(), nullptr, nullptr,
                          nullptr, nullptr, nullptr), LXA_OK);
    return out;
}

TEST(ColumnScaling, EachEqualsAnUnscaledModelOfTheDividedColumns) {
    const Wine w;
    for (const char* mode : {"pareto", "range", "level"}) {
        SCOPED_TRACE(mode);
        lxatest::Request r;
        r.kind = LXA_KIND_PLS1;
        r.components = 3;
        r.x = &w.x;
        r.y = &w.y;
        const lxatest::Fitted scaled = FitScaled(r, mode);
        ASSERT_EQ(scaled.code, LXA_OK) << scaled.message;
        lxtest::Matrix divided = w.x;
        const std::vector<double> d = Divisors(w.x, mode);
        for (int i = 0; i < w.x.rows; ++i)
            for (int j = 0; j < w.x.cols; ++j) divided.at(i, j) = w.x.at(i, j) / d[j];
        // With the switch off, the division done above is the only scaling this second fit
        // receives. The response is the same in both fits, so fitted values and errors compare
        // directly, with no change of units.
        r.scaleX = false;
        r.x = &divided;
        const lxatest::Fitted plain = lxatest::Fit(r);
        ASSERT_EQ(plain.code, LXA_OK) << plain.message;
        for (const char* table : {"scores", "loadings", "fitted"})
            EXPECT_LT(MaxDifference(lxatest::Table(scaled.model, table), lxatest::Table(plain.model, table)), 1e-9) << table;
        EXPECT_LT(std::fabs(lxatest::Figure(scaled.model, "rmsec", 3) - lxatest::Figure(plain.model, "rmsec", 3)), 1e-12);
        // The saved document keeps the scaling and its divisors and predicts the same bits.
        char* text = nullptr;
        ASSERT_EQ(lxa_model_save_string(scaled.model, &text, nullptr), LXA_OK);
        EXPECT_NE(std::string(text).find(std::string("\"xScaling\": \"") + mode + "\""), std::string::npos);
        LxaModel* loaded = nullptr;
        ASSERT_EQ(lxa_model_load_string(text, &loaded, nullptr), LXA_OK);
        char* again = nullptr;
        ASSERT_EQ(lxa_model_save_string(loaded, &again, nullptr), LXA_OK);
        EXPECT_STREQ(text, again);
        lxa_string_free(again);
        // The scaled model and its reloaded copy take the raw table, because they apply the
        // divisors themselves; the plain model must be given the divided one.
        const std::vector<double> a = Predict(scaled.model, w.x), b = Predict(loaded, w.x), c = Predict(plain.model, divided);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
        // Dividing beforehand rounds differently from scaling inside the model, so this comparison
        // has a tolerance, while the reloaded model has to match to the bit.
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], c[i], 1e-9);
        lxa_model_free(loaded);
        lxa_string_free(text);
    }
}

TEST(ColumnScaling, EachFoldScalesByItsOwnTrainingRows) {
    const Wine w;
    const int folds = 5, n = w.x.rows;
    lxatest::Request r;
    r.kind = LXA_KIND_PLS1;
    r.components = 3;
    r.x = &w.x;
    r.y = &w.y;
    r.plan = "venetian:5";
    r.steps = "pqn,log10";
    const lxatest::Fitted cv = FitScaled(r, "pareto");
    ASSERT_EQ(cv.code, LXA_OK) << cv.message;
    const lxtest::Matrix validated = lxatest::Table(cv.model, "validated");
    for (int f = 0; f < folds; ++f) {
        std::vector<double> xt, yt, xh;
        std::vector<int> held;
        for (int i = 0; i < n; ++i) {
            // Repeats the fold rule of the "venetian:5" plan: row i is held out in fold i % 5, so
            // fold 2 holds rows 2, 7, 12 and so on. Each fold has 12 held rows and 48 training
            // rows.
            std::vector<double>& to = i % folds == f ? xh : xt;
            for (int j = 0; j < w.x.cols; ++j) to.push_back(w.x.at(i, j));
            if (i % folds == f) held.push_back(i);
            else yt.push_back(w.y.at(i, 0));
        }
        const lxtest::Matrix train = lxtest::MakeMatrix(static_cast<int>(yt.size()), w.x.cols, xt),
                             ty = lxtest::MakeMatrix(static_cast<int>(yt.size()), 1, yt),
                             hx = lxtest::MakeMatrix(static_cast<int>(held.size()), w.x.cols, xh);
        // Copying the request carries the preprocessing steps over, so they too are fitted to the
        // training rows alone. The request holds pointers to the matrices, so train and ty must
        // outlive the fit.
        lxatest::Request t = r;
        t.plan = "none";
        t.x = &train;
        t.y = &ty;
        const lxatest::Fitted part = FitScaled(t, "pareto");
        ASSERT_EQ(part.code, LXA_OK) << part.message;
        const std::vector<double> p = Predict(part.model, hx);
        // The validated table is read as two values per row, with the prediction in the second. In
        // fold 2, h = 1 is row 7, so p[1] is compared with element 7 * 2 + 1 = 15.
        for (std::size_t h = 0; h < held.size(); ++h)
            EXPECT_NEAR(p[h], validated.v[static_cast<std::size_t>(held[h]) * 2 + 1], 1e-9) << "fold " << f;
    }
}

TEST(ColumnScaling, TheOldSwitchesAndBadNames) {
    const Wine w;
    lxatest::Request r;
    r.kind = LXA_KIND_PCA;
    r.components = 2;
    r.x = &w.x;
    // "auto" and "none" are the old switches' models, bit for bit (no xScaling in the document).
    for (const char* mode : {"auto", "none"}) {
        const lxatest::Fitted choice = FitScaled(r, mode);
        // Set after the named fit, so on the second pass "none" is requested while the switch is
        // still on from "auto"; the name has to win for the documents to match.
        r.scaleX = std::string(mode) == "auto";
        const lxatest::Fitted old = lxatest::Fit(r);
        char *a = nullptr, *b = nullptr;
        ASSERT_EQ(lxa_model_save_string(choice.model, &a, nullptr), LXA_OK);
        ASSERT_EQ(lxa_model_save_string(old.model, &b, nullptr), LXA_OK);
        EXPECT_STREQ(a, b) << mode;
        EXPECT_EQ(std::string(a).find("xScaling"), std::string::npos);
        lxa_string_free(a);
        lxa_string_free(b);
    }
    LxaOptions* o = nullptr;
    LxaError* e = nullptr;
    lxa_error_create(&e);
    lxa_options_create(&o, e);
    EXPECT_EQ(lxa_options_set_column_scaling(o, "paretto", nullptr, e), LXA_ERROR_ARGUMENT);
    EXPECT_NE(std::string(lxa_error_message(e)).find("unknown scaling \"paretto\" (use auto, pareto, range, level or none)"), std::string::npos);
    // The bad name now sits in the y slot with x left null, and the argument recorded in the error
    // shows which of the two was rejected.
    EXPECT_EQ(lxa_options_set_column_scaling(o, nullptr, "paretto", e), LXA_ERROR_ARGUMENT);
    EXPECT_EQ(std::string(lxa_error_argument(e)), "y");
    lxa_options_free(o);
    lxa_error_free(e);
    // A document whose xScaling contradicts its switch is refused.
    const lxatest::Fitted f = FitScaled(r, "level");
    char* text = nullptr;
    ASSERT_EQ(lxa_model_save_string(f.model, &text, nullptr), LXA_OK);
    std::string doc = text;
    lxa_string_free(text);
    // The search text must match the saved spacing exactly, since replace throws when find returns
    // npos. Only the name changes; the rest of the document still describes a level-scaled model.
    doc.replace(doc.find("\"xScaling\": \"level\""), std::string("\"xScaling\": \"level\"").size(), "\"xScaling\": \"none\"");
    LxaModel* bad = nullptr;
    EXPECT_EQ(lxa_model_load_string(doc.c_str(), &bad, nullptr), LXA_ERROR_DOCUMENT);
    // A refused load leaves the output pointer null, so there is no model to free.
    EXPECT_EQ(bad, nullptr);
}

}  // namespace
