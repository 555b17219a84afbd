// Chunked statistics: the accumulator's bits depend on the rows alone (blocks of any size,
// float or double input, accumulators merged in any grouping, saved and loaded), and the model
// fitted from them agrees with the in-memory fit of the same rows to the solvers' accuracy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis_helpers.h"
#include "failing_heap.h"
#include "latentix/analysis.h"
#include "test_support.h"

namespace {

using lxtest::Matrix;

struct Table {
    Matrix x, y;
};

Table Gasoline() {
    const lxtest::DataSet g = lxtest::LoadDataSet("gasoline.csv");
    std::vector<int> spectra;
    for (int j = 1; j < g.values.cols; ++j) spectra.push_back(j);
    return {lxtest::Columns(g.values, spectra), lxtest::Columns(g.values, {0})};
}

// Tall rows far from the origin (means about 1000 against deviations about 1), several tiles of
// 64 rows, two responses: where raw sums of squares would cancel and the tree has levels.
Table Offset() {
    Table t;
    t.x = lxtest::RandomMatrix(700, 6, 11);
    for (int i = 0; i < t.x.rows; ++i)
        for (int j = 0; j < t.x.cols; ++j) t.x.at(i, j) += 1000.0 + 10.0 * j;
    const Matrix noise = lxtest::RandomMatrix(700, 2, 12);
    t.y = lxtest::MakeMatrix(700, 2, std::vector<double>(1400, 0.0));
    for (int i = 0; i < 700; ++i) {
        t.y.at(i, 0) = 2.0 * t.x.at(i, 0) - t.x.at(i, 3) + 0.1 * noise.at(i, 0);
        t.y.at(i, 1) = t.x.at(i, 2) + 0.5 * t.x.at(i, 5) + 0.1 * noise.at(i, 1) + 50.0;
    }
    return t;
}

struct Acc {
    LxaAccumulator* a = nullptr;
    Acc(int cols, int yCols, long long first = 0) {
        EXPECT_EQ(lxa_accumulator_create(cols, yCols, &a, nullptr), LXA_OK);
        if (first) {
            EXPECT_EQ(lxa_accumulator_set_first_row(a, first, nullptr), LXA_OK);
        }
    }
    explicit Acc(LxaAccumulator* taken) : a(taken) {}
    Acc(const Acc&) = delete;
    Acc& operator=(const Acc&) = delete;
    ~Acc() { lxa_accumulator_free(a); }
};

std::string Saved(const LxaAccumulator* a) {
    char* text = nullptr;
    EXPECT_EQ(lxa_accumulator_save_string(a, &text, nullptr), LXA_OK);
    std::string s = text ? text : "";
    lxa_string_free(text);
    return s;
}

// Rows [begin, end) of t added in blocks of `block` rows (y when withY).
void AddRows(LxaAccumulator* a, const Table& t, int begin, int end, int block, bool withY) {
    for (int r = begin; r < end; r += block) {
        const int rows = std::min(block, end - r);
        const double* y = withY ? t.y.v.data() + static_cast<size_t>(r) * t.y.cols : nullptr;
        ASSERT_EQ(lxa_accumulator_add(a, t.x.v.data() + static_cast<size_t>(r) * t.x.cols, rows, t.x.cols, t.x.cols, 1,
                                      y, withY ? t.y.cols : 0, withY ? t.y.cols : 0, 1, nullptr),
                  LXA_OK);
    }
}

std::string InBlocks(const Table& t, int block, bool withY) {
    Acc a(t.x.cols, withY ? t.y.cols : 0);
    AddRows(a.a, t, 0, t.x.rows, block, withY);
    return Saved(a.a);
}

struct FitSetup {
    int kind = LXA_KIND_PCA;
    int components = 3;
    bool centerX = true, scaleX = true;
    std::string scaling;  // column scaling; empty: the switch's
    std::string method;   // of the in-memory fit
    std::string yScaling = {};  // the responses' scaling; empty: the switch's
};

LxaOptions* Options(const FitSetup& s) {
    LxaOptions* o = nullptr;
    lxa_options_create(&o, nullptr);
    lxa_options_set_kind(o, s.kind, nullptr);
    lxa_options_set_components(o, s.components, nullptr);
    lxa_options_set_scaling(o, s.centerX, s.scaleX, 1, 1, nullptr);
    if (!s.scaling.empty()) lxa_options_set_column_scaling(o, s.scaling.c_str(), nullptr, nullptr);
    if (!s.method.empty()) lxa_options_set_method(o, s.method.c_str(), nullptr);
    if (!s.yScaling.empty()) lxa_options_set_column_scaling(o, nullptr, s.yScaling.c_str(), nullptr);
    return o;
}

struct Model {
    LxaModel* m = nullptr;
    int code = LXA_OK;
    std::string message;
    Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    ~Model() { lxa_model_free(m); }
};

void FitAccumulator(const LxaAccumulator* a, const FitSetup& s, Model& out) {
    LxaError* e = nullptr;
    lxa_error_create(&e);
    LxaOptions* o = Options(s);
    out.code = lxa_accumulator_fit(a, o, nullptr, nullptr, &out.m, e);
    out.message = lxa_error_message(e);
    lxa_options_free(o);
    lxa_error_free(e);
}

void FitInMemory(const Table& t, const FitSetup& s, Model& out) {
    LxaError* e = nullptr;
    lxa_error_create(&e);
    LxaOptions* o = Options(s);
    LxaData* d = nullptr;
    lxa_data_create(&d, nullptr);
    lxa_data_set_x(d, t.x.v.data(), t.x.rows, t.x.cols, t.x.cols, 1, nullptr);
    if (s.kind != LXA_KIND_PCA) {
        const int k = s.kind == LXA_KIND_PLS1 ? 1 : t.y.cols;
        lxa_data_set_y(d, t.y.v.data(), t.y.rows, k, t.y.cols, 1, nullptr);
    }
    out.code = lxa_fit(o, d, &out.m, e);
    out.message = lxa_error_message(e);
    lxa_data_free(d);
    lxa_options_free(o);
    lxa_error_free(e);
}

std::string Document(const LxaModel* m) {
    char* text = nullptr;
    EXPECT_EQ(lxa_model_save_string(m, &text, nullptr), LXA_OK);
    std::string s = text ? text : "";
    lxa_string_free(text);
    return s;
}

// |a - b| <= tol max(|b|, scale): relative to the entry, or to the table's largest entry for
// entries near zero.
void ExpectClose(const Matrix& got, const Matrix& want, double tol, const std::string& what) {
    ASSERT_EQ(got.rows, want.rows) << what;
    ASSERT_EQ(got.cols, want.cols) << what;
    double scale = 0.0;
    for (double v : want.v) scale = std::max(scale, std::fabs(v));
    for (size_t e = 0; e < want.v.size(); ++e)
        ASSERT_LE(std::fabs(got.v[e] - want.v[e]), tol * std::max(std::fabs(want.v[e]), scale))
            << what << " entry " << e << ": " << got.v[e] << " against " << want.v[e];
}

double Relative(double got, double want) { return std::fabs(got - want) / std::max(std::fabs(want), 1e-300); }

TEST(Accumulator, BlockSizesFloatInputAndThreadsGiveTheSameBits) {
    const Table gas = Gasoline(), off = Offset();
    for (const Table* t : {&gas, &off}) {
        for (bool withY : {false, true}) {
            const std::string one = InBlocks(*t, t->x.rows, withY);
            for (int block : {1, 7, 60, 64, 129})
                EXPECT_EQ(InBlocks(*t, block, withY), one) << "blocks of " << block << " rows";
        }
    }
    // float input: the same bits as the double values of those floats.
    Table f = off;
    std::vector<float> xf(off.x.v.begin(), off.x.v.end()), yf(off.y.v.begin(), off.y.v.end());
    for (size_t e = 0; e < xf.size(); ++e) f.x.v[e] = static_cast<double>(xf[e]);
    for (size_t e = 0; e < yf.size(); ++e) f.y.v[e] = static_cast<double>(yf[e]);
    Acc a(6, 2);
    // Column-major float blocks of 50 rows: strides read the block as it lies.
    for (int r = 0; r < 700; r += 50) {
        std::vector<float> xc(50 * 6), yc(50 * 2);
        for (int i = 0; i < 50; ++i) {
            for (int j = 0; j < 6; ++j) xc[static_cast<size_t>(j) * 50 + i] = xf[static_cast<size_t>(r + i) * 6 + j];
            for (int j = 0; j < 2; ++j) yc[static_cast<size_t>(j) * 50 + i] = yf[static_cast<size_t>(r + i) * 2 + j];
        }
        ASSERT_EQ(lxa_accumulator_add_float(a.a, xc.data(), 50, 6, 1, 50, yc.data(), 2, 1, 50, nullptr), LXA_OK);
    }
    EXPECT_EQ(Saved(a.a), InBlocks(f, 33, true));
    // The fit does not depend on the thread count either.
    FitSetup s;
    s.kind = LXA_KIND_PLS2;
    s.components = 3;
    Model m1, m4;
    FitAccumulator(a.a, s, m1);
    LxaOptions* o = Options(s);
    lxa_options_set_threads(o, 4, nullptr);
    ASSERT_EQ(lxa_accumulator_fit(a.a, o, nullptr, nullptr, &m4.m, nullptr), LXA_OK);
    lxa_options_free(o);
    ASSERT_EQ(m1.code, LXA_OK) << m1.message;
    EXPECT_EQ(Document(m1.m), Document(m4.m));
}

TEST(Accumulator, MergedInAnyGroupingEqualsOneAccumulator) {
    const Table t = Offset();
    const std::string one = InBlocks(t, 700, true);
    // Splits inside tiles, on tile edges and one row long; merged left to right and right first.
    const std::vector<std::vector<int>> splits = {{0, 130, 131, 500, 700}, {0, 64, 128, 640, 700},
                                                  {0, 1, 2, 3, 700},        {0, 699, 699, 699, 700}};
    for (const auto& cut : splits) {
        std::vector<Acc*> parts;
        for (size_t p = 0; p + 1 < cut.size(); ++p) {
            parts.push_back(new Acc(6, 2, cut[p]));
            AddRows(parts.back()->a, t, cut[p], cut[p + 1], 17, true);
        }
        // ((p0 + p1) + p2) + p3 and p0 + (p1 + (p2 + p3)), each on fresh copies from their text.
        const auto copy = [](const Acc* p) {
            LxaAccumulator* a = nullptr;
            EXPECT_EQ(lxa_accumulator_load_string(Saved(p->a).c_str(), &a, nullptr), LXA_OK);
            return a;
        };
        Acc left(copy(parts[0]));
        for (size_t p = 1; p < parts.size(); ++p) ASSERT_EQ(lxa_accumulator_merge(left.a, parts[p]->a, nullptr), LXA_OK);
        Acc right(copy(parts.back()));
        for (size_t p = parts.size() - 1; p-- > 0;) {
            Acc next(copy(parts[p]));
            ASSERT_EQ(lxa_accumulator_merge(next.a, right.a, nullptr), LXA_OK);
            std::swap(next.a, right.a);
        }
        // An empty accumulator takes what it is merged with.
        Acc empty(6, 2);
        ASSERT_EQ(lxa_accumulator_merge(empty.a, left.a, nullptr), LXA_OK);
        EXPECT_EQ(Saved(left.a), one) << "cut at " << cut[1] << ", " << cut[2] << ", " << cut[3];
        EXPECT_EQ(Saved(right.a), one) << "cut at " << cut[1] << ", " << cut[2] << ", " << cut[3];
        EXPECT_EQ(Saved(empty.a), one);
        for (Acc* p : parts) delete p;
    }
}

// The chunked fit against lxa_fit of the same rows: loadings, weights, Y loadings,
// coefficients, eigenvalues, explained variance and the limits within 1e-10.
TEST(ChunkedFit, EqualsTheInMemoryFit) {
    const Table gas = Gasoline(), off = Offset();
    struct Case {
        const Table* t;
        FitSetup s;
        bool coarse = false;
    };
    const std::vector<Case> cases = {
        {&gas, {LXA_KIND_PCA, 4, true, true, "", "gram"}},
        {&gas, {LXA_KIND_PCA, 3, true, false, "", "gram"}},
        {&gas, {LXA_KIND_PCA, 3, false, true, "", "gram"}},
        {&gas, {LXA_KIND_PCA, 3, true, true, "pareto", "gram"}},
        {&gas, {LXA_KIND_PCA, 3, true, true, "range", "gram"}},
        {&gas, {LXA_KIND_PLS1, 5, true, true, "", "kernel"}},
        {&off, {LXA_KIND_PCA, 3, true, true, "", "gram"}},
        {&off, {LXA_KIND_PCA, 2, false, false, "", "gram"}, true},
        {&off, {LXA_KIND_PLS2, 4, true, true, "", "kernel"}},
        {&off, {LXA_KIND_PLS1, 3, true, true, "level", "kernel"}},
        {&off, {LXA_KIND_PLS2, 3, true, true, "", "kernel", "pareto"}},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.s.kind == LXA_KIND_PCA ? "PCA" : "PLS") + " " +
                                  std::to_string(c.t->x.rows) + " rows, " + std::to_string(c.s.components) +
                                  " components, centre " + std::to_string(c.s.centerX) + " scale " +
                                  std::to_string(c.s.scaleX) + " " + c.s.scaling;
        const bool withY = c.s.kind != LXA_KIND_PCA;
        Table t = *c.t;
        if (c.s.kind == LXA_KIND_PLS1) t.y = lxtest::Columns(c.t->y, {0});
        Acc a(t.x.cols, withY ? t.y.cols : 0);
        AddRows(a.a, t, 0, t.x.rows, 7, withY);
        Model chunked, memory;
        FitAccumulator(a.a, c.s, chunked);
        FitInMemory(t, c.s, memory);
        ASSERT_EQ(chunked.code, LXA_OK) << label << ": " << chunked.message;
        ASSERT_EQ(memory.code, LXA_OK) << label << ": " << memory.message;
        // Where the in-memory gram's bound sends it to svd (a dominant uncentred mean), the
        // chunked model says its components are resolved less well, and agrees to what the
        // bound allows.
        const char* method = nullptr;
        lxa_model_method(memory.m, &method, nullptr);
        int32_t notes = 0;
        const char* key = "";
        lxa_model_note_count(chunked.m, &notes);
        if (notes > 0) lxa_model_note(chunked.m, 0, &key, nullptr, nullptr, nullptr);
        EXPECT_STREQ(method, withY ? "kernel" : c.coarse ? "svd" : "gram") << label;
        EXPECT_STREQ(key, c.coarse ? "cross_product_accuracy" : "") << label;
        const double tol = c.coarse ? 1e-8 : 1e-10;
        std::vector<const char*> tables = {"loadings", "explained_variance"};
        if (withY) tables.insert(tables.end(), {"weights", "y_loadings", "coefficients", "coefficients_scaled"});
        for (const char* name : tables) {
            Matrix got = lxatest::Table(chunked.m, name), want = lxatest::Table(memory.m, name);
            if (std::string(name) == "explained_variance") {
                // The validation columns are not numbers in both: compare the others.
                for (Matrix* m : {&got, &want})
                    for (double& v : m->v)
                        if (std::isnan(v)) v = 0.0;
            }
            ExpectClose(got, want, tol, label + ", " + name);
        }
        double t2c, qc, t2m, qm;
        ASSERT_EQ(lxa_model_limits(chunked.m, &t2c, &qc, nullptr), LXA_OK);
        ASSERT_EQ(lxa_model_limits(memory.m, &t2m, &qm, nullptr), LXA_OK);
        EXPECT_EQ(t2c, t2m) << label;
        EXPECT_LE(Relative(qc, qm), tol) << label << ": Q limit " << qc << " against " << qm;
        // Predictions of the rows through both models (scores, T2, Q): the second pass.
        const int32_t A = c.s.components, n = t.x.rows, k = withY ? t.y.cols : 1;
        Matrix sc{n, A, std::vector<double>(static_cast<size_t>(n) * A)}, sm = sc;
        Matrix yc{n, k, std::vector<double>(static_cast<size_t>(n) * k)}, ym = yc;
        std::vector<double> t2a(n), t2b(n), qa(n), qb(n);
        ASSERT_EQ(lxa_predict(chunked.m, t.x.v.data(), n, t.x.cols, t.x.cols, 1, withY ? yc.v.data() : nullptr,
                              sc.v.data(), t2a.data(), qa.data(), nullptr, nullptr), LXA_OK);
        ASSERT_EQ(lxa_predict(memory.m, t.x.v.data(), n, t.x.cols, t.x.cols, 1, withY ? ym.v.data() : nullptr,
                              sm.v.data(), t2b.data(), qb.data(), nullptr, nullptr), LXA_OK);
        ExpectClose(sc, sm, tol, label + ", scores");
        if (withY) ExpectClose(yc, ym, tol, label + ", predicted responses");
        ExpectClose({n, 1, t2a}, {n, 1, t2b}, 1e-9, label + ", T2");
        ExpectClose({n, 1, qa}, {n, 1, qb}, 1e-9, label + ", Q");
        int32_t objects = 0;
        lxa_model_shape(chunked.m, nullptr, nullptr, &objects, nullptr, nullptr);
        EXPECT_EQ(objects, n);
    }
}

TEST(ChunkedFit, PredictionByBlocksEqualsOneCallAndTheDocumentReadsBack) {
    const Table t = Gasoline();
    Acc a(t.x.cols, 1);
    AddRows(a.a, t, 0, t.x.rows, 60, true);
    FitSetup s;
    s.kind = LXA_KIND_PLS1;
    s.components = 4;
    Model m;
    FitAccumulator(a.a, s, m);
    ASSERT_EQ(m.code, LXA_OK) << m.message;
    // The model is used at the count it was fitted with: the statistics hold no other.
    EXPECT_EQ(lxa_model_use_components(m.m, 4, nullptr), LXA_OK);
    EXPECT_EQ(lxa_model_use_components(m.m, 2, nullptr), LXA_ERROR_STATE);
    LxaModel* loaded = nullptr;
    ASSERT_EQ(lxa_model_load_string(Document(m.m).c_str(), &loaded, nullptr), LXA_OK);
    const int n = t.x.rows, cols = t.x.cols, A = 4;
    std::vector<double> y1(n), s1(static_cast<size_t>(n) * A), t21(n), q1(n);
    std::vector<int32_t> f1(n);
    ASSERT_EQ(lxa_predict(m.m, t.x.v.data(), n, cols, cols, 1, y1.data(), s1.data(), t21.data(), q1.data(), f1.data(), nullptr), LXA_OK);
    for (const LxaModel* model : {static_cast<const LxaModel*>(m.m), static_cast<const LxaModel*>(loaded)}) {
        std::vector<double> y2(n), s2(static_cast<size_t>(n) * A), t22(n), q2(n);
        std::vector<int32_t> f2(n);
        for (int r = 0; r < n; r += 7) {
            const int rows = std::min(7, n - r);
            ASSERT_EQ(lxa_predict(model, t.x.v.data() + static_cast<size_t>(r) * cols, rows, cols, cols, 1, y2.data() + r,
                                  s2.data() + static_cast<size_t>(r) * A, t22.data() + r, q2.data() + r, f2.data() + r, nullptr),
                      LXA_OK);
        }
        EXPECT_EQ(lxtest::FirstBitDifference(y1, y2), -1);
        EXPECT_EQ(lxtest::FirstBitDifference(s1, s2), -1);
        EXPECT_EQ(lxtest::FirstBitDifference(t21, t22), -1);
        EXPECT_EQ(lxtest::FirstBitDifference(q1, q2), -1);
        EXPECT_EQ(f1, f2);
    }
    lxa_model_free(loaded);
}

TEST(Accumulator, SavedTextLoadsToTheSameBitsAndRefusesDamage) {
    const Table t = Offset();
    Acc a(6, 2, 100);  // a part of the rows: partial tiles at both ends
    AddRows(a.a, t, 0, 300, 41, true);
    const std::string text = Saved(a.a);
    LxaAccumulator* back = nullptr;
    ASSERT_EQ(lxa_accumulator_load_string(text.c_str(), &back, nullptr), LXA_OK);
    Acc loaded(back);
    EXPECT_EQ(Saved(loaded.a), text);
    int64_t first = 0, rows = 0;
    lxa_accumulator_rows(loaded.a, &first, &rows);
    EXPECT_EQ(first, 100);
    EXPECT_EQ(rows, 300);
    FitSetup s;
    s.kind = LXA_KIND_PLS2;
    Model m1, m2;
    FitAccumulator(a.a, s, m1);
    FitAccumulator(loaded.a, s, m2);
    ASSERT_EQ(m1.code, LXA_OK) << m1.message;
    EXPECT_EQ(Document(m1.m), Document(m2.m));

    std::string flipped = text;
    flipped[text.size() / 2] = flipped[text.size() / 2] == 'A' ? 'B' : 'A';
    std::string later = text;
    later.replace(later.find(" 1\n"), 3, " 2\n");
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"one value changed", flipped},
        {"cut short", text.substr(0, text.size() / 2)},
        {"no check", text.substr(0, text.rfind("check"))},
        {"a later version", later},
        {"not a save", "latentix-model 2\n"},
        {"empty", ""},
    };
    for (const auto& d : damaged) {
        LxaError* e = nullptr;
        lxa_error_create(&e);
        LxaAccumulator* out = nullptr;
        EXPECT_EQ(lxa_accumulator_load_string(d.second.c_str(), &out, e), LXA_ERROR_DOCUMENT) << d.first;
        EXPECT_EQ(out, nullptr) << d.first;
        if (d.first == "a later version") {
            EXPECT_NE(std::string(lxa_error_message(e)).find("version 2"), std::string::npos);
        }
        lxa_error_free(e);
    }
}

TEST(Accumulator, BadInputIsRefusedAndLeavesNothingBehind) {
    const Table t = Offset();
    Acc a(6, 2, 1000);
    AddRows(a.a, t, 0, 70, 70, true);
    const std::string before = Saved(a.a);
    LxaError* e = nullptr;
    lxa_error_create(&e);

    // A non-finite value or one too large, in X or Y, named by its global row.
    struct Cell {
        bool response;
        int row, col;
        double value;
        const char* says;
    };
    for (const Cell& c : {Cell{false, 5, 3, NAN, "not a finite number"}, Cell{false, 0, 0, INFINITY, "not a finite number"},
                          Cell{true, 9, 1, NAN, "not a finite number"}, Cell{false, 2, 5, -1e101, "too large"}}) {
        Matrix x = lxtest::RowsOf(t.x, 70, 80), y = lxtest::RowsOf(t.y, 70, 80);
        (c.response ? y : x).at(c.row, c.col) = c.value;
        EXPECT_EQ(lxa_accumulator_add(a.a, x.v.data(), 10, 6, 6, 1, y.v.data(), 2, 2, 1, e), LXA_ERROR_DATA);
        EXPECT_EQ(lxa_error_row(e), 1070 + c.row);
        EXPECT_EQ(lxa_error_column(e), c.col);
        const std::string msg = lxa_error_message(e);
        EXPECT_NE(msg.find("row " + std::to_string(1071 + c.row)), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
        EXPECT_EQ(Saved(a.a), before);
    }
    // Shapes: another column count, responses missing or where there are none.
    const Matrix x = lxtest::RowsOf(t.x, 70, 80), y = lxtest::RowsOf(t.y, 70, 80);
    EXPECT_EQ(lxa_accumulator_add(a.a, x.v.data(), 10, 5, 6, 1, y.v.data(), 2, 2, 1, e), LXA_ERROR_ARGUMENT);
    EXPECT_NE(std::string(lxa_error_message(e)).find("5 columns"), std::string::npos);
    EXPECT_EQ(lxa_accumulator_add(a.a, x.v.data(), 10, 6, 6, 1, nullptr, 2, 2, 1, e), LXA_ERROR_ARGUMENT);
    EXPECT_EQ(lxa_accumulator_add(a.a, x.v.data(), 10, 6, 6, 1, nullptr, 0, 0, 0, e), LXA_ERROR_ARGUMENT);
    EXPECT_EQ(lxa_accumulator_add(a.a, x.v.data(), -1, 6, 6, 1, y.v.data(), 2, 2, 1, e), LXA_ERROR_ARGUMENT);
    EXPECT_EQ(lxa_accumulator_add(a.a, x.v.data(), 10, 6, 6, 6, y.v.data(), 2, 2, 1, e), LXA_ERROR_ARGUMENT);
    EXPECT_EQ(Saved(a.a), before);
    // Merging rows that do not follow, or of another shape; the first row once rows are in.
    Acc gap(6, 2, 1071), other(5, 2, 1070), follows(6, 2, 1070);
    AddRows(gap.a, t, 0, 3, 3, true);
    EXPECT_EQ(lxa_accumulator_merge(a.a, gap.a, e), LXA_ERROR_ARGUMENT);
    EXPECT_NE(std::string(lxa_error_message(e)).find("row order"), std::string::npos);
    EXPECT_EQ(lxa_accumulator_merge(a.a, other.a, e), LXA_ERROR_ARGUMENT);
    EXPECT_EQ(lxa_accumulator_merge(a.a, a.a, e), LXA_ERROR_ARGUMENT);
    EXPECT_EQ(lxa_accumulator_set_first_row(a.a, 0, e), LXA_ERROR_STATE);
    EXPECT_EQ(Saved(a.a), before);
    EXPECT_EQ(lxa_accumulator_merge(a.a, follows.a, e), LXA_OK);  // empty: nothing changes
    EXPECT_EQ(Saved(a.a), before);
    int32_t code = lxa_accumulator_create(0, 0, nullptr, e);
    EXPECT_EQ(code, LXA_ERROR_ARGUMENT);
    LxaAccumulator* none = nullptr;
    EXPECT_EQ(lxa_accumulator_create(0, 1, &none, e), LXA_ERROR_ARGUMENT);
    EXPECT_EQ(none, nullptr);

    // Fits the statistics cannot give, and an empty source.
    struct Refusal {
        const char* what;
        int code;
        void (*set)(LxaOptions*);
    };
    const Refusal refusals[] = {
        {"preprocessing", LXA_ERROR_ARGUMENT, [](LxaOptions* o) { lxa_options_set_preprocessing(o, "snv", nullptr); }},
        {"validation", LXA_ERROR_ARGUMENT, [](LxaOptions* o) { lxa_options_set_validation(o, "cv", nullptr); }},
        {"method", LXA_ERROR_ARGUMENT, [](LxaOptions* o) { lxa_options_set_method(o, "svd", nullptr); }},
        {"missing", LXA_ERROR_ARGUMENT, [](LxaOptions* o) { lxa_options_set_missing(o, "nipals", nullptr); }},
        {"PLS1 of two responses", LXA_ERROR_ARGUMENT, [](LxaOptions* o) { lxa_options_set_kind(o, LXA_KIND_PLS1, nullptr); }},
        {"components", LXA_ERROR_MODEL, [](LxaOptions* o) { lxa_options_set_components(o, 7, nullptr); }},
    };
    for (const Refusal& r : refusals) {
        LxaOptions* o = Options(FitSetup{});
        r.set(o);
        LxaModel* m = nullptr;
        EXPECT_EQ(lxa_accumulator_fit(a.a, o, nullptr, nullptr, &m, e), r.code) << r.what << ": " << lxa_error_message(e);
        EXPECT_EQ(m, nullptr);
        lxa_options_free(o);
    }
    LxaOptions* o = Options(FitSetup{});
    LxaModel* m = nullptr;
    Acc empty(6, 0), pcaOnly(6, 0);
    EXPECT_EQ(lxa_accumulator_fit(empty.a, o, nullptr, nullptr, &m, e), LXA_ERROR_STATE);
    AddRows(pcaOnly.a, t, 0, 10, 10, false);
    lxa_options_set_kind(o, LXA_KIND_PLS2, nullptr);
    EXPECT_EQ(lxa_accumulator_fit(pcaOnly.a, o, nullptr, nullptr, &m, e), LXA_ERROR_ARGUMENT);
    EXPECT_NE(std::string(lxa_error_message(e)).find("responses"), std::string::npos);
    const char* twice[] = {"a", "b", "a", "c", "d", "e"};
    lxa_options_set_kind(o, LXA_KIND_PCA, nullptr);
    EXPECT_EQ(lxa_accumulator_fit(pcaOnly.a, o, twice, nullptr, &m, e), LXA_ERROR_ARGUMENT);
    lxa_options_free(o);
    lxa_error_free(e);
}

// Every allocation failed in turn (once, and from then on) across a session of adds, a merge, a
// save, a load and a fit: each call gives LXA_OK or LXA_ERROR_MEMORY, nothing leaks, and an
// accumulator whose add failed either holds what it held before or refuses further use.
__attribute__((noinline)) void Arm(bool on) { failing_heap::t_armed = on; }

int Session(const Table& t, bool* consistent) {
    LxaAccumulator *a = nullptr, *b = nullptr, *loaded = nullptr;
    LxaOptions* o = nullptr;
    LxaModel* m = nullptr;
    char* text = nullptr;
    *consistent = true;
    Arm(failing_heap::g_sweeping);
    int code = lxa_accumulator_create(6, 2, &a, nullptr);
    for (int r = 0; r < 130 && !code; r += 40) {
        const int rows = std::min(40, 130 - r);
        code = lxa_accumulator_add(a, t.x.v.data() + static_cast<size_t>(r) * 6, rows, 6, 6, 1,
                                   t.y.v.data() + static_cast<size_t>(r) * 2, 2, 2, 1, nullptr);
        if (code == LXA_ERROR_MEMORY) {
            int64_t held = -1;
            lxa_accumulator_rows(a, nullptr, &held);
            char* probe = nullptr;
            const int after = lxa_accumulator_save_string(a, &probe, nullptr);
            *consistent = after == LXA_ERROR_STATE || after == LXA_ERROR_MEMORY || (after == LXA_OK && held == r);
            lxa_string_free(probe);
        }
    }
    if (!code) code = lxa_accumulator_create(6, 2, &b, nullptr);
    if (!code) code = lxa_accumulator_set_first_row(b, 130, nullptr);
    if (!code) code = lxa_accumulator_add(b, t.x.v.data() + 130 * 6, 70, 6, 6, 1, t.y.v.data() + 130 * 2, 2, 2, 1, nullptr);
    if (!code) code = lxa_accumulator_merge(a, b, nullptr);
    if (!code) code = lxa_accumulator_save_string(a, &text, nullptr);
    if (!code) code = lxa_accumulator_load_string(text, &loaded, nullptr);
    if (!code) code = lxa_options_create(&o, nullptr);
    if (!code) code = lxa_options_set_kind(o, LXA_KIND_PLS2, nullptr);
    if (!code) code = lxa_options_set_components(o, 3, nullptr);
    if (!code) code = lxa_accumulator_fit(loaded, o, nullptr, nullptr, &m, nullptr);
    Arm(false);
    if (code == LXA_ERROR_MEMORY) {
        EXPECT_EQ(m, nullptr);
    }
    lxa_model_free(m);
    lxa_options_free(o);
    lxa_string_free(text);
    lxa_accumulator_free(loaded);
    lxa_accumulator_free(b);
    lxa_accumulator_free(a);
    return code;
}

TEST(Accumulator, EveryAllocationFailedInTurnGivesMemoryAndNoLeak) {
    using namespace failing_heap;
    const Table t = Offset();
    bool consistent = true;
    ASSERT_EQ(Session(t, &consistent), LXA_OK);
    long run = 0;
    const auto session = [&] {
        const int code = Session(t, &consistent);
        EXPECT_TRUE(consistent) << "a failed add left part of its block behind in run " << run++;
        return code;
    };
    for (bool persistent : {false, true}) EXPECT_GT(SweepHeap(session, persistent), 50) << persistent;
}

}  // namespace
