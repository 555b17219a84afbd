// The fit and validation of data with gaps: the checks, the calibration by NIPALS over present
// cells, the validation of every plan (each fold's statistics over its training rows' present
// cells, held-out rows projected by the options' method), prediction-only objects and the
// missing fractions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "analysis/failure.h"
#include "analysis/figures.h"
#include "analysis/fit_steps.h"
#include "analysis/gaps.h"
#include "analysis/jackknife.h"
#include "analysis/kinds.h"
#include "analysis/limits.h"
#include "analysis/solvers/progress.h"
#include "nipals/convergence.h"

namespace lxa {
namespace {

// Objects or variables above this fraction of missing cells are refused; above the warning
// fraction the model carries a note.
constexpr double kRefuseFraction = 0.5;
// The comparisons with this fraction are strict: an object with 2 of 10 cells missing draws no
// note, one with 3 of 10 does.
constexpr double kWarnFraction = 0.2;

// Takes a fraction, not a percentage: 0.5 becomes "50.0 %".
std::string Percent(double f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * f);
    return text;
}

// Caps the list at ten names so that messages stay readable: 12 names give the first ten and "and
// 2 more". An empty list gives an empty string.
std::string NameList(const std::vector<std::string>& names) {
    std::string s;
    const std::size_t shown = std::min<std::size_t>(names.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) s += (i ? ", " : "") + names[i];
    if (names.size() > shown) s += " and " + std::to_string(names.size() - shown) + " more";
    return s;
}

// The index is 0-based while the fallback label is 1-based: index 2 past the end of the list with
// prefix "Y" gives "Y3", and with an empty prefix just "3".
std::string NameOf(const std::vector<std::string>& names, int i, const char* prefix) {
    return i < static_cast<int>(names.size()) ? names[i] : prefix + std::to_string(i + 1);
}

// Missing counts per row and per column of a view.
void Counts(const View& v, std::vector<int>& perRow, std::vector<int>& perCol) {
    perRow.assign(static_cast<std::size_t>(v.rows), 0);
    perCol.assign(static_cast<std::size_t>(v.cols), 0);
    for (int i = 0; i < v.rows; ++i)
        for (int j = 0; j < v.cols; ++j)
            if (Missing(v.at(i, j))) {
                ++perRow[i];
                ++perCol[j];
            }
}

// Refuses in two stages. A variable or object with no present value at all fails at once with its
// index; only then, when fractions is set, are those above the refusal fraction collected, so that
// one message can name them together.
void CheckX(const View& x, const std::vector<std::string>& objects,
            const std::vector<std::string>& variables, const char* what, const char* argument,
            bool fractions) {
    std::vector<int> perRow, perCol;
    Counts(x, perRow, perCol);
    // Without the row guard a view of zero rows would report its first variable as empty, since 0
    // missing equals 0 rows.
    for (int j = 0; j < x.cols; ++j)
        if (perCol[j] == x.rows && x.rows > 0)
            Fail(kData, std::string(what) + ": variable " + NameOf(variables, j, "X") +
                            " has no present value", argument, -1, j);
    for (int i = 0; i < x.rows; ++i)
        if (perRow[i] == x.cols)
            Fail(kData, std::string(what) + ": object " + NameOf(objects, i, "") +
                            " has no present value", argument, i);
    if (!fractions) return;
    std::vector<std::string> rows, cols;
    // Exactly half missing still passes: with 10 variables an object may lack 5 values, and 6 is
    // refused.
    for (int i = 0; i < x.rows; ++i)
        if (perRow[i] > kRefuseFraction * x.cols) rows.push_back(NameOf(objects, i, ""));
    for (int j = 0; j < x.cols; ++j)
        if (perCol[j] > kRefuseFraction * x.rows) cols.push_back(NameOf(variables, j, "X"));
    if (!rows.empty())
        Fail(kData, std::string(what) + ": more than " + Percent(kRefuseFraction) +
                        " of the values are missing in object(s) " + NameList(rows) +
                        " (leave them out or fill them in)", argument);
    if (!cols.empty())
        Fail(kData, std::string(what) + ": more than " + Percent(kRefuseFraction) +
                        " of the values are missing in variable(s) " + NameList(cols) +
                        " (leave them out or fill them in)", argument);
}

// Residual sums over present cells after each component; perObject (h x A) may be null.
std::vector<double> PresentResidualSums(Matrix& e, const Matrix& p, const Matrix& scores /*h x A*/,
                                        Matrix* perObject) {
    // Deflates e in place, so on return it holds the residual after the last component, which
    // callers go on to use for Q and the residual variances. Pass a copy when the undeflated
    // values are needed later. Each returned sum is what remains after that component, not the
    // component's own share.
    const int A = p.rows;
    std::vector<double> ss(static_cast<std::size_t>(A), 0.0);
    for (int a = 0; a < A; ++a) {
        for (int i = 0; i < e.rows; ++i) {
            double* r = e.row(i);
            const double t = scores.at(i, a);
            // Missing cells are skipped here and in the sum below, so they stay missing through
            // every component. A row (3, missing, 1) with t = 2 and loadings (1, 0.5, 0) becomes
            // (1, missing, 1) and adds 2 to the sum.
            for (int j = 0; j < e.cols; ++j)
                if (!Missing(r[j])) r[j] = r[j] - t * p.at(a, j);
        }
        double total = 0.0;
        for (int i = 0; i < e.rows; ++i) {
            const double* r = e.row(i);
            double sum = 0.0;
            for (int j = 0; j < e.cols; ++j)
                if (!Missing(r[j])) sum += r[j] * r[j];
            if (perObject) perObject->at(i, a) = sum;
            total += sum;
        }
        ss[a] = total;
    }
    return ss;
}

// Gives the total that the residual sums are set against, so it has to be taken from the scaled
// matrix before deflation, over the same present cells.
double PresentSumSquares(const Matrix& m) {
    double sum = 0.0;
    for (double x : m.v)
        if (!Missing(x)) sum += x * x;
    return sum;
}

// T2, Q (present cells) per row; the third column is worked out when read.
Matrix PresentStatistics(const Matrix& scores, const Matrix& residual, const std::vector<double>& var) {
    Matrix stats(scores.rows, 3, kNaN);
    for (int i = 0; i < scores.rows; ++i) {
        double t2 = 0.0, q = 0.0;
        // A variance of zero is the mark ScoreVariances leaves for an unusable component; skipping
        // it avoids a division by zero. Otherwise a score of 2 with variance 4 adds 1 to T2.
        for (int a = 0; a < scores.cols; ++a)
            if (var[a] > 0.0) t2 += scores.at(i, a) * scores.at(i, a) / var[a];
        for (int j = 0; j < residual.cols; ++j)
            if (!Missing(residual.at(i, j))) q += residual.at(i, j) * residual.at(i, j);
        stats.at(i, 0) = t2;
        stats.at(i, 1) = q;
    }
    return stats;
}

// Score variances, the score covariance (A x A) and the residual variance of each variable over
// its present cells (n_j - 1): what predictions with gaps need.
void GapStatistics(const Matrix& t /*A x n*/, const Matrix& residual, Model& model) {
    // Products are summed about zero, without subtracting a score mean, just as ScoreVariances
    // does. The diagonal of the covariance therefore equals the score variance wherever that is
    // finite and positive.
    const int A = t.rows, n = t.cols, m = residual.cols;
    model.scoreCovariance = Matrix(A, A);
    for (int a = 0; a < A; ++a)
        for (int b = 0; b < A; ++b) {
            double sum = 0.0;
            for (int i = 0; i < n; ++i) sum += t.at(a, i) * t.at(b, i);
            model.scoreCovariance.at(a, b) = sum / (n - 1.0);
        }
    model.residualVariance.assign(static_cast<std::size_t>(m), 0.0);
    for (int j = 0; j < m; ++j) {
        double sum = 0.0;
        int count = 0;
        for (int i = 0; i < residual.rows; ++i)
            if (!Missing(residual.at(i, j))) {
                sum += residual.at(i, j) * residual.at(i, j);
                ++count;
            }
        // Fewer than two present cells give 0 instead of a division by zero or by a negative
        // count. Residuals 1, missing, -2, 1 give 6 / 2 = 3.
        model.residualVariance[j] = count > 1 ? sum / (count - 1.0) : 0.0;
    }
}

// Score variances, T2 limit from the component-major scores.
void ScoreVariances(const Matrix& t, Model& model) {
    // Must run before PresentStatistics, which divides by the variances stored here.
    const int A = t.rows, n = t.cols;
    model.scoreVariance.assign(static_cast<std::size_t>(A), 0.0);
    int extracted = 0;
    for (int a = 0; a < A; ++a) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += t.at(a, i) * t.at(a, i);
        const double var = sum / (n - 1.0);
        // Overflowed, NaN and zero variances are all stored as 0, so readers need a single test,
        // var > 0, to leave the component out.
        model.scoreVariance[a] = std::isfinite(var) && var > 0.0 ? var : 0.0;
        // Adds 1 for each usable component. The limit is then worked out for the number of terms
        // T2 really sums: with three components of which one has zero variance, for two.
        extracted += model.scoreVariance[a] > 0.0;
    }
    model.t2Limit = T2Limit(extracted, n);
}

// The responses of a fit on its own Y scale (missing cells stay missing).
Matrix ScaledY(const Matrix& y, bool center, bool scale, const std::vector<double>& mean,
               const std::vector<double>& sd) {
    // Works on a copy, so the caller's raw Y survives. For held-out rows the mean and deviation
    // passed in are those of the training rows.
    Matrix ys = y;
    ScalePresent(ys, center, scale, mean, sd);
    return ys;
}

// What a projection of held-out rows needs of a fold's (or the calibration's) model.
struct Projector {
    Model model;  // kind, components, variables, p, w, q, score statistics
};

// Sets neither centring and scaling nor the score statistics. Rows projected through pm must
// already be scaled, and the caller runs ScoreVariances and GapStatistics on pm before projecting.
void FillProjector(Model& pm, int kind, const GapTables& g, int m, int k) {
    pm.kind = kind;
    pm.components = g.t.rows;
    pm.variables = m;
    pm.responses = k;
    pm.p = g.p;
    if (kind != kPca) {
        pm.w = g.w;
        pm.q = g.q;
    }
    pm.diagnostics = true;
}

// Projects scaled rows (h x m, NaN missing) through pm: scores (h x A).
Matrix ProjectRows(const Model& pm, int projection, const Matrix& rows) {
    // Row r of the result belongs to row r of the input; callers use that to write scores back to
    // the original objects.
    Matrix scores(rows.rows, pm.components);
    for (int r = 0; r < rows.rows; ++r) ProjectRowWithGaps(pm, projection, rows.row(r), scores.row(r));
    return scores;
}

// The Y table of held-out rows (A x h): PLS1 the response residual before each component, PLS2
// u_a = F_a q_a / (q_a' q_a) over each row's present responses.
Matrix HeldYTable(int kind, const Matrix& ys, const Matrix& scores, const Matrix& q) {
    // f starts as the scaled responses and is deflated component by component, while ys itself
    // stays unchanged.
    const int h = ys.rows, k = ys.cols, A = q.rows;
    Matrix f = ys, table(A, h);
    for (int a = 0; a < A; ++a) {
        for (int i = 0; i < h; ++i) {
            // The first component's entry is thus the scaled response itself, and a missing
            // response stays missing in the table.
            if (kind == kPls1) {
                table.at(a, i) = f.at(i, 0);
                continue;
            }
            // Both sums run over the same present responses, so a gap does not shrink u. With F =
            // (2, missing) and q = (0.5, 0.8), u = 1 / 0.25 = 4. When no response is present both
            // sums stay zero and the quotient is NaN, which reads as missing.
            double num = 0.0, den = 0.0;
            for (int kk = 0; kk < k; ++kk)
                if (!Missing(f.at(i, kk))) {
                    num += f.at(i, kk) * q.at(a, kk);
                    den += q.at(a, kk) * q.at(a, kk);
                }
            table.at(a, i) = num / den;
        }
        // Deflation comes after the table entries of component a are taken, because those need the
        // residual before that component.
        for (int i = 0; i < h; ++i)
            for (int kk = 0; kk < k; ++kk)
                if (!Missing(f.at(i, kk))) f.at(i, kk) = f.at(i, kk) - scores.at(i, a) * q.at(a, kk);
    }
    return table;
}

}  // namespace

// The training X gets the full check with the fraction limits. Y has no fraction limit, only a
// least number of present values for each response.
void CheckGaps(const Options& o, const Data& d, bool responses) {
    CheckX(d.x, d.objectNames, d.variableNames, "X", "x", true);
    if (responses && d.hasY && AnyMissing(d.y)) {
        // Centring takes one value more, and two is the floor: three components with centred Y
        // need 4 present values, one component without centring needs 2.
        const int need = std::max(2, o.components + (o.centerY ? 1 : 0));
        for (int kk = 0; kk < d.y.cols; ++kk) {
            int present = 0;
            for (int i = 0; i < d.y.rows; ++i) present += !Missing(d.y.at(i, kk));
            if (present < need)
                Fail(kData, "the responses: " + NameOf(d.responseNames, kk, "Y") + " has " +
                                std::to_string(present) + " present value(s) and the model needs at least " +
                                std::to_string(need), "y", -1, kk);
        }
    }
    // With fractions off, a test set is refused only for an object or variable that is wholly
    // missing, however many gaps the others have.
    if (o.plan.kind == Plan::kTest && d.hasTest)
        CheckX(d.testX, d.testObjectNames, d.variableNames, "the test set", "test", false);
}

// Runs in a fixed order: preprocess, scale by present-cell statistics, extract components, then
// deflate the scaled X again to get variances, residuals and tables. ValidateWithGaps reads the
// means, loadings and score variances stored here, so it can only follow this call.
void CalibrateWithGaps(const Options& o, const Data& d, Model& model, Calibration& c) {
    const int n = d.x.rows, A = o.components;
    const KindOps& kind = KindOf(o.kind);
    // For a kind without responses k is 0, c.y becomes n x 0 and the Y branches below are passed
    // over.
    const bool responses = kind.engine == lx::ModelKind::kPls1 || kind.engine == lx::ModelKind::kPls2;
    const int k = responses ? d.y.cols : 0;
    c.gaps = true;
    // The NIPALS over present cells asks the progress between its passes; the folds
    // (ValidateWithGaps) between and inside each fold's fit.
    const Progress progress{o.progress, o.progressUser, kStageCalibration};
    progress.Report(0.0);
    // The copy in c is the one fitted on all rows and later applied to a test set; o.steps stays
    // as given, so that each fold can start from it.
    c.steps = o.steps;
    c.x = Read(d.x);
    FitAndApply(c.steps, c.x, nullptr, nullptr, nullptr);
    c.y = responses ? Read(d.y) : Matrix(n, 0);
    c.engine.kind = kind.engine;
    c.engine.components = A;
    c.engine.centerX = o.centerX;
    c.engine.scaleX = o.scaleX;
    c.engine.centerY = o.centerY;
    c.engine.scaleY = o.scaleY;

    DescribeFit(o, d, c.steps, A, model);
    model.objects = n;
    model.responses = k;
    model.fittedWithGaps = true;
    // Means and deviations are taken after the steps, because they must describe the preprocessed
    // values that are scaled next.
    PresentColumnStatistics(c.x, model.xMean, model.xStd);
    Matrix xs = c.x;
    ScalePresent(xs, o.centerX, o.scaleX, model.xMean, model.xStd);
    Matrix ys;
    if (responses) {
        PresentColumnStatistics(c.y, model.yMean, model.yStd);
        ys = ScaledY(c.y, o.centerY, o.scaleY, model.yMean, model.yStd);
    }
    // The NIPALS gets working copies: the variance total, the residuals and model.scaledX all
    // still need xs with its scaled values.
    Matrix xd = xs, fd = ys;
    GapTables g;
    GapNipals(xd, responses ? &fd : nullptr, A, g, &progress);
    progress.Report(1.0);
    model.p = g.p;
    if (responses) {
        model.w = g.w;
        model.q = g.q;
    }
    c.t = g.t;
    // Failing to settle does not stop the fit; the result is kept and the model carries a note.
    if (!g.settled)
        model.notes.push_back({"not_settled", "", "a component did not settle within " +
                                                      std::to_string(lx::kMaxInnerPasses) +
                                                      " passes; its last pass is kept"});

    const double xTotal = PresentSumSquares(xs);
    Matrix residual = xs;
    // PresentResidualSums and PresentStatistics read scores by object, while ScoreVariances and
    // GapStatistics read them by component, so both layouts are kept.
    const Matrix scoresObjectMajor = Transposed(c.t);
    const std::vector<double> xSs = PresentResidualSums(residual, model.p, scoresObjectMajor, nullptr);
    AddVariance(model, "x", xSs, xTotal);
    ScoreVariances(c.t, model);
    model.diagnostics = true;
    // Needs the residual with its gaps still marked as missing. Filling them with zeros first
    // would raise the count of present cells and lower the residual variances.
    GapStatistics(c.t, residual, model);

    c.comps = ComponentNames(kind.componentPrefix, A);
    const std::vector<std::string>& objects = d.objectNames;
    model.tables.push_back({"scores", "object", objects, c.comps, scoresObjectMajor});
    if (responses) model.tables.push_back({"y_scores", "object", objects, c.comps, Transposed(g.u)});
    model.tables.push_back({"loadings", "variable", d.variableNames, c.comps, Transposed(model.p)});
    if (responses) {
        model.tables.push_back({"weights", "variable", d.variableNames, c.comps, Transposed(model.w)});
        model.tables.push_back({"y_loadings", "response", d.responseNames, c.comps, Transposed(model.q)});
    }
    model.tables.push_back({"object_statistics", "object", objects, {"T2", "Q", "beyond limits"},
                            PresentStatistics(scoresObjectMajor, residual, model.scoreVariance)});
    // The Q limit's residual covariance counts a missing cell as a zero residual.
    for (double& e : residual.v)
        if (Missing(e)) e = 0.0;
    // Moving is possible only here, after the tables and statistics have read the residual and xs.
    model.residual = std::move(residual);
    model.scaledX = std::move(xs);
    model.calScores = c.t;
    model.inUse = A;
}

// Makes the file-local helper callable from other files. It expects component-major scores and a
// residual from which all components have been taken, gaps still marked.
void KeepGapStatistics(const Matrix& t, const Matrix& residual, Model& model) {
    GapStatistics(t, residual, model);
}

// The caller must have sized v beforehand: count, xObject, yTable, predicted and, for folds, both
// score matrices are written by index without being allocated here. A test set is projected on the
// calibration model; each fold gets a model of its own.
void ValidateWithGaps(const Options& o, const Data& d, const FoldPlan& plan, const Calibration& c,
                      Model& model, Validation& v) {
    const bool test = o.plan.kind == Plan::kTest;
    const int m = d.x.cols, A = o.components, k = model.responses;
    if (test) {
        const int h = v.count;
        Matrix held = Read(d.testX);
        // The steps, means and deviations are those of the calibration, applied in the same order,
        // so the test rows have no influence on the model they are judged by.
        ApplySteps(c.steps, held, nullptr);
        ScalePresent(held, model.centerX, model.scaleX, model.xMean, model.xStd);
        const Matrix scores = ProjectRows(model, o.projection, held);
        // Test rows are projected on the calibration model itself, so no component can differ in
        // sign and both matrices are equal.
        v.scores = v.rawScores = scores;
        v.xTotal = PresentSumSquares(held);
        Matrix e = held;
        // Deflates e before the statistics below read it as the final residual; held stays
        // undeflated for model.testScaled.
        v.xSs = PresentResidualSums(e, model.p, scores, &v.xObject);
        model.tables.push_back({"test_object_statistics", "object", d.testObjectNames,
                                {"T2", "Q", "beyond limits"},
                                PresentStatistics(scores, e, model.scoreVariance)});
        model.testScaled = held;
        model.testScores = scores;
        if (!v.responses) return;
        const Matrix ys = ScaledY(v.measured, o.centerY, o.scaleY, model.yMean, model.yStd);
        v.yTable = HeldYTable(model.kind, ys, scores, model.q);
        const auto score = [&](int r, int a) { return scores.at(r, a); };
        const std::vector<Matrix> ps = ScaledPredictions(h, k, model.q, A, score);
        // Predictions come out on the fit's Y scale, so they are brought back to original units
        // with the calibration's Y mean and deviation.
        for (int a = 0; a < A; ++a)
            for (int r = 0; r < h; ++r)
                for (int kk = 0; kk < k; ++kk)
                    v.predicted[a].at(r, kk) = Unscale(o.centerY, o.scaleY, model.yMean[kk],
                                                       model.yStd[kk], ps[a].at(r, kk));
        return;
    }
    // The folds one after another, each on its training rows' present cells.
    v.xSs.assign(static_cast<std::size_t>(A), 0.0);
    // The total and the residual sums grow over the folds, each measured on its own fold's scale.
    v.xTotal = 0.0;
    const Progress progress{o.progress, o.progressUser, kStageValidation};
    for (int fold = 0; fold < plan.folds; ++fold) {
        progress.Report(static_cast<double>(fold) / plan.folds);
        // Gives the fit inside this fold its own slice of the stage: the second of four folds
        // covers 0.25 to 0.5.
        const Progress foldPart = progress.Part(static_cast<double>(fold) / plan.folds,
                                                static_cast<double>(fold + 1) / plan.folds);
        std::vector<int> trainRows, heldRows;
        // Both lists keep the original order. Row r of held is object heldRows[r], and that
        // mapping puts every result below back in its place.
        for (int i = 0; i < d.x.rows; ++i) (plan.foldOf[i] == fold ? heldRows : trainRows).push_back(i);
        if (heldRows.empty()) continue;
        Matrix train = RowsOf(d.x, trainRows), held = RowsOf(d.x, heldRows);
        // Starts from the options' steps and not from c.steps, which were fitted on all rows, the
        // held-out ones included.
        std::vector<Step> steps = o.steps;
        FitAndApply(steps, train, trainRows.data(), &held, heldRows.data());
        std::vector<double> mean, sd;
        PresentColumnStatistics(train, mean, sd);
        // CheckGaps looks at all rows together, so a fold can still take away a variable's last
        // values. With four rows and values only in rows 2 and 3 the variable passes there, but
        // nothing is left for training when one fold holds out both rows.
        for (int j = 0; j < m; ++j) {
            bool any = false;
            for (int r = 0; r < train.rows && !any; ++r) any = !Missing(train.at(r, j));
            if (!any)
                Fail(kData, "validation fold " + std::to_string(fold + 1) + ": its training rows leave variable " +
                                NameOf(d.variableNames, j, "X") + " with no present value",
                     "plan", -1, j);
        }
        ScalePresent(train, o.centerX, o.scaleX, mean, sd);
        ScalePresent(held, o.centerX, o.scaleX, mean, sd);
        Matrix trainY, heldY;
        std::vector<double> yMean, ySd;
        // Held-out responses are scaled with the training rows' statistics; using their own would
        // let them shape their own prediction.
        if (k > 0) {
            Matrix ty = RowsOf(d.y, trainRows);
            PresentColumnStatistics(ty, yMean, ySd);
            trainY = ScaledY(ty, o.centerY, o.scaleY, yMean, ySd);
            heldY = ScaledY(RowsOf(d.y, heldRows), o.centerY, o.scaleY, yMean, ySd);
        }
        Matrix xd = train;
        GapTables g;
        // trainY goes in without a copy because nothing reads it afterwards, whereas train is
        // still needed for the residuals.
        GapNipals(xd, k > 0 ? &trainY : nullptr, A, g, &foldPart);
        Model fm;
        FillProjector(fm, model.kind, g, m, k);
        ScoreVariances(g.t, fm);
        Matrix res = train;
        // Called only to deflate res; the returned sums are dropped. The residual variances on the
        // next line are taken from it.
        PresentResidualSums(res, fm.p, Transposed(g.t), nullptr);
        GapStatistics(g.t, res, fm);
        // The loadings are kept with the signs this fold's fit gave them, before the alignment
        // below.
        if (v.foldModels)
            KeepFoldModel(*v.foldModels, fold, fm.w, fm.p, fm.q, mean, sd, yMean, ySd, fm.scoreVariance);
        const Matrix scores = ProjectRows(fm, o.projection, held);
        // A component's sign is arbitrary, so a fold may find the same direction reversed.
        // Loadings (-0.6, -0.8) against the calibration's (0.6, 0.8) give a product of -1, and a
        // score of 2 is stored as -2 in v.scores. v.rawScores keeps the 2.
        std::vector<double> sign(static_cast<std::size_t>(A), 1.0);
        for (int a = 0; a < A; ++a) {
            double dot = 0.0;
            for (int j = 0; j < m; ++j) dot += fm.p.at(a, j) * model.p.at(a, j);
            if (dot < 0.0) sign[a] = -1.0;
        }
        for (int r = 0; r < held.rows; ++r)
            for (int a = 0; a < A; ++a) {
                v.rawScores.at(heldRows[r], a) = scores.at(r, a);
                v.scores.at(heldRows[r], a) = sign[a] * scores.at(r, a);
            }
        v.xTotal += PresentSumSquares(held);
        Matrix e = held, perObject(held.rows, A);
        // Uses the unaligned scores, since fm.p is unaligned too. Flipping only one of the two
        // would add the component instead of removing it.
        const std::vector<double> ss = PresentResidualSums(e, fm.p, scores, &perObject);
        for (int a = 0; a < A; ++a) v.xSs[a] += ss[a];
        for (int r = 0; r < held.rows; ++r)
            for (int a = 0; a < A; ++a) v.xObject.at(heldRows[r], a) = perObject.at(r, a);
        if (k == 0) continue;
        const Matrix table = HeldYTable(model.kind, heldY, scores, fm.q);
        for (int a = 0; a < A; ++a)
            for (int r = 0; r < held.rows; ++r) v.yTable.at(a, heldRows[r]) = table.at(a, r);
        const auto score = [&](int r, int a) { return scores.at(r, a); };
        const std::vector<Matrix> ps = ScaledPredictions(held.rows, k, fm.q, A, score);
        // Each fold was centred and scaled by its own training rows, so its predictions are taken
        // back with that fold's yMean and ySd, not the model's.
        for (int a = 0; a < A; ++a)
            for (int r = 0; r < held.rows; ++r)
                for (int kk = 0; kk < k; ++kk)
                    v.predicted[a].at(heldRows[r], kk) =
                        Unscale(o.centerY, o.scaleY, yMean[kk], ySd[kk], ps[a].at(r, kk));
    }
}

void FitKind(const Options& o, const Data& d, Model& model) {
    const KindOps& kind = KindOf(o.kind);
    CheckJackknife(o);
    // The responses' present counts before objects without any response are set aside.
    if (o.missing == 1 && d.hasY) CheckGaps(o, d, true);
    // Both lists stay empty unless missing cells are allowed and there are responses; the fit then
    // gets d unchanged.
    std::vector<int> fitRows, predictRows;
    if (o.missing == 1 && d.hasY) {
        for (int i = 0; i < d.y.rows; ++i) {
            bool any = false;
            for (int kk = 0; kk < d.y.cols; ++kk) any = any || !Missing(d.y.at(i, kk));
            (any ? fitRows : predictRows).push_back(i);
        }
    }
    if (predictRows.empty()) {
        kind.fit(o, d, model);
    } else {
        // Objects without any response: left out of the fit, predicted by it.
        Data fitData = d;
        // The views in fitData point into these two local matrices, which therefore have to
        // outlive the call of kind.fit.
        Matrix x = RowsOf(d.x, fitRows), y = RowsOf(d.y, fitRows);
        fitData.x = View{x.v.data(), x.rows, x.cols, x.cols, 1};
        fitData.y = View{y.v.data(), y.rows, y.cols, y.cols, 1};
        fitData.objectNames.clear();
        // Labels are built from the original index, so an unnamed fifth object is still "5" when
        // an earlier one is left out.
        for (int i : fitRows) fitData.objectNames.push_back(NameOf(d.objectNames, i, ""));
        if (d.hasGroups) {
            fitData.groups.clear();
            // Groups and strata hold one entry per object and must be cut down to the same rows in
            // the same order, or they would shift against X and Y.
            for (int i : fitRows) fitData.groups.push_back(d.groups[i]);
        }
        if (!d.strata.empty()) {
            fitData.strata.clear();
            for (int i : fitRows) fitData.strata.push_back(d.strata[i]);
        }
        kind.fit(o, fitData, model);
        const Matrix px = RowsOf(d.x, predictRows);
        // k is read from the model, so this works only after the fit has set it. The predictions
        // are laid out row by row, response kk of object r at r * k + kk.
        const int h = px.rows, k = model.responses;
        std::vector<double> responses(static_cast<std::size_t>(h) * k), t2(h), q(h);
        PredictRows(model, View{px.v.data(), h, px.cols, px.cols, 1}, responses.data(), nullptr,
                    t2.data(), q.data(), nullptr);
        std::vector<std::string> names, cols;
        for (int i : predictRows) names.push_back(NameOf(d.objectNames, i, ""));
        for (int kk = 0; kk < k; ++kk) cols.push_back(NameOf(d.responseNames, kk, "Y") + " predicted");
        cols.push_back("T2");
        cols.push_back("Q");
        // The two extra columns hold T2 and Q and must keep the order in which cols was filled.
        Matrix values(h, k + 2);
        for (int r = 0; r < h; ++r) {
            for (int kk = 0; kk < k; ++kk) values.at(r, kk) = responses[static_cast<std::size_t>(r) * k + kk];
            values.at(r, k) = t2[r];
            values.at(r, k + 1) = q[r];
        }
        model.tables.push_back({"prediction_only", "object", names, cols, values});
    }
    model.missing = o.missing;
    model.projection = o.projection;
    // Without gaps in X the tables, figures and notes below are not added, even when the responses
    // had some.
    if (o.missing != 1 || !AnyMissing(d.x)) return;

    // The missing fractions of X.
    std::vector<int> perRow, perCol;
    // Counts all objects of d, including those set aside for having no response.
    Counts(d.x, perRow, perCol);
    Matrix byObject(d.x.rows, 1), byVariable(d.x.cols, 1);
    long long total = 0;
    std::vector<std::string> objects, variables, highObjects, highVariables;
    for (int i = 0; i < d.x.rows; ++i) {
        byObject.at(i, 0) = static_cast<double>(perRow[i]) / d.x.cols;
        total += perRow[i];
        objects.push_back(NameOf(d.objectNames, i, ""));
        if (byObject.at(i, 0) > kWarnFraction) highObjects.push_back(objects.back());
    }
    for (int j = 0; j < d.x.cols; ++j) {
        byVariable.at(j, 0) = static_cast<double>(perCol[j]) / d.x.rows;
        variables.push_back(NameOf(d.variableNames, j, "X"));
        if (byVariable.at(j, 0) > kWarnFraction) highVariables.push_back(variables.back());
    }
    model.tables.push_back({"missing_by_object", "object", objects, {"missing fraction"}, byObject});
    model.tables.push_back({"missing_by_variable", "variable", variables, {"missing fraction"}, byVariable});
    // The product is formed in double so that a large table cannot overflow int. With 100 objects,
    // 50 variables and 1100 missing cells the fraction is 0.22, which draws the note.
    const double overall = static_cast<double>(total) / (static_cast<double>(d.x.rows) * d.x.cols);
    model.figures["missing_fraction"] = {overall};
    model.figures["missing_cells"] = {static_cast<double>(total)};
    if (overall > kWarnFraction)
        model.notes.push_back({"missing_fraction", "", Percent(overall) +
                                                           " of the X values are missing (above " +
                                                           Percent(kWarnFraction) + ")"});
    // Tested apart from the overall fraction, since a single sparse object can pass the limit
    // while the whole table stays well below it.
    if (!highObjects.empty())
        model.notes.push_back({"missing_objects", "", "objects with more than " + Percent(kWarnFraction) +
                                                          " missing: " + NameList(highObjects)});
    if (!highVariables.empty())
        model.notes.push_back({"missing_variables", "", "variables with more than " + Percent(kWarnFraction) +
                                                            " missing: " + NameList(highVariables)});
}

}  // namespace lxa
