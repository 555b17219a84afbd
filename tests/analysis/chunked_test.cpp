// Chunked statistics: the accumulator's bits depend on the rows alone (blocks of any size,
// float or double input, accumulators merged in any grouping, saved and loaded), and the model
// fitted from them agrees with the in-memory fit of the same rows to the solvers' accuracy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis_helpers.h"
#include "failing_heap.h"
#include "latentix/analysis.h"
#include "test_support.h"

namespace {

using lxtest::Matrix;

// Both matrices hold their values row by row in v, and row i of x belongs with row i of y. AddRows
// and the fits step through them by raw pointer arithmetic on that layout, so a change of storage
// order would break nearly every test here.
struct Table {
    Matrix x, y;
};

// Column 0 of the data set becomes the single response and the columns from 1 on become X. The
// list of column numbers is built from the width of the table, so nothing here depends on how many
// channels the spectra have.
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
    // The shift grows with the column, so the six means run from about 1000 to about 1050 and no
    // two columns share one. With 700 rows there are ten full tiles and a last one of 60 rows.
    for (int i = 0; i < t.x.rows; ++i)
        for (int j = 0; j < t.x.cols; ++j) t.x.at(i, j) += 1000.0 + 10.0 * j;
    const Matrix noise = lxtest::RandomMatrix(700, 2, 12);
    t.y = lxtest::MakeMatrix(700, 2, std::vector<double>(1400, 0.0));
    for (int i = 0; i < 700; ++i) {
        // With those shifts the first response lies near 2 * 1000 - 1030 = 970 and the second near
        // 1020 + 0.5 * 1050 + 50 = 1595, so Y is as far from the origin as X. The small noise
        // keeps the responses from being exact combinations of X columns.
        t.y.at(i, 0) = 2.0 * t.x.at(i, 0) - t.x.at(i, 3) + 0.1 * noise.at(i, 0);
        t.y.at(i, 1) = t.x.at(i, 2) + 0.5 * t.x.at(i, 5) + 0.1 * noise.at(i, 1) + 50.0;
    }
    return t;
}

// Sole owner of an accumulator handle. Copying is deleted because two owners would free the same
// handle twice; the tests therefore keep lists of Acc by pointer and exchange handles by swapping
// the member a.
struct Acc {
    LxaAccumulator* a = nullptr;
    Acc(int cols, int yCols, long long first = 0) {
        EXPECT_EQ(lxa_accumulator_create(cols, yCols, &a, nullptr), LXA_OK);
        // The first row has to be set before any rows are added, since the library answers
        // LXA_ERROR_STATE afterwards. Zero needs no call: it is where a new accumulator starts.
        if (first) {
            EXPECT_EQ(lxa_accumulator_set_first_row(a, first, nullptr), LXA_OK);
        }
    }
    // Takes over a handle made elsewhere, by Validated or by a load, and frees it at the end of
    // the scope. The caller must not free it as well.
    explicit Acc(LxaAccumulator* taken) : a(taken) {}
    Acc(const Acc&) = delete;
    Acc& operator=(const Acc&) = delete;
    ~Acc() { lxa_accumulator_free(a); }
};

// The saved text stands in for the accumulator's whole state: two accumulators count as bit for
// bit equal when these strings are equal. The text is copied before the library's buffer is
// released. A failed save records a test failure and gives an empty string, since ASSERT cannot be
// used in a function that returns a value.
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
        // The last block takes what is left: 700 rows in blocks of 129 make five full blocks (645
        // rows) and one of 55.
        const int rows = std::min(block, end - r);
        const double* y = withY ? t.y.v.data() + static_cast<size_t>(r) * t.y.cols : nullptr;
        // The strides are the distance between rows (the column count) and between columns (1).
        // Without responses the pointer is null and the counts and row stride are zero together. A
        // failed ASSERT returns from AddRows alone; the calling test goes on and meets the
        // shortfall in its own comparisons.
        ASSERT_EQ(lxa_accumulator_add(a, t.x.v.data() + static_cast<size_t>(r) * t.x.cols, rows, t.x.cols, t.x.cols, 1,
                                      y, withY ? t.y.cols : 0, withY ? t.y.cols : 0, 1, nullptr),
                  LXA_OK);
    }
}

// Gives the reference text most comparisons are made against: a new accumulator starting at row 0,
// with no validation plan, fed the whole table in blocks of the given size.
std::string InBlocks(const Table& t, int block, bool withY) {
    Acc a(t.x.cols, withY ? t.y.cols : 0);
    AddRows(a.a, t, 0, t.x.rows, block, withY);
    return Saved(a.a);
}

// The test tables fill this by position, as in {kind, components, centerX, scaleX, scaling,
// method, yScaling}, so a new field belongs at the end; one put in the middle would silently shift
// the values of existing cases. Left alone, it describes a centred and scaled PCA of three
// components.
struct FitSetup {
    int kind = LXA_KIND_PCA;
    int components = 3;
    bool centerX = true, scaleX = true;
    std::string scaling;  // column scaling; empty: the switch's
    std::string method;   // of the in-memory fit
    std::string yScaling = {};  // the responses' scaling; empty: the switch's
};

// Builds the options for both the chunked and the in-memory fit, so that a comparison differs in
// the source of the data and not in the settings. The caller owns the result and frees it. Empty
// strings skip their setter, which leaves the library's own choice in place.
LxaOptions* Options(const FitSetup& s) {
    LxaOptions* o = nullptr;
    lxa_options_create(&o, nullptr);
    lxa_options_set_kind(o, s.kind, nullptr);
    lxa_options_set_components(o, s.components, nullptr);
    lxa_options_set_scaling(o, s.centerX, s.scaleX, 1, 1, nullptr);
    // The X and Y scalings are named in separate calls, each passing null for the other side. A
    // setup that names both therefore relies on the second call leaving the X scaling of the first
    // alone.
    if (!s.scaling.empty()) lxa_options_set_column_scaling(o, s.scaling.c_str(), nullptr, nullptr);
    if (!s.method.empty()) lxa_options_set_method(o, s.method.c_str(), nullptr);
    if (!s.yScaling.empty()) lxa_options_set_column_scaling(o, nullptr, s.yScaling.c_str(), nullptr);
    return o;
}

// Result of one fit: the owned model handle with its code and message. After a refused fit the
// tests expect m to be null still, and the destructor runs on it all the same.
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
    // The outcome is recorded and not asserted, because some callers expect a refusal. The message
    // is copied into a std::string while the error object is alive, since that object is freed
    // before returning.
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
        // PLS1 reads one response even from a wider table: the count is 1 but the row stride stays
        // t.y.cols. With two responses the values read are entries 0, 2, 4 and so on, which is the
        // first column.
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
    // The shapes must agree before the loop, which indexes got.v by the size of want.v. ASSERT
    // ends the function at the first mismatch, so a wrong table gives one message and not
    // thousands.
    ASSERT_EQ(got.rows, want.rows) << what;
    ASSERT_EQ(got.cols, want.cols) << what;
    // Since scale is the largest magnitude in want, the bound comes to tol * scale for every
    // entry: with a largest entry of 50 and tol 1e-10, each may be off by 5e-9. An all-zero want
    // demands exact zeros. A NaN on either side fails, because a comparison with NaN is false.
    double scale = 0.0;
    for (double v : want.v) scale = std::max(scale, std::fabs(v));
    for (size_t e = 0; e < want.v.size(); ++e)
        ASSERT_LE(std::fabs(got.v[e] - want.v[e]), tol * std::max(std::fabs(want.v[e]), scale))
            << what << " entry " << e << ": " << got.v[e] << " against " << want.v[e];
}

// The floor of 1e-300 keeps a wanted value of zero from giving 0/0: equal zeros yield 0, while a
// got of 1e-12 against zero yields 1e288 and fails any tolerance.
double Relative(double got, double want) { return std::fabs(got - want) / std::max(std::fabs(want), 1e-300); }

TEST(Accumulator, BlockSizesFloatInputAndThreadsGiveTheSameBits) {
    const Table gas = Gasoline(), off = Offset();
    for (const Table* t : {&gas, &off}) {
        for (bool withY : {false, true}) {
            const std::string one = InBlocks(*t, t->x.rows, withY);
            // The sizes cover one row at a time, blocks that straddle a tile edge (sevens go from
            // row 63 to 70), exact tiles of 64, and 129, which is two tiles and one row. Blocks at
            // least as long as the table reduce to a single call.
            for (int block : {1, 7, 60, 64, 129})
                EXPECT_EQ(InBlocks(*t, block, withY), one) << "blocks of " << block << " rows";
        }
    }
    // float input: the same bits as the double values of those floats.
    Table f = off;
    // Values near 1000 do not survive the conversion to float unchanged, so the float run cannot
    // be held against the original doubles. The table f gets the rounded floats widened back to
    // double, which is exact, and serves as the reference.
    std::vector<float> xf(off.x.v.begin(), off.x.v.end()), yf(off.y.v.begin(), off.y.v.end());
    for (size_t e = 0; e < xf.size(); ++e) f.x.v[e] = static_cast<double>(xf[e]);
    for (size_t e = 0; e < yf.size(); ++e) f.y.v[e] = static_cast<double>(yf[e]);
    Acc a(6, 2);
    // Column-major float blocks of 50 rows: strides read the block as it lies.
    for (int r = 0; r < 700; r += 50) {
        // Entry (i, j) of a block goes to j * 50 + i, so row 3 of column 2 lies at 103. The add
        // below then passes a row stride of 1 and a column stride of 50, the reverse of what
        // AddRows does.
        std::vector<float> xc(50 * 6), yc(50 * 2);
        for (int i = 0; i < 50; ++i) {
            for (int j = 0; j < 6; ++j) xc[static_cast<size_t>(j) * 50 + i] = xf[static_cast<size_t>(r + i) * 6 + j];
            for (int j = 0; j < 2; ++j) yc[static_cast<size_t>(j) * 50 + i] = yf[static_cast<size_t>(r + i) * 2 + j];
        }
        ASSERT_EQ(lxa_accumulator_add_float(a.a, xc.data(), 50, 6, 1, 50, yc.data(), 2, 1, 50, nullptr), LXA_OK);
    }
    // Three things differ at once between the two sides, the input type, the memory order and the
    // block size (50 against 33), and the text must still be the same.
    EXPECT_EQ(Saved(a.a), InBlocks(f, 33, true));
    // The fit does not depend on the thread count either.
    FitSetup s;
    s.kind = LXA_KIND_PLS2;
    s.components = 3;
    Model m1, m4;
    FitAccumulator(a.a, s, m1);
    LxaOptions* o = Options(s);
    lxa_options_set_threads(o, 4, nullptr);
    // Called directly because FitAccumulator builds its own options and has no place for a thread
    // count. Comparing whole model documents afterwards catches a difference in any saved figure,
    // not just in a few tables.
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
        // Each part is told its global first row, which merge needs in order to see that one part
        // continues the other. Repeated cut points such as 699, 699, 699 give parts without rows,
        // so empty parts in the middle of a chain are covered too.
        for (size_t p = 0; p + 1 < cut.size(); ++p) {
            parts.push_back(new Acc(6, 2, cut[p]));
            AddRows(parts.back()->a, t, cut[p], cut[p + 1], 17, true);
        }
        // ((p0 + p1) + p2) + p3 and p0 + (p1 + (p2 + p3)), each on fresh copies from their text.
        const auto copy = [](const Acc* p) {
            // Merging changes its first argument, so each chain starts from a copy and the parts
            // can serve both groupings. Going through the text also shows that a partial or an
            // empty accumulator survives saving and loading before it is merged.
            LxaAccumulator* a = nullptr;
            EXPECT_EQ(lxa_accumulator_load_string(Saved(p->a).c_str(), &a, nullptr), LXA_OK);
            return a;
        };
        Acc left(copy(parts[0]));
        for (size_t p = 1; p < parts.size(); ++p) ASSERT_EQ(lxa_accumulator_merge(left.a, parts[p]->a, nullptr), LXA_OK);
        Acc right(copy(parts.back()));
        // Walks from the last part but one down to the first; with four parts p takes 2, 1, 0, and
        // testing before decrementing keeps the unsigned index from wrapping. Earlier rows must be
        // the target of a merge, so right is merged into the new copy, and the swap then hands the
        // result to right while next frees the old handle.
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
        // The parts are plain pointers because Acc can be neither copied nor moved into a vector,
        // so they are deleted by hand once both groupings have been compared.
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
        // Marks the case where the in-memory fit is expected to switch to svd. It changes three
        // expectations together: the method reported, the accuracy note on the chunked model, and
        // the tolerance, 1e-8 in place of 1e-10.
        bool coarse = false;
    };
    // The method named here is put in the options of both fits. In the chunked fit it must be one
    // that works from cross-products, since an accumulator refuses svd.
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
        // The accumulator refuses PLS1 when it holds two responses, so the table is cut to its
        // first response before either fit sees it.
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
        // The key stays an empty string when the model has no notes, so the single comparison
        // below covers both outcomes: ordinary cases must have no note, the coarse one must have
        // the accuracy note first.
        const char* key = "";
        lxa_model_note_count(chunked.m, &notes);
        if (notes > 0) lxa_model_note(chunked.m, 0, &key, nullptr, nullptr, nullptr);
        EXPECT_STREQ(method, withY ? "kernel" : c.coarse ? "svd" : "gram") << label;
        EXPECT_STREQ(key, c.coarse ? "cross_product_accuracy" : "") << label;
        const double tol = c.coarse ? 1e-8 : 1e-10;
        std::vector<const char*> tables = {"loadings", "explained_variance"};
        if (withY) tables.insert(tables.end(), {"weights", "y_loadings", "coefficients", "coefficients_scaled"});
        // Entries are compared with their signs, so the two fits must also settle the direction of
        // each component alike; a loading vector that came out negated would fail here even though
        // it describes the same component.
        for (const char* name : tables) {
            Matrix got = lxatest::Table(chunked.m, name), want = lxatest::Table(memory.m, name);
            // NaN fails in ExpectClose even against NaN, so these cells are set to zero on both
            // sides. A number facing a NaN is then compared with zero and still fails unless it is
            // tiny itself.
            if (std::string(name) == "explained_variance") {
                // The validation columns are not numbers in both: compare the others.
                for (Matrix* m : {&got, &want})
                    for (double& v : m->v)
                        if (std::isnan(v)) v = 0.0;
            }
            ExpectClose(got, want, tol, label + ", " + name);
        }
        // The T2 limit has to match exactly in every case, the coarse one included, while the Q
        // limit is held to the case's tolerance.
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
        // T2 and Q have a fixed tolerance of 1e-9 in every case: ten times wider than the scores
        // get in the ordinary cases, and ten times tighter than in the coarse one.
        ExpectClose({n, 1, t2a}, {n, 1, t2b}, 1e-9, label + ", T2");
        ExpectClose({n, 1, qa}, {n, 1, qb}, 1e-9, label + ", Q");
        // The accumulator passes no rows on to the fit, just statistics, so this checks that the
        // row count still reaches the model.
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
    // Results of a single call over all rows, the reference for both models below. Scores are
    // stored row by row with A values each, which is why the block loop moves their pointer by r *
    // A and the others by r.
    std::vector<double> y1(n), s1(static_cast<size_t>(n) * A), t21(n), q1(n);
    std::vector<int32_t> f1(n);
    ASSERT_EQ(lxa_predict(m.m, t.x.v.data(), n, cols, cols, 1, y1.data(), s1.data(), t21.data(), q1.data(), f1.data(), nullptr), LXA_OK);
    // The fitted model and the one read back from its document go through the same loop, so
    // agreement with the reference also shows that the document keeps full precision. The 60 rows
    // make eight blocks of 7 and a last one of 4.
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
    // The 300 rows are global rows 100 to 399. With tiles of 64 the first begins 36 rows into its
    // tile and the last ends 16 rows into another, so the text has to carry unfinished tiles.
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
    // The replacement depends on the character found, so the text is certain to change: an 'A'
    // becomes 'B' and anything else becomes 'A'. Writing a fixed letter could leave the text as it
    // was.
    flipped[text.size() / 2] = flipped[text.size() / 2] == 'A' ? 'B' : 'A';
    std::string later = text;
    // The first line ends in the format version, so the first match of " 2\n" is the header. The
    // edit disturbs the checked text as well, yet the message must name version 3: a reader of a
    // newer save should hear about the version and not about damage.
    later.replace(later.find(" 2\n"), 3, " 3\n");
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
        // Starts as null and must still be null after each refusal, so a caller who ignores the
        // code does not receive a half-read accumulator.
        LxaAccumulator* out = nullptr;
        EXPECT_EQ(lxa_accumulator_load_string(d.second.c_str(), &out, e), LXA_ERROR_DOCUMENT) << d.first;
        EXPECT_EQ(out, nullptr) << d.first;
        if (d.first == "a later version") {
            EXPECT_NE(std::string(lxa_error_message(e)).find("version 3"), std::string::npos);
        }
        lxa_error_free(e);
    }
}

TEST(Accumulator, BadInputIsRefusedAndLeavesNothingBehind) {
    const Table t = Offset();
    Acc a(6, 2, 1000);
    // Rows 1000 to 1069 are now held, so the next row expected is 1070. The row numbers in the
    // errors and the merges further down are built on that figure.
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
        // Each case takes fresh copies of the ten rows, so just one cell is bad at a time. The
        // text compared at the end of each pass shows that the good rows ahead of the bad one were
        // not kept either.
        Matrix x = lxtest::RowsOf(t.x, 70, 80), y = lxtest::RowsOf(t.y, 70, 80);
        (c.response ? y : x).at(c.row, c.col) = c.value;
        EXPECT_EQ(lxa_accumulator_add(a.a, x.v.data(), 10, 6, 6, 1, y.v.data(), 2, 2, 1, e), LXA_ERROR_DATA);
        // The error's row counts from zero and the message's from one: a bad value in row 5 of the
        // block is reported as row 1075 by the function and as "row 1076" in the text.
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
    // Two ways of leaving out responses the accumulator expects: a null pointer with a count of
    // two, and no responses at all. The next two calls pass a negative row count, and a column
    // stride equal to the row stride, where entries (0, 1) and (1, 0) would both lie at offset 6.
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
    // The null result pointer is tested along with a zero column count; the next call keeps the
    // pointer valid, so there the column count alone must cause the refusal.
    int32_t code = lxa_accumulator_create(0, 0, nullptr, e);
    EXPECT_EQ(code, LXA_ERROR_ARGUMENT);
    LxaAccumulator* none = nullptr;
    EXPECT_EQ(lxa_accumulator_create(0, 1, &none, e), LXA_ERROR_ARGUMENT);
    EXPECT_EQ(none, nullptr);

    // Fits the statistics cannot give, and an empty source.
    struct Refusal {
        // One setting the accumulator's fit must refuse. The setter is a plain function pointer,
        // so the lambdas in the table cannot capture anything.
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
        // Every case starts from new default options and changes one thing, so no earlier setting
        // can cause the refusal. Seven components are asked of six columns, which is a model error
        // and not an argument error.
        LxaOptions* o = Options(FitSetup{});
        r.set(o);
        LxaModel* m = nullptr;
        EXPECT_EQ(lxa_accumulator_fit(a.a, o, nullptr, nullptr, &m, e), r.code) << r.what << ": " << lxa_error_message(e);
        EXPECT_EQ(m, nullptr);
        lxa_options_free(o);
    }
    LxaOptions* o = Options(FitSetup{});
    LxaModel* m = nullptr;
    // An accumulator without rows is refused by its state, even though the options are valid. The
    // other one holds rows but no responses, so the same options work for PCA and fail once the
    // kind is PLS2.
    Acc empty(6, 0), pcaOnly(6, 0);
    EXPECT_EQ(lxa_accumulator_fit(empty.a, o, nullptr, nullptr, &m, e), LXA_ERROR_STATE);
    AddRows(pcaOnly.a, t, 0, 10, 10, false);
    lxa_options_set_kind(o, LXA_KIND_PLS2, nullptr);
    EXPECT_EQ(lxa_accumulator_fit(pcaOnly.a, o, nullptr, nullptr, &m, e), LXA_ERROR_ARGUMENT);
    EXPECT_NE(std::string(lxa_error_message(e)).find("responses"), std::string::npos);
    // Six names for six columns, with "a" at positions 0 and 2, so the count is right and the
    // repetition is what gets refused. The kind is set back to PCA first, or the missing responses
    // would be reported instead.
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

// Runs one full session and returns the first code that is not LXA_OK; every later step is skipped
// by its test of code. All handles start as null and are freed at the end however far the session
// got, so a leak found by the sweep belongs to the library and not to this function.
int Session(const Table& t, bool* consistent) {
    LxaAccumulator *a = nullptr, *b = nullptr, *loaded = nullptr;
    LxaOptions* o = nullptr;
    LxaModel* m = nullptr;
    char* text = nullptr;
    *consistent = true;
    // Failures are armed just while a sweep is running, so the first plain call from the test goes
    // through undisturbed. Arming comes after the local handles are set up, so the library calls
    // are what gets hit.
    Arm(failing_heap::g_sweeping);
    int code = lxa_accumulator_create(6, 2, &a, nullptr);
    // The plan covers 200 rows: 130 added to a in blocks starting at 0, 40, 80 and 120, the last
    // of 10 rows, and 70 added to b. Both need the same plan and total, or the merge would be
    // refused.
    if (!code) code = lxa_accumulator_set_validation(a, "contiguous:5", 200, nullptr);
    for (int r = 0; r < 130 && !code; r += 40) {
        const int rows = std::min(40, 130 - r);
        code = lxa_accumulator_add(a, t.x.v.data() + static_cast<size_t>(r) * 6, rows, 6, 6, 1,
                                   t.y.v.data() + static_cast<size_t>(r) * 2, 2, 2, 1, nullptr);
        // After a failed add the rows held must still be r, the count before this block, if the
        // accumulator can be saved. A state error means it refuses further use. The probing save
        // allocates too and may itself run out while failures are armed, so a memory error is also
        // accepted.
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
    if (!code) code = lxa_accumulator_set_validation(b, "contiguous:5", 200, nullptr);
    if (!code) code = lxa_accumulator_set_first_row(b, 130, nullptr);
    if (!code) code = lxa_accumulator_add(b, t.x.v.data() + 130 * 6, 70, 6, 6, 1, t.y.v.data() + 130 * 2, 2, 2, 1, nullptr);
    if (!code) code = lxa_accumulator_merge(a, b, nullptr);
    if (!code) code = lxa_accumulator_save_string(a, &text, nullptr);
    if (!code) code = lxa_accumulator_load_string(text, &loaded, nullptr);
    if (!code) code = lxa_options_create(&o, nullptr);
    if (!code) code = lxa_options_set_kind(o, LXA_KIND_PLS2, nullptr);
    if (!code) code = lxa_options_set_components(o, 3, nullptr);
    if (!code) code = lxa_accumulator_fit(loaded, o, nullptr, nullptr, &m, nullptr);
    // Disarmed before the checks and the cleanup, because a failing gtest check allocates for its
    // message and must not be hit by the injected failures.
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
    // The session must succeed with a working heap first; otherwise a sweep could pass on a
    // session that stops early for some other reason and reaches few allocations.
    ASSERT_EQ(Session(t, &consistent), LXA_OK);
    long run = 0;
    const auto session = [&] {
        const int code = Session(t, &consistent);
        EXPECT_TRUE(consistent) << "a failed add left part of its block behind in run " << run++;
        return code;
    };
    // The two sweeps fail a single allocation and then all from a given one on. Requiring a result
    // above 50 guards against a sweep that passes because it hardly failed anything.
    for (bool persistent : {false, true}) EXPECT_GT(SweepHeap(session, persistent), 50) << persistent;
}

// ---- cross-validation by the folds' cross-products ------------------------------------

// Gasoline with a second response (curved in octane) for PLS2.
Table GasolineTwoResponses() {
    Table t = Gasoline();
    // A new matrix is needed because a second column changes the row stride of the storage. An
    // octane of 88.5 gives (88.5 - 87)^2 = 2.25 plus the value in X column 200, so the second
    // response is not a linear function of the first.
    Matrix y{t.y.rows, 2, std::vector<double>(static_cast<size_t>(t.y.rows) * 2)};
    for (int i = 0; i < t.y.rows; ++i) {
        y.at(i, 0) = t.y.at(i, 0);
        y.at(i, 1) = (t.y.at(i, 0) - 87.0) * (t.y.at(i, 0) - 87.0) + t.x.at(i, 200);
    }
    t.y = y;
    return t;
}

// Creates an accumulator with a validation plan and hands ownership to the caller, who wraps it in
// Acc. The rows argument is the total the plan covers over all workers, not this worker's share;
// zero serves for venetian plans, which can place a row by its number alone. Plan and first row
// are both set before any rows come in.
LxaAccumulator* Validated(const Table& t, bool withY, const char* plan, long long rows, long long first = 0) {
    LxaAccumulator* a = nullptr;
    EXPECT_EQ(lxa_accumulator_create(t.x.cols, withY ? t.y.cols : 0, &a, nullptr), LXA_OK);
    EXPECT_EQ(lxa_accumulator_set_validation(a, plan, rows, nullptr), LXA_OK) << plan;
    if (first) {
        EXPECT_EQ(lxa_accumulator_set_first_row(a, first, nullptr), LXA_OK);
    }
    return a;
}

void FitWithPlan(const LxaAccumulator* a, const FitSetup& s, const char* plan, Model& out) {
    LxaError* e = nullptr;
    lxa_error_create(&e);
    LxaOptions* o = Options(s);
    // A null plan leaves the options silent, and the fit then validates by the plan the
    // accumulator was given. Naming a plan here checks it against that one.
    if (plan) lxa_options_set_validation(o, plan, nullptr);
    out.code = lxa_accumulator_fit(a, o, nullptr, nullptr, &out.m, e);
    out.message = lxa_error_message(e);
    lxa_options_free(o);
    lxa_error_free(e);
}

// Passes every column of t.y, unlike FitInMemory, so a PLS1 case must bring a table with a single
// response.
void FitInMemoryWithPlan(const Table& t, const FitSetup& s, const char* plan, Model& out) {
    LxaError* e = nullptr;
    lxa_error_create(&e);
    LxaOptions* o = Options(s);
    lxa_options_set_validation(o, plan, nullptr);
    LxaData* d = nullptr;
    lxa_data_create(&d, nullptr);
    lxa_data_set_x(d, t.x.v.data(), t.x.rows, t.x.cols, t.x.cols, 1, nullptr);
    if (s.kind != LXA_KIND_PCA) lxa_data_set_y(d, t.y.v.data(), t.y.rows, t.y.cols, t.y.cols, 1, nullptr);
    out.code = lxa_fit(o, d, &out.m, e);
    out.message = lxa_error_message(e);
    lxa_data_free(d);
    lxa_options_free(o);
    lxa_error_free(e);
}

// The validation figures of the folds' cross-products against lxa_fit with the same plan:
// the explained variance (calibration and validation columns) and, for PLS, the errors table
// (RMSEC, R2, RMSECV, Q2, bias, SEP, RPD) within 1e-10, in blocks of 1, 7 and 60 rows with
// the same bits; the plan and validation kind as the in-memory model's.
TEST(ChunkedValidation, EqualsTheInMemoryCrossValidation) {
    const Table gas = Gasoline(), two = GasolineTwoResponses();
    struct Case {
        const Table* t;
        FitSetup s;
        const char* plan;
    };
    const std::vector<Case> cases = {
        {&gas, {LXA_KIND_PCA, 4, true, true, "", "gram"}, "contiguous:10"},
        {&gas, {LXA_KIND_PCA, 3, true, false, "", "gram"}, "venetian:7"},
        {&gas, {LXA_KIND_PCA, 3, false, true, "", "gram"}, "random:5:3"},
        {&gas, {LXA_KIND_PCA, 2, true, true, "", "gram"}, "loo"},
        {&gas, {LXA_KIND_PLS1, 5, true, true, "", "kernel"}, "cv"},
        {&gas, {LXA_KIND_PLS1, 4, true, false, "", "kernel"}, "venetian:4"},
        {&gas, {LXA_KIND_PLS1, 3, true, true, "", "kernel"}, "loo"},
        {&two, {LXA_KIND_PLS2, 4, true, true, "", "kernel"}, "contiguous:6"},
        {&two, {LXA_KIND_PLS2, 3, true, true, "", "kernel"}, "random:7:11"},
    };
    for (const Case& c : cases) {
        const bool withY = c.s.kind != LXA_KIND_PCA;
        const std::string label = std::string(c.s.kind == LXA_KIND_PCA ? "PCA" : "PLS") + " " + c.plan + ", " +
                                  std::to_string(c.s.components) + " components";
        const int n = c.t->x.rows;
        std::string first;
        Model chunked, memory;
        for (int block : {1, 7, 60}) {
            Acc a(Validated(*c.t, withY, c.plan, n));
            AddRows(a.a, *c.t, 0, n, block, withY);
            const std::string text = Saved(a.a);
            // One fit is enough: the texts of the other block sizes must equal this one, and the
            // text holds all the fit works from. Options without a plan show that the
            // accumulator's own is used.
            if (block == 1) {
                first = text;
                FitWithPlan(a.a, c.s, nullptr, chunked);
            }
            EXPECT_EQ(text, first) << label << ", blocks of " << block;
        }
        FitInMemoryWithPlan(*c.t, c.s, c.plan, memory);
        ASSERT_EQ(chunked.code, LXA_OK) << label << ": " << chunked.message;
        ASSERT_EQ(memory.code, LXA_OK) << label << ": " << memory.message;
        int32_t kc = 0, km = 0;
        const char *pc = nullptr, *pm = nullptr;
        lxa_model_validation(chunked.m, &kc, &pc, nullptr);
        lxa_model_validation(memory.m, &km, &pm, nullptr);
        EXPECT_EQ(kc, 2) << label;
        EXPECT_EQ(kc, km) << label;
        EXPECT_STREQ(pc, pm) << label;
        std::vector<const char*> tables = {"explained_variance"};
        if (withY) tables.push_back("errors");
        for (const char* name : tables) {
            const Matrix got = lxatest::Table(chunked.m, name), want = lxatest::Table(memory.m, name);
            // With a plan the validation columns must be filled in, so a NaN is a failure here and
            // is not zeroed as in the test without one.
            for (double v : got.v) ASSERT_FALSE(std::isnan(v)) << label << ", " << name;
            // Column by column: relative to the entry, or to the column's largest entry.
            for (int col = 0; col < want.cols; ++col) {
                // ExpectClose scales its bound by the largest entry it is given. Passing one
                // column at a time keeps a column of large values from hiding an error in a column
                // of small ones.
                Matrix g{want.rows, 1, {}}, w{want.rows, 1, {}};
                for (int r = 0; r < want.rows; ++r) {
                    g.v.push_back(got.at(r, col));
                    w.v.push_back(want.at(r, col));
                }
                ExpectClose(g, w, 1e-10, label + ", " + name + " column " + std::to_string(col + 1));
            }
        }
    }
}

// Workers' accumulators of consecutive rows under one plan merge, in any grouping, into the
// bits of one accumulator; the saved text (version 2) carries the folds and loads back to the
// same model; a version 1 text (no plan) still loads.
TEST(ChunkedValidation, MergedAndSavedFoldsGiveTheSameBits) {
    const Table t = GasolineTwoResponses();
    for (const char* plan : {"random:7:11", "contiguous:6", "venetian:4", "loo"}) {
        Acc one(Validated(t, true, plan, 60));
        AddRows(one.a, t, 0, 60, 60, true);
        const std::string whole = Saved(one.a);
        const std::vector<int> cut = {0, 13, 14, 40, 60};
        std::vector<Acc*> parts;
        for (size_t p = 0; p + 1 < cut.size(); ++p) {
            // The parts have 13, 1, 26 and 20 rows, but each is given the plan's full 60 and its
            // own first row, since a row's fold follows from its place in the whole and not in the
            // part.
            parts.push_back(new Acc(Validated(t, true, plan, 60, cut[p])));
            AddRows(parts.back()->a, t, cut[p], cut[p + 1], 5, true);
        }
        // Starts without rows but with the plan, so the first merge also shows that an empty
        // accumulator under a plan can take over a part.
        Acc left(Validated(t, true, plan, 60));
        for (Acc* p : parts) ASSERT_EQ(lxa_accumulator_merge(left.a, p->a, nullptr), LXA_OK) << plan;
        // Merges from the right in place and so changes parts 2, 1 and 0. It has to come after the
        // left-to-right chain, which needs the parts as they were filled.
        ASSERT_EQ(lxa_accumulator_merge(parts[2]->a, parts[3]->a, nullptr), LXA_OK);
        ASSERT_EQ(lxa_accumulator_merge(parts[1]->a, parts[2]->a, nullptr), LXA_OK);
        ASSERT_EQ(lxa_accumulator_merge(parts[0]->a, parts[1]->a, nullptr), LXA_OK);
        EXPECT_EQ(Saved(left.a), whole) << plan;
        EXPECT_EQ(Saved(parts[0]->a), whole) << plan;
        for (Acc* p : parts) delete p;

        LxaAccumulator* back = nullptr;
        ASSERT_EQ(lxa_accumulator_load_string(whole.c_str(), &back, nullptr), LXA_OK);
        Acc loaded(back);
        const char* text = nullptr;
        int64_t rows = 0;
        int32_t folds = 0;
        ASSERT_EQ(lxa_accumulator_validation(loaded.a, &text, &rows, &folds), LXA_OK);
        EXPECT_EQ(std::string(text), std::string(plan));
        EXPECT_EQ(rows, 60);
        FitSetup s{LXA_KIND_PLS2, 3, true, true, "", ""};
        Model m1, m2;
        FitWithPlan(one.a, s, nullptr, m1);
        // The plan is named in the options this time, while the fit above left it out. Equal
        // documents show both that naming the accumulator's own plan is accepted and that it
        // changes nothing.
        FitWithPlan(loaded.a, s, plan, m2);
        ASSERT_EQ(m1.code, LXA_OK) << m1.message;
        ASSERT_EQ(m2.code, LXA_OK) << m2.message;
        EXPECT_EQ(Document(m1.m), Document(m2.m)) << plan;
        // The validated model's document reads back to the same document.
        LxaModel* read = nullptr;
        ASSERT_EQ(lxa_model_load_string(Document(m1.m).c_str(), &read, nullptr), LXA_OK) << plan;
        EXPECT_EQ(Document(read), Document(m1.m)) << plan;
        lxa_model_free(read);
    }

    // Version 1: the whole's lines alone.
    Acc plain(t.x.cols, 2);
    AddRows(plain.a, t, 0, 60, 60, true);
    const std::string v2 = Saved(plain.a);
    // Keeps the lines after the header up to the one starting with "validation ". The header's
    // newline is at index 22, so if that line began at 500 the piece would start at 23 and be 477
    // long, ending just before it.
    std::string v1 = "latentix-accumulator 1\n" +
                     v2.substr(v2.find('\n') + 1, v2.find("validation ") - v2.find('\n') - 1);
    // The check is the 64-bit FNV-1a hash, each byte being xored in before the multiplication,
    // over everything ahead of the check line, header included. Reading the characters as unsigned
    // keeps bytes above 127 from being sign-extended.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char ch : v1) h = (h ^ ch) * 1099511628211ull;
    // Sixteen hexadecimal digits and the terminating zero. The format pads with leading zeros, so
    // a small hash still fills the full width.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    v1 += std::string("check ") + hex + "\n";
    LxaAccumulator* old = nullptr;
    ASSERT_EQ(lxa_accumulator_load_string(v1.c_str(), &old, nullptr), LXA_OK);
    Acc oldAcc(old);
    // Saving writes the current version whatever version was read, so the old text must come back
    // as the newer one, with the same statistics and no plan.
    EXPECT_EQ(Saved(oldAcc.a), v2);
}

// Plans the rows cannot decide, plans that need per-fold refits, rows that do not fit the plan
// and options that disagree with the accumulator: refused with what was wrong.
TEST(ChunkedValidation, RefusesWhatTheFoldsCannotGive) {
    const Table t = Gasoline();
    LxaError* e = nullptr;
    lxa_error_create(&e);
    struct Setting {
        const char* plan;
        long long rows;
        int code;
        const char* says;
    };
    // Each case has a code and a piece of the message, so rewording a message in the library means
    // changing it here. The limits are passed clearly: 200000 rows against 100000 for loo, and
    // 2^28 rows for random folds.
    for (const Setting& c : {Setting{"groups", 60, LXA_ERROR_ARGUMENT, "label"},
                             Setting{"stratified:3:1", 60, LXA_ERROR_ARGUMENT, "label"},
                             Setting{"test", 60, LXA_ERROR_ARGUMENT, "test set"},
                             Setting{"contiguous:10", 0, LXA_ERROR_ARGUMENT, "number of rows"},
                             Setting{"random:5:1", 0, LXA_ERROR_ARGUMENT, "venetian"},
                             Setting{"loo", 200000, LXA_ERROR_ARGUMENT, "at most 100000"},
                             Setting{"random:5:1", 1ll << 28, LXA_ERROR_ARGUMENT, "random folds of accumulated rows take at most"},
                             Setting{"venetian:10", 5, LXA_ERROR_MODEL, "10 folds"},
                             Setting{"contiguous:2", -1, LXA_ERROR_ARGUMENT, "negative"}}) {
        Acc a(t.x.cols, 0);
        EXPECT_EQ(lxa_accumulator_set_validation(a.a, c.plan, c.rows, e), c.code) << c.plan;
        EXPECT_NE(std::string(lxa_error_message(e)).find(c.says), std::string::npos) << c.plan << ": " << lxa_error_message(e);
    }

    struct Fit {
        const char* what;
        const char* accPlan;   // nullptr: none
        const char* optPlan;   // nullptr: none
        int rows;
        FitSetup s;
        int code;
        const char* says;
    };
    const FitSetup pca{LXA_KIND_PCA, 3, true, true, "", ""};
    // The contiguous:2 case asks for 30 components from 60 rows: each fold trains on 30, and
    // centring leaves those a rank of at most 29. The full table would not show this, so the fit
    // must look at the smallest training set.
    for (const Fit& f : {Fit{"pareto under a plan", "venetian:5", nullptr, 60, {LXA_KIND_PCA, 3, true, true, "pareto", ""},
                             LXA_ERROR_ARGUMENT, "pareto"},
                         Fit{"level Y scaling under a plan", "venetian:5", nullptr, 60,
                             {LXA_KIND_PLS1, 3, true, true, "", "", "level"}, LXA_ERROR_ARGUMENT, "level"},
                         Fit{"another plan in the options", "venetian:5", "contiguous:5", 60, pca, LXA_ERROR_ARGUMENT,
                             "lxa_accumulator_set_validation"},
                         Fit{"a plan in the options only", nullptr, "cv", 60, pca, LXA_ERROR_ARGUMENT, "by no plan"},
                         Fit{"a part of the plan's rows", "contiguous:5", nullptr, 30, pca, LXA_ERROR_STATE, "merge"},
                         Fit{"venetian over fewer rows than folds", "venetian:8", nullptr, 5, pca, LXA_ERROR_MODEL,
                             "8 folds"},
                         Fit{"more components than a training set supports", "contiguous:2", nullptr, 60,
                             {LXA_KIND_PCA, 30, true, true, "", ""}, LXA_ERROR_MODEL, "smallest training set"}}) {
        Acc a(t.x.cols, f.s.kind == LXA_KIND_PCA ? 0 : 1);
        if (f.accPlan) {
            // The rfind call with position 0 asks whether the plan starts with "venetian". Such
            // plans are given no total, which lets venetian:8 be set without complaint and fail at
            // the fit, when five rows turn out too few. The others are told 60, so the case that
            // adds 30 is an unfinished plan.
            ASSERT_EQ(lxa_accumulator_set_validation(a.a, f.accPlan, std::string(f.accPlan).rfind("venetian", 0) == 0 ? 0 : 60, nullptr),
                      LXA_OK);
        }
        AddRows(a.a, t, 0, f.rows, 7, f.s.kind != LXA_KIND_PCA);
        Model m;
        FitWithPlan(a.a, f.s, f.optPlan, m);
        EXPECT_EQ(m.code, f.code) << f.what << ": " << m.message;
        EXPECT_EQ(m.m, nullptr) << f.what;
        EXPECT_NE(m.message.find(f.says), std::string::npos) << f.what << ": " << m.message;
    }

    // Rows beyond the plan's, a plan set after rows, workers with other plans.
    Acc a(Validated(t, false, "contiguous:5", 30));
    AddRows(a.a, t, 0, 25, 25, false);
    // Holding 25 rows of a plan for 30, the accumulator is offered six more and would reach 31.
    // The whole block is refused.
    EXPECT_EQ(lxa_accumulator_add(a.a, t.x.v.data(), 6, t.x.cols, t.x.cols, 1, nullptr, 0, 0, 0, e), LXA_ERROR_ARGUMENT);
    EXPECT_NE(std::string(lxa_error_message(e)).find("30 rows"), std::string::npos) << lxa_error_message(e);
    EXPECT_EQ(lxa_accumulator_set_validation(a.a, "venetian:3", 0, e), LXA_ERROR_STATE);
    // The plan text matches and row 25 is the right continuation, so the sole difference is the
    // total, 60 against 30. That alone makes it another plan, because contiguous folds are cut
    // from the total.
    Acc other(Validated(t, false, "contiguous:5", 60, 25));
    AddRows(other.a, t, 25, 30, 5, false);
    EXPECT_EQ(lxa_accumulator_merge(a.a, other.a, e), LXA_ERROR_ARGUMENT);
    EXPECT_NE(std::string(lxa_error_message(e)).find("same plan"), std::string::npos) << lxa_error_message(e);
    lxa_error_free(e);
}

// Progress and cancel: a large block reports between its parts and, cancelled, leaves the
// accumulator exactly as it was (and usable); the fit reports calibration then validation and,
// cancelled in either, keeps nothing.
struct Calls {
    int calls = 0, stopAt = -1, lastStage = 0;
    double last = -1.0;
    bool ordered = true;
    static int32_t Callback(void* user, int32_t stage, double fraction) {
        Calls& c = *static_cast<Calls*>(user);
        // The stage may not go back, and the fraction may not fall within one stage but may start
        // again when the next begins. The initial last of -1 lets a first report of 0 pass.
        if (stage < c.lastStage || (stage == c.lastStage && fraction < c.last) || fraction < 0.0 || fraction > 1.0)
            c.ordered = false;
        c.lastStage = stage;
        c.last = fraction;
        // Compares the number of this call, counted from zero, and then increments. With stopAt =
        // 1 the second call cancels and calls ends at 2; the default of -1 matches no call.
        return c.calls++ == c.stopAt ? 1 : 0;
    }
};

TEST(ChunkedProgress, CancelKeepsNothingAndTheAccumulatorStaysUsable) {
    Table t;
    t.x = lxtest::RandomMatrix(5000, 40, 21);
    t.y = lxtest::RandomMatrix(5000, 1, 22);
    // The reference is all 5000 rows added in one uninterrupted block. The other accumulator gets
    // 1000 rows and then 4000, with a cancelled attempt in between, and must end with the same
    // text.
    Acc plain(Validated(t, true, "venetian:5", 0));
    AddRows(plain.a, t, 0, 5000, 5000, true);
    const std::string want = Saved(plain.a);

    Acc a(Validated(t, true, "venetian:5", 0));
    AddRows(a.a, t, 0, 1000, 1000, true);
    const std::string before = Saved(a.a);
    Calls cancel;
    cancel.stopAt = 1;
    lxa_accumulator_set_progress(a.a, Calls::Callback, &cancel);
    LxaError* e = nullptr;
    lxa_error_create(&e);
    EXPECT_EQ(lxa_accumulator_add(a.a, t.x.v.data() + 1000 * 40, 4000, 40, 40, 1, t.y.v.data() + 1000, 1, 1, 1, e),
              LXA_ERROR_CANCELLED);
    // Exactly two reports: the one that let the work go on and the one that asked to stop. A third
    // would mean that the library kept working after being told to cancel.
    EXPECT_EQ(cancel.calls, 2);
    EXPECT_EQ(Saved(a.a), before);
    Calls watch;
    lxa_accumulator_set_progress(a.a, Calls::Callback, &watch);
    // The same block is offered again after the cancelled attempt. Had any of its rows been kept,
    // the final text would differ from the reference or the rows would be counted twice.
    ASSERT_EQ(lxa_accumulator_add(a.a, t.x.v.data() + 1000 * 40, 4000, 40, 40, 1, t.y.v.data() + 1000, 1, 1, 1, e), LXA_OK);
    EXPECT_GE(watch.calls, 2);
    EXPECT_TRUE(watch.ordered);
    EXPECT_EQ(watch.last, 1.0);
    EXPECT_EQ(Saved(a.a), want);

    FitSetup s{LXA_KIND_PLS1, 3, true, true, "", ""};
    Calls fit;
    LxaOptions* o = Options(s);
    lxa_options_set_progress(o, Calls::Callback, &fit);
    LxaModel* m = nullptr;
    ASSERT_EQ(lxa_accumulator_fit(a.a, o, nullptr, nullptr, &m, e), LXA_OK) << lxa_error_message(e);
    lxa_model_free(m);
    EXPECT_TRUE(fit.ordered);
    EXPECT_EQ(fit.lastStage, LXA_STAGE_VALIDATION);
    // The full run's count gives the number of its last report, so the two passes cancel at the
    // very first report and at the last one, during validation. This relies on the fit making the
    // same number of reports each time. Even when cancelled that late, no model may be handed out.
    for (int stop : {0, fit.calls - 1}) {
        Calls c;
        c.stopAt = stop;
        lxa_options_set_progress(o, Calls::Callback, &c);
        m = nullptr;
        EXPECT_EQ(lxa_accumulator_fit(a.a, o, nullptr, nullptr, &m, e), LXA_ERROR_CANCELLED) << stop;
        EXPECT_EQ(m, nullptr);
    }
    lxa_options_free(o);
    lxa_error_free(e);
}

}  // namespace
