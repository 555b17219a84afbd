// The model layer read from a caller's strided array gives exactly the exports' tables, for every
// model and validation mode; the fold runner's folds are the models of the other rows, whatever
// the plan; a visitor's results and hooks steer the run; every allocation failure is contained.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "frame/host_rows.h"
#include "model/fold_runner.h"
#include "model_calls.h"
#include "test_support.h"

namespace {

using lxtest::Kind;
using lxtest::Matrix;
using lxtest::ModelCall;
using lxtest::ModelResult;
using Vec = std::vector<double>;

// A caller's array: a matrix laid out row-major, column-major, or row-major with padded rows
// (a leading dimension larger than the column count), read through StridedRows.
enum class Layout { kRowMajor, kColumnMajor, kPaddedRows };
const char* LayoutName(Layout l) {
    return l == Layout::kRowMajor      ? "row-major"
           : l == Layout::kColumnMajor ? "column-major"
                                       : "padded rows";
}

struct CallerArray {
    Vec storage;
    std::ptrdiff_t rowStride = 0, colStride = 0;
    lx::StridedRows Rows(const Matrix& m) const {
        return lx::StridedRows(storage.data(), m.rows, m.cols, rowStride, colStride);
    }
};

CallerArray Lay(const Matrix& m, Layout layout) {
    CallerArray a;
    const std::ptrdiff_t r = m.rows, c = m.cols;
    switch (layout) {
        case Layout::kRowMajor:
            a.rowStride = c;
            a.colStride = 1;
            break;
        case Layout::kColumnMajor:
            a.rowStride = 1;
            a.colStride = r;
            break;
        case Layout::kPaddedRows:
            a.rowStride = c + 3;
            a.colStride = 1;
            break;
    }
    a.storage.assign(static_cast<size_t>(r * (layout == Layout::kPaddedRows ? c + 3 : c)) + 1,
                     -777.0);
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) a.storage[i * a.rowStride + j * a.colStride] = m.at(i, j);
    return a;
}

lx::ModelOptions OptionsOf(const ModelCall& c) {
    lx::ModelOptions o;
    o.kind = c.kind == Kind::kPca    ? lx::ModelKind::kPca
             : c.kind == Kind::kPls1 ? lx::ModelKind::kPls1
                                     : lx::ModelKind::kPls2;
    o.components = c.components;
    o.centerX = c.centerX != 0;
    o.scaleX = c.scaleX != 0;
    o.centerY = c.centerY != 0;
    o.scaleY = c.scaleY != 0;
    return o;
}

Vec Values(const lx::Buffer& b) { return Vec(b.data(), b.data() + b.size()); }
Vec Prefix(const Vec& v, size_t count) { return Vec(v.begin(), v.begin() + count); }

// k blocks of the first h responses (response r of object i at r*h + i).
Vec ResponseBlocks(const Matrix& y, int h) {
    Vec blocks;
    for (int r = 0; r < y.cols; ++r)
        for (int i = 0; i < h; ++i) blocks.push_back(y.at(i, r));
    return blocks;
}

// Writes each fold's held-out scores (object-major, n x A) and Y-side table (component-major,
// A x n) at the rows of its own objects, whatever rows those are.
class ScatterVisitor final : public lx::FoldVisitor {
public:
    ScatterVisitor(int n, int a, bool responses)
        : n_(n),
          a_(a),
          responses_(responses),
          scores(static_cast<size_t>(n) * a),
          yScores(static_cast<size_t>(n) * a) {}
    int Visit(const lx::FoldView& v) override {
        ++visits;
        for (int r = 0; r < v.nHeld; ++r)
            for (int c = 0; c < a_; ++c)
                scores[static_cast<size_t>(v.heldRows[r]) * a_ + c] = v.heldScores[r * a_ + c];
        if (!responses_) return 1;
        Vec own(static_cast<size_t>(v.nHeld) * a_);
        if (!lx::ScaledHeldYScores(*v.model, v.heldY, v.heldScores, v.nHeld, v.nHeld, own.data()))
            return 0;
        for (int c = 0; c < a_; ++c)
            for (int r = 0; r < v.nHeld; ++r)
                yScores[static_cast<size_t>(c) * n_ + v.heldRows[r]] = own[c * v.nHeld + r];
        return 1;
    }
    int n_, a_;
    bool responses_;
    Vec scores, yScores;
    int visits = 0;
};

// The tables the model layer gives for a call, in the exports' logical order and sizes.
std::vector<Vec> LayerTables(const ModelCall& c, Layout layout) {
    const lx::ModelOptions o = OptionsOf(c);
    const std::vector<size_t> sizes = lxtest::OutputSizes(c);
    const bool pls = c.kind != Kind::kPca;
    const CallerArray xa = Lay(c.x, layout), ya = Lay(c.y, layout);
    const lx::StridedRows x = xa.Rows(c.x), y = ya.Rows(c.y);
    std::vector<Vec> t(lxtest::kTableCount);
    if (c.xValidation == LX_CROSS_VALIDATION) {
        std::vector<int> foldOf(static_cast<size_t>(c.x.rows));
        lx::ContiguousFolds(c.x.rows, 10, foldOf.data());
        ScatterVisitor v(c.x.rows, c.components, pls && c.yValidation < 0);
        EXPECT_EQ(lx::RunFolds(o, x, pls ? &y : nullptr, foldOf.data(), 10, v), 1);
        t[lxtest::kTNew] = Prefix(v.scores, sizes[lxtest::kTNew]);
        if (pls) t[lxtest::kUNew] = Prefix(v.yScores, sizes[lxtest::kUNew]);
        return t;
    }
    lx::FittedModel model;
    EXPECT_EQ(lx::FitFromSource(o, x, pls ? &y : nullptr, &model), 1);
    t[lxtest::kT] = Values(model.tScores);
    t[lxtest::kP] = Values(model.pLoadings);
    if (pls) {
        t[lxtest::kU] = Values(model.uScores);
        t[lxtest::kW] = Values(model.wWeights);
        t[lxtest::kQ] = Values(model.qLoadings);
    }
    if (c.xValidation > 0) {
        const CallerArray ta = Lay(c.testX, layout);
        Vec rows(static_cast<size_t>(c.testX.rows) * c.testX.cols);
        ta.Rows(c.testX).ReadAll(rows.data());
        Vec scores(static_cast<size_t>(c.testX.rows) * c.components);
        EXPECT_EQ(lx::ProjectRows(model, rows.data(), c.testX.rows, scores.data()), 1);
        t[lxtest::kTNew] = scores;
        if (c.yValidation > 0) {
            const int h = c.yValidation;
            Vec responses = ResponseBlocks(c.testY, h);
            Vec yScores(static_cast<size_t>(h) * c.components);
            EXPECT_EQ(lx::HeldYScores(model, responses.data(), scores.data(), h, h, yScores.data()),
                      1);
            t[lxtest::kUNew] = yScores;
        }
    }
    return t;
}

std::vector<ModelCall> Calls() {
    std::vector<ModelCall> calls;
    const Matrix x = lxtest::RandomMatrix(23, 7, 11), y = lxtest::RandomMatrix(23, 3, 12);
    const Matrix testX = lxtest::RandomMatrix(5, 7, 13), testY = lxtest::RandomMatrix(5, 3, 14);
    for (Kind kind : {Kind::kPca, Kind::kPls1, Kind::kPls2}) {
        for (int mode = 0; mode < 5; ++mode) {
            ModelCall c;
            c.kind = kind;
            c.x = x;
            c.y = kind == Kind::kPls2 ? y : lxtest::Columns(y, {1});
            c.components = 3;
            c.scaleY = kind == Kind::kPls1 ? 0 : 1;
            c.centerX = mode == 4 ? 0 : 1;
            if (mode == 1 || mode == 2) {
                c.xValidation = 5;
                c.testX = testX;
                if (mode == 2 && kind != Kind::kPca) {
                    c.yValidation = 4;
                    // The exports read the test responses as an M x k range.
                    const Matrix firstFour = lxtest::RowsOf(testY, 0, 4);
                    c.testY = kind == Kind::kPls2 ? firstFour : lxtest::Columns(firstFour, {1});
                }
            } else if (mode >= 3) {
                c.xValidation = LX_CROSS_VALIDATION;
                c.yValidation = kind == Kind::kPca || mode == 4 ? 0 : LX_CROSS_VALIDATION;
            }
            calls.push_back(c);
        }
        // Fewer objects than folds: the empty folds are skipped, the others fit six rows.
        ModelCall small;
        small.kind = kind;
        small.x = lxtest::RowsOf(x, 0, 7);
        small.y = lxtest::RowsOf(kind == Kind::kPls2 ? y : lxtest::Columns(y, {1}), 0, 7);
        small.components = 2;
        small.xValidation = LX_CROSS_VALIDATION;
        small.yValidation = kind == Kind::kPca ? 0 : LX_CROSS_VALIDATION;
        calls.push_back(small);
    }
    return calls;
}

TEST(ModelLayer, StridedArraysGiveTheExportsTablesInEveryModelAndMode) {
    for (const ModelCall& c : Calls()) {
        const ModelResult exports = lxtest::RunModel(c);
        ASSERT_EQ(exports.status, 1);
        const std::vector<size_t> sizes = lxtest::OutputSizes(c);
        for (Layout layout : {Layout::kRowMajor, Layout::kColumnMajor, Layout::kPaddedRows}) {
            SCOPED_TRACE(std::string(lxtest::KindName(c.kind)) + ", validation " +
                         std::to_string(c.xValidation) + "/" + std::to_string(c.yValidation) +
                         ", " + std::to_string(c.x.rows) + " rows, " + LayoutName(layout));
            const std::vector<Vec> layer = LayerTables(c, layout);
            int compared = 0;
            for (int t = 0; t < lxtest::kTableCount; ++t) {
                if (layer[t].empty()) continue;  // a placeholder in the exports' output
                ++compared;
                ASSERT_EQ(layer[t].size(), sizes[t]) << "table " << t;
                EXPECT_EQ(lxtest::FirstBitDifference(layer[t], exports.tables[t]), -1)
                    << "table " << t;
            }
            EXPECT_GE(compared, 1);
        }
    }
}

// Rows of m whose fold is (or is not) `fold`, in order.
Matrix Pick(const Matrix& m, const std::vector<int>& foldOf, int fold, bool held) {
    Matrix r = lxtest::MakeMatrix(0, m.cols, {});
    for (int i = 0; i < m.rows; ++i) {
        if ((foldOf[i] == fold) != held) continue;
        for (int j = 0; j < m.cols; ++j) r.v.push_back(m.at(i, j));
        ++r.rows;
    }
    return r;
}

Vec Buffered(const Matrix& m) { return m.v; }

// A plan that is not one range per fold (venetian blinds, fold i mod 4, one fold empty): each
// fold's model has the bits of FitModel on the other rows split by hand, its held rows those of
// ProjectRows on the fold's own rows, and host cells read as the strided array does.
class CheckingVisitor final : public lx::FoldVisitor {
public:
    CheckingVisitor(const lx::ModelOptions& o, const Matrix& x, const Matrix& y,
                    const std::vector<int>& foldOf)
        : o_(o), x_(x), y_(y), foldOf_(foldOf) {}
    int Visit(const lx::FoldView& v) override {
        folds.push_back(v.fold);
        const Matrix trainX = Pick(x_, foldOf_, v.fold, false),
                     heldX = Pick(x_, foldOf_, v.fold, true);
        const Matrix trainY = Pick(y_, foldOf_, v.fold, false);
        EXPECT_EQ(v.nTrain, trainX.rows);
        EXPECT_EQ(v.nHeld, heldX.rows);
        lx::Buffer bx, by;
        EXPECT_TRUE(bx.Obtain(trainX.v.size()) && by.Obtain(trainY.v.size()));
        std::copy(trainX.v.begin(), trainX.v.end(), bx.data());
        std::copy(trainY.v.begin(), trainY.v.end(), by.data());
        lx::FittedModel alone;
        EXPECT_EQ(lx::FitModel(o_, static_cast<lx::Buffer&&>(bx), static_cast<lx::Buffer&&>(by),
                               trainX.rows, x_.cols, y_.cols, &alone),
                  1);
        EXPECT_EQ(lxtest::FirstBitDifference(Values(v.model->tScores), Values(alone.tScores)), -1);
        EXPECT_EQ(lxtest::FirstBitDifference(Values(v.model->wWeights), Values(alone.wWeights)),
                  -1);
        EXPECT_EQ(lxtest::FirstBitDifference(Values(v.model->qLoadings), Values(alone.qLoadings)),
                  -1);
        Vec held = heldX.v, scores(static_cast<size_t>(heldX.rows) * o_.components);
        EXPECT_EQ(lx::ProjectRows(alone, held.data(), heldX.rows, scores.data()), 1);
        EXPECT_EQ(lxtest::FirstBitDifference(Vec(v.heldX, v.heldX + held.size()), held), -1);
        EXPECT_EQ(
            lxtest::FirstBitDifference(Vec(v.heldScores, v.heldScores + scores.size()), scores),
            -1);
        for (int r = 0; r < v.nHeld; ++r) EXPECT_EQ(foldOf_[v.heldRows[r]], v.fold);
        return 1;
    }
    lx::ModelOptions o_;
    const Matrix &x_, &y_;
    const std::vector<int>& foldOf_;
    std::vector<int> folds;
};

TEST(FoldRunner, AnyPlanFitsEachFoldOnTheOtherRowsAndSkipsEmptyFolds) {
    const Matrix x = lxtest::RandomMatrix(19, 6, 31), y = lxtest::RandomMatrix(19, 2, 32);
    std::vector<int> foldOf(19);
    for (int i = 0; i < 19; ++i) foldOf[i] = i % 4 == 3 ? 4 : i % 4;  // fold 3 empty
    for (lx::ModelKind kind : {lx::ModelKind::kPca, lx::ModelKind::kPls1, lx::ModelKind::kPls2}) {
        lx::ModelOptions o;
        o.kind = kind;
        o.components = 3;
        const Matrix yk = kind == lx::ModelKind::kPls2 ? y : lxtest::Columns(y, {0});
        const CallerArray xa = Lay(x, Layout::kColumnMajor), ya = Lay(yk, Layout::kColumnMajor);
        const lx::StridedRows xs = xa.Rows(x), ys = ya.Rows(yk);
        CheckingVisitor check(o, x, yk, foldOf);
        ASSERT_EQ(lx::RunFolds(o, xs, &ys, foldOf.data(), 5, check), 1);
        EXPECT_EQ(check.folds, (std::vector<int>{0, 1, 2, 4}));

        // Host cells through their own split give the same held-out tables.
        const std::vector<LxCell> xc = lxtest::HostCells(x), yc = lxtest::HostCells(yk);
        const lx::HostCellRows xh(xc.data(), x.rows, x.cols), yh(yc.data(), yk.rows, yk.cols);
        const bool pls = kind != lx::ModelKind::kPca;
        ScatterVisitor strided(19, 3, pls), cells(19, 3, pls);
        ASSERT_EQ(lx::RunFolds(o, xs, &ys, foldOf.data(), 5, strided), 1);
        ASSERT_EQ(lx::RunFolds(o, xh, &yh, foldOf.data(), 5, cells), 1);
        EXPECT_EQ(lxtest::FirstBitDifference(strided.scores, cells.scores), -1);
        EXPECT_EQ(lxtest::FirstBitDifference(strided.yScores, cells.yScores), -1);
    }
}

// Prepare sees the raw rows and may change them: adding 1 to column 0 of both parts gives the
// bits of a run on data with that column already raised. A value other than 1 from either hook
// ends the run with that value.
class RaisingVisitor final : public lx::FoldVisitor {
public:
    int Prepare(int fold, double* trainX, int nTrain, double* heldX, int nHeld, int m) override {
        if (fold == stopPreparingAt) return 7;
        for (int i = 0; i < nTrain; ++i) trainX[i * m] += 1.0;
        for (int i = 0; i < nHeld; ++i) heldX[i * m] += 1.0;
        return 1;
    }
    int Visit(const lx::FoldView& v) override {
        visited.push_back(v.fold);
        inner.Visit(v);
        return v.fold == stopVisitingAt ? 5 : 1;
    }
    ScatterVisitor inner{17, 2, false};
    int stopPreparingAt = -1, stopVisitingAt = -1;
    std::vector<int> visited;
};

TEST(FoldRunner, PrepareTransformsTheRowsAndEitherHookEndsTheRun) {
    Matrix x = lxtest::RandomMatrix(17, 5, 41);
    std::vector<int> foldOf(17);
    lx::ContiguousFolds(17, 10, foldOf.data());
    lx::ModelOptions o;
    o.components = 2;
    const lx::StridedRows xs(x.v.data(), 17, 5, 5, 1);
    RaisingVisitor raised;
    ASSERT_EQ(lx::RunFolds(o, xs, nullptr, foldOf.data(), 10, raised), 1);

    Matrix shifted = x;
    for (int i = 0; i < 17; ++i) shifted.at(i, 0) += 1.0;
    const lx::StridedRows ss(shifted.v.data(), 17, 5, 5, 1);
    ScatterVisitor plain(17, 2, false);
    ASSERT_EQ(lx::RunFolds(o, ss, nullptr, foldOf.data(), 10, plain), 1);
    EXPECT_EQ(lxtest::FirstBitDifference(raised.inner.scores, plain.scores), -1);

    RaisingVisitor stopVisit;
    stopVisit.stopVisitingAt = 2;
    EXPECT_EQ(lx::RunFolds(o, xs, nullptr, foldOf.data(), 10, stopVisit), 5);
    EXPECT_EQ(stopVisit.visited, (std::vector<int>{0, 1, 2}));
    RaisingVisitor stopPrepare;
    stopPrepare.stopPreparingAt = 3;
    EXPECT_EQ(lx::RunFolds(o, xs, nullptr, foldOf.data(), 10, stopPrepare), 7);
    EXPECT_EQ(stopPrepare.visited, (std::vector<int>{0, 1, 2}));
}

// Responses that do not suit the model are refused before anything is read or fitted.
TEST(ModelLayer, ResponsesThatDoNotSuitTheModelAreRefused) {
    const Matrix x = lxtest::RandomMatrix(8, 3, 61), y = lxtest::RandomMatrix(8, 2, 62);
    const Matrix shortY = lxtest::RowsOf(y, 0, 7);
    const lx::StridedRows xs(x.v.data(), 8, 3, 3, 1), ys(y.v.data(), 8, 2, 2, 1);
    const lx::StridedRows shortYs(shortY.v.data(), 7, 2, 2, 1);
    std::vector<int> foldOf(8);
    lx::ContiguousFolds(8, 4, foldOf.data());
    struct Case {
        lx::ModelKind kind;
        const lx::RowSource* y;
        const char* what;
    };
    const Case cases[] = {{lx::ModelKind::kPls1, nullptr, "PLS1 without responses"},
                          {lx::ModelKind::kPls2, nullptr, "PLS2 without responses"},
                          {lx::ModelKind::kPls1, &ys, "PLS1 with two response columns"},
                          {lx::ModelKind::kPls2, &shortYs, "PLS2 with fewer response rows"}};
    for (const Case& c : cases) {
        lx::ModelOptions o;
        o.kind = c.kind;
        lx::FittedModel model;
        EXPECT_EQ(lx::FitFromSource(o, xs, c.y, &model), 0) << c.what;
        EXPECT_FALSE(model.tScores.held()) << c.what;
        ScatterVisitor v(8, 1, true);
        EXPECT_EQ(lx::RunFolds(o, xs, c.y, foldOf.data(), 4, v), 0) << c.what;
        EXPECT_EQ(v.visits, 0) << c.what;
    }
}

TEST(FoldRunner, ContiguousFoldsPutTheLargerFoldsFirst) {
    std::vector<int> foldOf(13);
    lx::ContiguousFolds(13, 4, foldOf.data());
    EXPECT_EQ(foldOf, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
    std::vector<int> few(3);
    lx::ContiguousFolds(3, 10, few.data());
    EXPECT_EQ(few, (std::vector<int>{0, 1, 2}));
}

// Every allocation of a fit, a projection and a fold run failed in turn (once, then from there
// on): each gives 0 and leaves no block behind.
TEST(ModelLayer, EveryAllocationFailureIsContained) {
    const Matrix x = lxtest::RandomMatrix(21, 6, 51), y = lxtest::RandomMatrix(21, 3, 52);
    for (lx::ModelKind kind : {lx::ModelKind::kPca, lx::ModelKind::kPls1, lx::ModelKind::kPls2}) {
        SCOPED_TRACE(static_cast<int>(kind));
        lx::ModelOptions o;
        o.kind = kind;
        o.components = 3;
        const Matrix yk = kind == lx::ModelKind::kPls2 ? y : lxtest::Columns(y, {0});
        const lx::StridedRows xs(x.v.data(), x.rows, x.cols, x.cols, 1);
        const lx::StridedRows ys(yk.v.data(), yk.rows, yk.cols, yk.cols, 1);
        std::vector<int> foldOf(21);
        lx::ContiguousFolds(21, 10, foldOf.data());
        const bool pls = kind != lx::ModelKind::kPca;
        const lxtest::SweepResult sweep = lxtest::SweepAllocationFailures(
            [&] {
                lx::FittedModel model;
                if (!lx::FitFromSource(o, xs, pls ? &ys : nullptr, &model)) return 0;
                Vec rows = Buffered(lxtest::RowsOf(x, 0, 4)), scores(12), yScores(12);
                if (!lx::ProjectRows(model, rows.data(), 4, scores.data())) return 0;
                Vec responses = ResponseBlocks(yk, 4);
                if (!lx::HeldYScores(model, responses.data(), scores.data(), 4, 4, yScores.data()))
                    return 0;
                ScatterVisitor v(21, 3, pls);
                return lx::RunFolds(o, xs, pls ? &ys : nullptr, foldOf.data(), 10, v);
            },
            [] {}, [] { return true; });
        EXPECT_GT(sweep.failurePoints, 10);
        for (const std::string& problem : sweep.problems) ADD_FAILURE() << problem;
    }
}

}  // namespace
