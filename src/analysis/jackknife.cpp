/*
 * Estimates jack-knife standard errors from the models fitted to cross-validation folds.
 * NewFoldModels sets up the shared sums from the calibration model; each fold's model then comes
 * in through KeepFoldModel, after KeepFoldScaling when the fold scaled its own columns, and the
 * sums take the folds in plan order whatever order they arrive in. AddJackknife, once the folds
 * are in, turns the sums into tables of loading and weight errors and leaves the coefficient
 * errors on the model, where JackknifeCoefficients reads them for a chosen component count.
 * OplsJackknife instead refits each fold itself and replaces the loading and weight tables.
 */
#include "analysis/jackknife.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/column_scaling.h"
#include "analysis/failure.h"
#include "analysis/figures.h"
#include "analysis/kinds.h"
#include "analysis/limits.h"
#include "analysis/opls.h"
#include "analysis/solvers/progress.h"
#include "analysis/plans.h"
#include "analysis/preprocessing.h"
#include "numeric/scaling.h"

namespace lxa {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

// t = v / se (a zero error: NaN for a zero value, an infinity of its sign otherwise) and its
// two-sided p with df degrees of freedom.
void TestOf(double v, double se, int df, double& t, double& p) {
    // A NaN error fails this comparison as well, so it reaches the other branch and gives a NaN t
    // rather than an infinity.
    if (se > 0.0)
        t = v / se;
    else
        t = v == 0.0 || std::isnan(v) || std::isnan(se) ? std::nan("") : std::copysign(kInf, v);
    p = StudentTwoSided(t, df);
}

// Entries of a component-major matrix (A x m) with each component's sign that of the inner
// product of its loadings with the calibration's (calP).
std::vector<double> Turned(const Matrix& values, const Matrix& p, const Matrix& calP) {
    // The sign comes from the loadings even when the values are weights, so a component's loadings
    // and weights turn together. Without it, two folds that found the same direction with opposite
    // signs would look like a large spread. For calP (0.6, 0.8) and a fold's p (-0.6, -0.8) the
    // product is -1, so the fold's entries are negated. A zero or NaN product leaves them as they
    // are.
    const int A = calP.rows, m = calP.cols;
    std::vector<double> out(static_cast<std::size_t>(A) * m);
    for (int a = 0; a < A; ++a) {
        double dot = 0.0;
        for (int j = 0; j < m; ++j) dot += p.at(a, j) * calP.at(a, j);
        const double sign = dot < 0.0 ? -1.0 : 1.0;
        for (int j = 0; j < m; ++j) out[static_cast<std::size_t>(a) * m + j] = sign * values.at(a, j);
    }
    return out;
}

// The table of a component-major spread's errors (A x m): variables in rows, a column per
// component; replaces a table of the name.
void ComponentTable(const char* name, const Spread& spread, const std::vector<std::string>& comps,
                    Model& model) {
    // The errors lie component after component, so variable j of component a is at a * m + j; with
    // m = 5, variable 2 of component 1 is at 7. A table that already has the name keeps its row
    // labels and its place in the model, and only its columns and values change.
    const int A = static_cast<int>(comps.size()), m = model.variables;
    const std::vector<double> se = spread.Errors();
    Matrix values(m, A);
    for (int a = 0; a < A; ++a)
        for (int j = 0; j < m; ++j) values.at(j, a) = se[static_cast<std::size_t>(a) * m + j];
    std::vector<std::string> cols;
    for (const std::string& c : comps) cols.push_back(c + " se");
    for (Table& t : model.tables)
        if (t.name == name) {
            t.colLabels = cols;
            t.values = values;
            return;
        }
    model.tables.push_back({name, "variable", model.variableNames, cols, values});
}

// Coefficients in original units, variables only (m x k variable-major), over the components
// before count k that were extracted.
std::vector<double> OriginalAt(const Matrix& w, const Matrix& p, const Matrix& q,
                               const std::vector<char>& extracted, int k, const FoldModels& f,
                               const std::vector<double>& xMean, const std::vector<double>& xStd,
                               const std::vector<double>& yMean, const std::vector<double>& yStd) {
    // Components that were not extracted are left out of the product.
    std::vector<int> used;
    for (int a = 0; a < k; ++a)
        if (extracted[a]) used.push_back(a);
    const Matrix b = OriginalCoefficients(Coefficients(w, p, q, used), f.centerX, f.scaleX, f.centerY,
                                          f.scaleY, xMean, xStd, yMean, yStd);
    // The first row of b holds the constants, one per response, and is dropped. With 3 variables
    // and 2 responses b has 8 values, the first 2 go and 6 remain, variable j and response r at j
    // * 2 + r.
    return std::vector<double>(b.v.begin() + b.cols, b.v.end());
}

// A fold's values into the sums, and every waiting fold that may follow it, in plan order.
void Offer(FoldModels& into, int fold, FoldValues&& values) {
    // Folds may finish on several threads at once, so the sums and the waiting map are touched
    // only under this lock.
    std::lock_guard<std::mutex> lock(into.mutex);
    into.waiting.emplace(fold, std::move(values));
    const int folds = static_cast<int>(into.held.size());
    const bool aboutMean = into.centre == kJackknifeMean;
    // Rounding makes the sums depend on the order of adding, so a fold is added only when its turn
    // comes. With three folds, the middle one empty, fold 2 arriving first just waits; when fold 0
    // arrives it is added, fold 1 is passed over, fold 2 is added and next becomes 3. An empty
    // fold has to be passed over here, or the folds after it would wait for values that are not
    // expected.
    while (into.next < folds) {
        if (into.held[into.next] == 0) {
            ++into.next;
            continue;
        }
        const auto it = into.waiting.find(into.next);
        if (it == into.waiting.end()) break;
        for (int a = 0; a < into.components; ++a) into.coefficients[a].Add(it->second.coefficients[a], aboutMean);
        into.loadings.Add(it->second.loadings, aboutMean);
        into.weights.Add(it->second.weights, aboutMean);
        into.waiting.erase(it);
        ++into.next;
    }
}

// A fold model's values: coefficients after each count, loadings and weights turned.
void Keep(FoldModels& into, int fold, const Matrix& w, const Matrix& p, const Matrix& q,
          const std::vector<char>& extracted, const std::vector<double>& xMean,
          const std::vector<double>& xStd, const std::vector<double>& yMean,
          const std::vector<double>& yStd) {
    // The values are worked out before Offer takes the lock, so folds do not hold each other up.
    // The coefficients need no turning: a component's sign is shared by its weights, loadings and
    // response loadings and cancels in their product.
    FoldValues values;
    for (int k = 1; k <= into.components; ++k)
        values.coefficients.push_back(OriginalAt(w, p, q, extracted, k, into, xMean, xStd, yMean, yStd));
    values.loadings = Turned(p, p, into.calP);
    values.weights = Turned(w, p, into.calP);
    Offer(into, fold, std::move(values));
}

}  // namespace

// Zero means no jack-knife, and the later checks test for it; an empty text counts as none.
int JackknifeValue(const std::string& text) {
    if (text.empty() || text == "none") return 0;
    if (text == "model") return kJackknifeModel;
    if (text == "mean") return kJackknifeMean;
    Fail(kArgument,
         "jack-knife centring \"" + text +
             "\" is not one of model (about the full model's values), mean (about the folds' mean), none",
         "jackknife");
}

// With the jack-knife off nothing is checked. Otherwise the model kind must have regression
// coefficients and the plan must have folds, since the spread is taken over the folds' models.
void CheckJackknife(const Options& o) {
    if (o.jackknife == 0) return;
    const int k = o.kind;
    if (k != kPls1 && k != kPls2 && k != kPlsda && k != kOpls && k != kOplsda)
        Fail(kArgument,
             std::string("the jack-knife is of regression coefficients: PLS, PLS-DA, OPLS and OPLS-DA "
                         "models have them, a ") + KindOf(k).title + " model does not",
             "jackknife");
    if (!o.plan.crossValidation())
        Fail(kArgument,
             "the jack-knife needs the models of cross-validation folds; the validation plan is \"" +
                 PlanText(o.plan) + "\" (choose one such as contiguous:10, venetian:K, random:K:SEED, loo, "
                 "groups or stratified:K:SEED)",
             "jackknife");
}

// When aboutMean is false, centre must already hold as many values as v; when it is true, centre
// is not read and the mean is built up as the folds come. The count is raised first because the
// mean's update divides by it.
void Spread::Add(const std::vector<double>& v, bool aboutMean) {
    ++count;
    if (sum.empty()) sum.assign(v.size(), 0.0);
    if (!aboutMean) {
        for (std::size_t l = 0; l < v.size(); ++l) sum[l] += (v[l] - centre[l]) * (v[l] - centre[l]);
        return;
    }
    if (mean.empty()) mean.assign(v.size(), 0.0);
    // A running update that needs no second pass over the folds. For the values 2, 4 and 9 the
    // mean goes 2, 3, 5 and the sum 0, 2, 26, which is the sum of squares about the final mean: 9
    // + 1 + 16. The product must use the mean from before the update once and the new one once.
    for (std::size_t l = 0; l < v.size(); ++l) {
        const double before = mean[l];
        mean[l] = before + (v[l] - before) / count;
        sum[l] += (v[l] - before) * (v[l] - mean[l]);
    }
}

std::vector<double> Spread::Errors() const {
    // The jack-knife factor (g - 1) / g. A sum of 26 over 3 folds gives the square root of 2 / 3 *
    // 26, about 4.16. A single fold would give zero errors, which is why AddJackknife asks for
    // two.
    const double factor = (count - 1.0) / count;
    std::vector<double> se(sum.size());
    for (std::size_t l = 0; l < sum.size(); ++l) se[l] = std::sqrt(factor * sum[l]);
    return se;
}

// Returns null when there is nothing to collect, and the fold visitor tests the pointer before
// keeping anything.
std::shared_ptr<FoldModels> NewFoldModels(const Options& o, const FoldPlan& plan, const Model& model) {
    if (o.jackknife == 0 || !o.plan.crossValidation()) return nullptr;
    auto f = std::make_shared<FoldModels>();
    f->centre = o.jackknife;
    f->components = model.p.rows;
    f->variables = model.variables;
    f->responses = model.responses;
    f->centerX = model.centerX;
    f->scaleX = model.scaleX;
    f->centerY = model.centerY;
    f->scaleY = model.scaleY;
    f->calP = model.p;
    f->held.assign(static_cast<std::size_t>(plan.folds), 0);
    // Counts each fold's held-out objects; a zero marks an empty fold, which Offer passes over and
    // AddJackknife leaves out of g.
    for (int g : plan.foldOf) ++f->held[static_cast<std::size_t>(g)];
    // Given their full length here, so that KeepFoldScaling assigns only its own fold's element
    // and never moves those of another fold.
    f->ownMean.resize(f->held.size());
    f->ownDivisor.resize(f->held.size());
    std::vector<char> extracted;
    for (double v : model.scoreVariance) extracted.push_back(v > 0.0);
    f->coefficients.resize(static_cast<std::size_t>(f->components));
    // The full model's coefficients after each count, in original units, are the centres for the
    // spread about the model. OriginalAt reads the centring and scaling flags from f, so they must
    // be set before this.
    for (int k = 1; k <= f->components; ++k)
        f->coefficients[k - 1].centre = OriginalAt(model.w, model.p, model.q, extracted, k, *f,
                                                   model.xMean, model.xStd, model.yMean, model.yStd);
    f->loadings.centre = model.p.v;
    f->weights.centre = model.w.v;
    return f;
}

// Must run before KeepFoldModel is called for the same fold with ownScaling, which reads these
// values back.
void KeepFoldScaling(FoldModels& into, int fold, const std::vector<double>& mean,
                     const std::vector<double>& divisor) {
    into.ownMean[static_cast<std::size_t>(fold)] = mean;
    into.ownDivisor[static_cast<std::size_t>(fold)] = divisor;
}

// The engine's form of a fold model. A null yMean or yDivisor means that the engine's own response
// statistics apply.
void KeepFoldModel(FoldModels& into, int fold, const lx::FittedModel& fm, bool ownScaling,
                   const std::vector<double>* yMean, const std::vector<double>* yDivisor) {
    const int A = into.components, m = fm.nXVars, k = fm.nYVars, n = fm.nObjects;
    std::vector<char> extracted(static_cast<std::size_t>(A), 0);
    for (int a = 0; a < A; ++a) {
        double tt = 0.0;
        for (int i = 0; i < n; ++i) {
            const double t = fm.tScores.data()[static_cast<std::size_t>(a) * n + i];
            tt += t * t;
        }
        // A component whose scores are all zero, or whose sum of squares is not finite, counts as
        // not extracted and adds nothing to the coefficients.
        extracted[a] = std::isfinite(tt) && tt > 0.0;
    }
    const std::size_t f = static_cast<std::size_t>(fold);
    // With own scaling the rows were scaled before the engine read them, so the way back to
    // original units goes through the stored means and divisors and not the engine's.
    const std::vector<double> xMean = ownScaling ? into.ownMean[f]
                                                 : std::vector<double>(fm.xMean.data(), fm.xMean.data() + m);
    const std::vector<double> xStd = ownScaling ? into.ownDivisor[f]
                                                : std::vector<double>(fm.xStd.data(), fm.xStd.data() + m);
    Keep(into, fold, ComponentMajor(fm.wWeights, A, m), ComponentMajor(fm.pLoadings, A, m),
         ComponentMajor(fm.qLoadings, A, k), extracted, xMean, xStd,
         yMean ? *yMean : std::vector<double>(fm.yMean.data(), fm.yMean.data() + k),
         yDivisor ? *yDivisor : std::vector<double>(fm.yStd.data(), fm.yStd.data() + k));
}

// For a fold model already in component-major matrices. scoreVariance needs an entry for each
// component; a zero or NaN variance marks the component as not extracted.
void KeepFoldModel(FoldModels& into, int fold, const Matrix& w, const Matrix& p, const Matrix& q,
                   const std::vector<double>& xMean, const std::vector<double>& xStd,
                   const std::vector<double>& yMean, const std::vector<double>& yStd,
                   const std::vector<double>& scoreVariance) {
    std::vector<char> extracted;
    for (double v : scoreVariance) extracted.push_back(v > 0.0);
    Keep(into, fold, w, p, q, extracted, xMean, xStd, yMean, yStd);
}

void AddJackknife(FoldModels& folds, const std::vector<std::string>& comps, Model& model) {
    // next reaches the number of folds only when every fold with held-out objects has been added,
    // so a gap shows here as the first fold still awaited, counted from 1.
    if (folds.next != static_cast<int>(folds.held.size()))
        Fail(kInternal, "the jack-knife lacks the values of fold " + std::to_string(folds.next + 1), "jackknife");
    int g = 0, smallest = 0, largest = 0;
    for (int h : folds.held)
        if (h > 0) {
            // The first non-empty fold sets the smallest size, since the starting zero would
            // otherwise win every comparison. Sizes 10, 10 and 9 give g = 3 and a note of 9 to 10
            // objects.
            smallest = g == 0 ? h : std::min(smallest, h);
            largest = std::max(largest, h);
            ++g;
        }
    if (g < 2) Fail(kModel, "the jack-knife needs at least two cross-validation folds", "jackknife");
    if (smallest != largest)
        model.notes.push_back(
            {"jackknife_unequal_folds", "",
             "the jack-knife's " + std::to_string(g) + " folds are of unequal size (" +
                 std::to_string(smallest) + " to " + std::to_string(largest) +
                 " objects); its (g - 1) / g factor assumes folds of one size"});
    ComponentTable("loading_uncertainty", folds.loadings, comps, model);
    ComponentTable("weight_uncertainty", folds.weights, comps, model);
    auto errors = std::make_shared<JackknifeErrors>();
    errors->centre = folds.centre;
    errors->folds = g;
    for (const Spread& s : folds.coefficients) errors->coefficientErrors.push_back(s.Errors());
    model.jackknife = std::move(errors);
}

// Needs model.jackknife from AddJackknife and a "coefficients" table already made for the same
// count k, which starts at 1.
void JackknifeCoefficients(Model& model, int k) {
    const int m = model.variables, K = model.responses, g = model.jackknife->folds;
    const Matrix& full = TableNamed(model, "coefficients").values;  // (m + 1) x K, at count k
    const std::vector<double>& se = model.jackknife->coefficientErrors[static_cast<std::size_t>(k - 1)];
    Matrix values(m, 4 * K);
    std::vector<std::string> cols;
    for (int r = 0; r < K; ++r)
        for (const char* what : {" coefficient", " se", " t", " p"}) cols.push_back(model.responseNames[r] + what);
    for (int j = 0; j < m; ++j)
        for (int r = 0; r < K; ++r) {
            // Row 0 of the coefficients table is the constant, which has no error here, hence j +
            // 1 on one side and j on the other.
            const double b = full.at(j + 1, r), e = se[static_cast<std::size_t>(j) * K + r];
            double t = 0.0, p = 0.0;
            // The degrees of freedom are one fewer than the non-empty folds: with 10 folds, a
            // coefficient of 0.6 and an error of 0.2 give t = 3 on 9.
            TestOf(b, e, g - 1, t, p);
            values.at(j, 4 * r) = b;
            values.at(j, 4 * r + 1) = e;
            values.at(j, 4 * r + 2) = t;
            values.at(j, 4 * r + 3) = p;
        }
    // The labels do not depend on k, so a call for another count replaces the values alone.
    for (Table& t : model.tables)
        if (t.name == "coefficient_uncertainty") {
            t.values = values;
            return;
        }
    model.tables.push_back({"coefficient_uncertainty", "variable", model.variableNames, cols, values});
}

// K is the number of orthogonal components, and the predictive one makes A = K + 1. The
// coefficient errors already on the model are left alone. model.p and model.w must have these A
// components in the order used below, because they serve as centres and as the reference for
// signs.
void OplsJackknife(const Options& o, const Data& d, int K, Model& model) {
    if (!model.jackknife) return;
    const FoldPlan plan = PlanFolds(o, d);
    const int n = d.x.rows, m = d.x.cols, A = K + 1;
    const bool own = o.scaleX && OwnScaling(o.xScaling);
    const bool aboutMean = model.jackknife->centre == kJackknifeMean;
    Spread loadings, weights;
    loadings.centre = model.p.v;
    weights.centre = model.w.v;
    // The fold refits come after the validation: the progress is asked between them (at the
    // validation's end, which they do not move) so that a cancel is honoured here too.
    const Progress progress{o.progress, o.progressUser, kStageValidation};
    for (int fold = 0; fold < plan.folds; ++fold) {
        progress.Report(1.0);
        std::vector<int> trainRows;
        for (int i = 0; i < n; ++i)
            if (plan.foldOf[i] != fold) trainRows.push_back(i);
        // Adding this fold would raise the spread's count, and so its factor, for a refit on all
        // the rows.
        if (static_cast<int>(trainRows.size()) == n) continue;  // an empty fold
        const int nTrain = static_cast<int>(trainRows.size());
        Matrix x = RowsOf(d.x, trainRows);
        // A copy for each fold keeps what is fitted to one fold's training rows out of the options
        // and out of the next fold.
        std::vector<Step> steps = o.steps;
        FitAndApply(steps, x, trainRows.data(), nullptr, nullptr);
        std::vector<double> mean(static_cast<std::size_t>(m)), sd(mean.size());
        if (own) {
            ColumnScales(x, o.xScaling, mean, sd);
            ScaleColumns(x, o.centerX, mean, sd);
        } else {
            lx::Autoscale(x.v.data(), nTrain, m, o.centerX, o.scaleX, mean.data(), sd.data());
        }
        std::vector<double> y(static_cast<std::size_t>(nTrain));
        // The response as the fit reads it (transformed); its scaling, a constant factor for
        // one response, leaves the OPLS weights and loadings as they are.
        for (int r = 0; r < nTrain; ++r) y[r] = TransformResponse(o.yTransform, d.y.at(trainRows[r], 0));
        double yMean = 0.0, ySd = 1.0;
        lx::Autoscale(y.data(), nTrain, 1, o.centerY, o.scaleY, &yMean, &ySd);
        std::vector<OplsComponent> orth, predictive;
        try {
            OplsDecompose(x, y, K, orth, predictive);
        } catch (const Failure& f) {
            // Only a model failure is reworded to name the fold; other failures go on unchanged.
            if (f.code != kModel) throw;
            Fail(kModel,
                 "the jack-knife: the training rows of validation fold " + std::to_string(fold + 1) +
                     " support fewer than " + std::to_string(K) +
                     " orthogonal components; ask for fewer",
                 "components");
        }
        Matrix w(A, m), p(A, m);
        for (int a = 0; a < A; ++a) {
            // Rows 0 to K - 1 are the orthogonal components and row K the last predictive one,
            // matching the labels O1, O2 and so on, then P1. With K = 2, P1 is row 2.
            const OplsComponent& c = a < K ? orth[a] : predictive.back();
            for (int j = 0; j < m; ++j) {
                w.at(a, j) = c.w[j];
                p.at(a, j) = c.p[j];
            }
        }
        // The loop runs in plan order on one thread, so the values go straight into the sums with
        // no lock or waiting.
        loadings.Add(Turned(p, p, model.p), aboutMean);
        weights.Add(Turned(w, p, model.p), aboutMean);
    }
    std::vector<std::string> comps;
    for (int a = 0; a < K; ++a) comps.push_back("O" + std::to_string(a + 1));
    comps.push_back("P1");
    // Replaces the tables of these names if AddJackknife has already written them, labels
    // included, or adds them if not.
    ComponentTable("loading_uncertainty", loadings, comps, model);
    ComponentTable("weight_uncertainty", weights, comps, model);
}

}  // namespace lxa
