/*
 * Turns the moments of accumulated rows into a complete PCA or PLS model without seeing a row.
 * FitFromMoments drives it: options and component count are checked first, then ColumnsOf derives
 * the scaling and Scaled the cross-products, from which the components are extracted. Residual
 * sums, error figures, limits and tables all follow by subtracting what each component took from
 * those cross-products. The moments form one joint matrix with the X columns first and the
 * responses after them, so response l sits at index m + l. With fold accumulators, validation
 * figures are added before the tables that read them.
 */
#include "analysis/chunked/chunked_fit.h"

#include "analysis/chunked/chunked_cv.h"

#include <Eigen/Dense>
#include <climits>
#include <cmath>
#include <limits>

#include "analysis/column_scaling.h"
#include "analysis/figures.h"
#include "analysis/fit_steps.h"
#include "analysis/kinds.h"
#include "analysis/limits.h"
#include "analysis/solvers/fit_projection.h"
#include "analysis/solvers/kernel_pls.h"
#include "analysis/solvers/pca_solvers.h"

namespace lxa {
namespace chunked {

using std::size_t;

namespace {

// Relative rounding unit of double, used to tell a real component from rounding noise in
// PcaFromCrossProduct.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// What the options ask that a fit from statistics cannot give: refused with the reason.
void CheckOptions(const Options& o, int yCols) {
    if (o.kind != kPca && o.kind != kPls1 && o.kind != kPls2)
        Fail(kArgument, std::string("a fit from accumulated statistics makes PCA, PLS1 or PLS2 models, not ") +
                            KindOf(o.kind).title, "kind");
    if (!o.steps.empty())
        Fail(kArgument, "a fit from accumulated statistics takes no preprocessing steps (the model "
                        "would not apply them to new rows); preprocess the blocks and fit without steps",
             "preprocessing");
    // Auto scaling passes because a deviation can be had again from the moments of a subset, while
    // a range needs that subset's own extremes. The response scaling counts for PLS alone, since a
    // PCA never reads the responses.
    if (o.plan.crossValidation()) {
        const bool ownX = o.scaleX && OwnScaling(o.xScaling);
        const bool ownY = o.kind != kPca && o.scaleY && OwnScaling(o.yScaling);
        if (ownX || ownY)
            Fail(kArgument, std::string("cross-validation of accumulated statistics takes auto scaling or none: ") +
                                ColumnScalingName(ownX ? o.xScaling : o.yScaling) + " scaling of " +
                                (ownX ? "X" : "the responses") + " is refitted on each fold's training rows, "
                                "which the folds' cross-products do not give", ownX ? "scale_x" : "scale_y");
    }
    if (o.missing != 0)
        Fail(kArgument, "a fit from accumulated statistics refuses missing values: the blocks must "
                        "be complete", "missing");
    // The method is settled by the kind alone, so anything but auto or that one method is refused
    // rather than silently replaced. The response checks below are likewise skipped for PCA, which
    // may run on an accumulator that also holds responses.
    const bool pls = o.kind != kPca;
    if (o.method != solvers::kAuto && o.method != (pls ? solvers::kKernel : solvers::kGram))
        Fail(kArgument, std::string("a fit from accumulated statistics runs ") +
                            (pls ? "\"kernel\" for PLS" : "\"gram\" for PCA") + " (or \"auto\"), not \"" +
                            solvers::MethodName(o.method) + "\"", "method");
    if (pls && o.yTransform.on())
        Fail(kArgument, "a fit from accumulated statistics takes no response transform (the "
                        "statistics are of the responses as accumulated); transform the blocks' "
                        "responses and fit without one", "transform");
    if (pls && yCols < 1) Fail(kArgument, "a PLS model needs responses: the accumulator has none", "y");
    if (o.kind == kPls1 && yCols != 1)
        Fail(kArgument, "PLS1 takes exactly one response column; the accumulator has " +
                            std::to_string(yCols) + " (use PLS2 for several)", "y");
}

}  // namespace

Columns ColumnsOf(const Moments& mo, int from, int count, bool scale, int scaling, double n) {
    Columns c;
    const size_t d = static_cast<size_t>(mo.width);
    for (int j = from; j < from + count; ++j) {
        const size_t jj = static_cast<size_t>(j);
        // Equal extremes give exactly 0, where the root of an accumulated sum could leave a tiny
        // rounding residue that would later be divided by. Otherwise it is the sample deviation: a
        // centred sum of squares of 36 over 10 rows gives sqrt(36 / 9) = 2.
        const double sd = mo.low[jj] == mo.high[jj] ? 0.0 : std::sqrt(mo.m2[jj * d + jj] / (n - 1.0));
        // Auto scaling keeps the deviation itself. For a deviation of 4, a minimum of 2, a maximum
        // of 10 and a mean of 5, Pareto divides by 2, range by 8 and level by 5.
        double div = sd;
        if (scaling == kScalePareto) div = std::sqrt(sd);
        else if (scaling == kScaleRange) div = mo.high[jj] - mo.low[jj];
        else if (scaling == kScaleLevel) div = mo.mean[jj];
        // An overflowed or undefined divisor is treated like that of a constant column, so the
        // factor below becomes 1.
        if (!std::isfinite(div)) div = 0.0;
        c.mean.push_back(mo.mean[jj]);
        c.sd.push_back(sd);
        c.divisor.push_back(div);
        // The divisor keeps its 0 for the model to record, while the factor is what the arithmetic
        // uses and is never 0. A constant column is thus left unscaled instead of being divided by
        // zero.
        c.factor.push_back(scale && div != 0.0 ? div : 1.0);
    }
    return c;
}

std::vector<double> Scaled(const Moments& mo, int r0, int rc, const Columns& rows, bool rowsCentred,
                           int c0, int cc, const Columns& cols, bool colsCentred, double n) {
    const size_t d = static_cast<size_t>(mo.width);
    std::vector<double> out(static_cast<size_t>(rc) * static_cast<size_t>(cc));
    for (int i = 0; i < rc; ++i)
        for (int j = 0; j < cc; ++j) {
            double v = mo.m2[static_cast<size_t>(r0 + i) * d + static_cast<size_t>(c0 + j)];
            // The stored sums are about the means, and centring one side is enough to make the
            // mean term vanish. Only with both sides uncentred must it be put back: for x = (1, 3)
            // and y = (2, 6) the centred sum is 4, and 4 + 2 * 2 * 4 = 20 = 1 * 2 + 3 * 6.
            if (!rowsCentred && !colsCentred) v += n * mo.mean[static_cast<size_t>(r0 + i)] * mo.mean[static_cast<size_t>(c0 + j)];
            // Dividing by one factor after the other avoids forming their product, which could
            // overflow or underflow on its own.
            out[static_cast<size_t>(i) * static_cast<size_t>(cc) + static_cast<size_t>(j)] = v / rows.factor[static_cast<size_t>(i)] / cols.factor[static_cast<size_t>(j)];
        }
    return out;
}

namespace {

// The residual covariance (G - sum_a tt_a p_a p_aᵀ) / (n - 1) of the components extracted:
// E = X - T Pᵀ gives EᵀE = G - P diag(tt) Pᵀ for PCA and PLS scores alike (XᵀT = P diag(tt)).
Matrix ResidualCovariance(const std::vector<double>& g, int m, const Matrix& p, const std::vector<double>& tt,
                          int extracted, double n) {
    Matrix c(m, m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            double v = g[static_cast<size_t>(i) * static_cast<size_t>(m) + static_cast<size_t>(j)];
            // Each row of p is a component, so this removes the outer product of that row,
            // weighted by its score sum of squares. Only extracted components are taken off; the
            // rest explain nothing.
            for (int a = 0; a < extracted; ++a) v -= tt[static_cast<size_t>(a)] * p.at(a, i) * p.at(a, j);
            c.at(i, j) = v / (n - 1.0);
        }
    return c;
}

// The diagonal of a cross-product holds each column's sum of squares, so its trace is the total
// that the residual sums start from.
double Trace(const std::vector<double>& g, int m) {
    double s = 0.0;
    for (int j = 0; j < m; ++j) s += g[static_cast<size_t>(j) * static_cast<size_t>(m) + static_cast<size_t>(j)];
    return s;
}

// Per response, the figures of the in-memory fit's error tables from sums over the rows
// (original units): RMSE = sqrt(PRESS / n), R2 = 1 - PRESS / SS about the mean, bias = sum
// of errors / n, SEP = sqrt((PRESS - n bias^2) / (n - 1)), RPD = sqrt(SS / (n - 1)) / SEP.
// [component * k + response].
void PerResponseFigures(Model& model, const std::string& rmse, const std::string& r2, int A, int k, double n,
                        const std::vector<double>& total, const std::vector<std::vector<double>>& press,
                        const std::vector<std::vector<double>>* errorSum) {
    std::vector<double>& e = model.figures[rmse];
    std::vector<double>& q = model.figures[r2];
    // Every table starts as NaN, and q and the optional tables copy this one to get the same size.
    e.assign(static_cast<size_t>(A) * static_cast<size_t>(k), kNaN);
    q = e;
    // A null errorSum marks the calibration call, which wants RMSE and R2 only; the other three
    // figures are then not even created. The pointers and references taken here must stay valid
    // while further keys are inserted into figures.
    std::vector<double>* bias = errorSum ? &model.figures["bias"] : nullptr;
    std::vector<double>* sep = errorSum ? &model.figures["sep"] : nullptr;
    std::vector<double>* rpd = errorSum ? &model.figures["rpd"] : nullptr;
    if (errorSum) *bias = *sep = *rpd = e;
    for (int a = 0; a < A; ++a)
        for (int l = 0; l < k; ++l) {
            const size_t at = static_cast<size_t>(a) * static_cast<size_t>(k) + static_cast<size_t>(l);
            const double ss = press[static_cast<size_t>(a)][static_cast<size_t>(l)];
            e[at] = std::sqrt(ss / n);
            q[at] = 1.0 - ss / total[static_cast<size_t>(l)];
            if (!errorSum) continue;
            const double b = (*errorSum)[static_cast<size_t>(a)][static_cast<size_t>(l)] / n;
            // Rounding can push the difference just below zero when the errors are nearly all
            // bias, and the clamp keeps the root real. Errors of 1 and 3 over two rows give PRESS
            // 10 and bias 2, hence a SEP of sqrt((10 - 2 * 4) / 1) = 1.41.
            const double spread = std::sqrt(std::max(ss - n * b * b, 0.0) / (n - 1.0));
            (*bias)[at] = b;
            (*sep)[at] = spread;
            (*rpd)[at] = std::sqrt(total[static_cast<size_t>(l)] / (n - 1.0)) / spread;
        }
}

// The in-memory fit's "errors" table: per response RMSEC, R2, RMSECV, Q2, bias, SEP, RPD.
void ErrorTable(Model& model, const std::vector<std::string>& comps, int A, int k, bool validated) {
    Matrix perComponent(A, 7 * k);
    std::vector<std::string> cols;
    for (int l = 0; l < k; ++l)
        for (const char* figure : {"RMSEC", "R2", "RMSECV", "Q2", "bias", "SEP", "RPD"})
            cols.push_back(model.responseNames[static_cast<size_t>(l)] + " " + figure);
    // The order must match the headings above, as both are addressed by c. Column 7 * l + c puts
    // the Q2 of the second response at 7 * 1 + 3 = 10. Without validation the last five keys are
    // not looked up, because an absent key would yield an empty vector to index; NaN is written
    // instead.
    const char* names[] = {"rmsec", "r2", "rmsev", "q2", "bias", "sep", "rpd"};
    for (int a = 0; a < A; ++a)
        for (int l = 0; l < k; ++l)
            for (int c = 0; c < 7; ++c)
                perComponent.at(a, 7 * l + c) =
                    c < 2 || validated ? model.figures[names[c]][static_cast<size_t>(a) * static_cast<size_t>(k) + static_cast<size_t>(l)]
                                       : kNaN;
    model.tables.push_back({"errors", "component", comps, cols, perComponent});
}

// The validation figures of the folds: X (and Y) validation variance, per response the
// validation errors; the Y variance weighs each response by 1 / s^2 (its calibration scale)
// when there are several, as the in-memory fit's does.
void AddValidation(const Options& o, int A, const Moments& mo, int m, int k, const std::vector<Accumulator>& perFold,
                   Model& model) {
    const Progress progress{o.progress, o.progressUser, kStageValidation};
    const FoldFigures f = ValidateByFolds(o, A, mo, m, k, perFold, progress);
    model.validationKind = 2;
    AddVariance(model, "x_val", f.xSs, f.xTotal);
    // A PCA fit passes k = 0 and has only the X validation variance.
    if (k == 0) return;
    const size_t d = static_cast<size_t>(mo.width);
    std::vector<double> total(static_cast<size_t>(k)), weight(static_cast<size_t>(k), 1.0);
    for (int l = 0; l < k; ++l) {
        const size_t j = static_cast<size_t>(m + l);
        // The diagonal is about the mean of all rows and in original units, which makes it the
        // denominator for Q2 whether or not the responses were centred in the fit.
        total[static_cast<size_t>(l)] = mo.m2[j * d + j];
        // With one response the weight would cancel between residual and total, so it stays 1. A
        // zero deviation keeps weight 1 as well, which avoids dividing by it. Deviations of 2 and
        // 10 give weights of 0.25 and 0.01.
        if (k > 1 && model.scaleY && model.yStd[static_cast<size_t>(l)] != 0.0)
            weight[static_cast<size_t>(l)] = 1.0 / (model.yStd[static_cast<size_t>(l)] * model.yStd[static_cast<size_t>(l)]);
    }
    PerResponseFigures(model, "rmsev", "q2", A, k, static_cast<double>(mo.count), total, f.press, &f.errorSum);
    double all = 0.0;
    // The total and the residual sums below must carry the same weights, or their ratio would not
    // be an explained share.
    for (int l = 0; l < k; ++l) all += weight[static_cast<size_t>(l)] * total[static_cast<size_t>(l)];
    std::vector<double> ss;
    for (int a = 0; a < A; ++a) {
        double sum = 0.0;
        for (int l = 0; l < k; ++l) sum += weight[static_cast<size_t>(l)] * f.press[static_cast<size_t>(a)][static_cast<size_t>(l)];
        ss.push_back(sum);
    }
    AddVariance(model, "y_val", ss, all);
}

}  // namespace

int PcaFromCrossProduct(const std::vector<double>& g, int m, long long n, int A, Matrix& p,
                        std::vector<double>& tt, Model& model) {
    // Eigen reads the buffer column by column although it was filled row by row. That is harmless
    // for a symmetric matrix, and the solver reads one triangle only, so last-bit differences
    // between the two halves do not matter.
    Eigen::Map<const Eigen::MatrixXd> gm(g.data(), m, m);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(gm);
    if (es.info() != Eigen::Success) Fail(kInternal, "the eigensolver did not converge on the cross-product");
    // Eigen returns eigenvalues in increasing order. Values and vectors are both reversed so that
    // index 0 is the largest component and the two stay paired.
    const Eigen::VectorXd lambda = es.eigenvalues().reverse();
    const Eigen::MatrixXd v = es.eigenvectors().rowwise().reverse();
    const double top = std::sqrt(std::max(lambda[0], 0.0));
    // The test is made on singular values, the roots of the eigenvalues, relative to the largest.
    // With 1000 rows, 50 variables and a top singular value of 200, the floor is about 200 * 1000
    // * 2.2e-16 = 4.4e-11. An all-zero matrix has a floor of 0 and, the comparison being strict,
    // yields no component.
    const double floor = top * static_cast<double>(std::max<long long>(n, m)) * kEps;
    // The loop indexes lambda up to A - 1, so A must not exceed m; FitFromMoments ensures this
    // with its limit on the components.
    int extracted = 0;
    while (extracted < A && std::sqrt(std::max(lambda[extracted], 0.0)) > floor) ++extracted;
    p = Matrix(A, m);
    tt.assign(static_cast<size_t>(A), 0.0);
    std::vector<double> all(lambda.data(), lambda.data() + m);
    for (int a = 0; a < extracted; ++a) {
        // An eigenvector's sign is arbitrary, so it is fixed by the entry of largest magnitude,
        // the first one on a tie. The vector (0.6, -0.8) has its largest entry at index 1 and is
        // stored as (-0.6, 0.8).
        int big = 0;
        for (int j = 1; j < m; ++j)
            if (std::fabs(v(j, a)) > std::fabs(v(big, a))) big = j;
        const double s = v(big, a) < 0.0 ? -1.0 : 1.0;
        for (int j = 0; j < m; ++j) p.at(a, j) = s * v(j, a);
        tt[static_cast<size_t>(a)] = lambda[a];
        const double bound = solvers::GramErrorBound(all.data(), m, a);
        // Written as a negated comparison so that a NaN bound also produces the note.
        if (!(bound <= solvers::kGramBound))
            model.notes.push_back({"cross_product_accuracy", "PC" + std::to_string(a + 1),
                                   "component " + std::to_string(a + 1) + " lies close to a neighbour's "
                                   "eigenvalue: from the cross-product it is resolved to about " +
                                   std::to_string(bound) + " relative (an in-memory fit by \"svd\" resolves it further)"});
    }
    return extracted;
}

void FitFromMoments(const Options& o, const Moments& mo, int cols, int yCols,
                    const std::vector<std::string>& variableNames,
                    const std::vector<std::string>& responseNames, const FoldInput& folds,
                    Model& model) {
    // Refusals that depend on options, counts or overflow come before the model is first written
    // to.
    CheckOptions(o, yCols);
    // A null pointer and an empty vector both mean a fit without validation.
    const bool cv = folds.perFold != nullptr && !folds.perFold->empty();
    const Progress progress{o.progress, o.progressUser, kStageCalibration};
    progress.Report(0.0);
    const bool pls = o.kind != kPca;
    // For PCA k is 0 even when the accumulator holds responses, which empties every response loop
    // and range below.
    const int m = cols, k = pls ? yCols : 0;
    const long long count = mo.count;
    // The model stores its object count as an int, so a larger count must be refused before the
    // cast further down.
    if (count > INT_MAX) Fail(kModel, "a model takes at most 2147483647 objects (the accumulator holds " + std::to_string(count) + ")", "accumulator");
    const double n = static_cast<double>(count);
    // Under a plan the smallest training set decides, as for an in-memory fit.
    const long long training = cv ? folds.training : count;
    if (cv && training < 2)
        Fail(kModel, "validation plan \"" + PlanText(o.plan) + "\" leaves fewer than two rows in a training fold", "plan");
    // Centring costs one degree of freedom. With 20 variables and a smallest training set of 8
    // rows, a centred fit supports min(20, 7) = 7 components, and an uncentred one 8.
    const long long most = std::min<long long>(m, o.centerX ? training - 1 : training);
    const int supported = most > 0 ? static_cast<int>(most) : 0;
    const std::string objects = std::to_string(count) + " objects" +
                                (cv ? " (" + std::to_string(training) + " in the smallest training set)" : "");
    if (supported < 1) Fail(kModel, "too few objects for a model: " + objects, "components");
    // Zero components means automatic: as many as the data support, up to the cap. An explicit
    // number is not reduced but refused when it is too large.
    const int A = o.components == 0 ? std::min(o.componentCap, supported) : o.components;
    if (A > supported)
        Fail(kModel, std::to_string(A) + " components asked; " +
                         (cv ? objects + " and " + std::to_string(m) + " X variables support at most " +
                                   std::to_string(supported)
                             : "the data support at most " + std::to_string(supported) + " (min(variables, objects" +
                                   (o.centerX ? " - 1" : "") + "))"),
             "components");
    // One infinite or NaN sum would spread through the eigensolver or the PLS recursion into every
    // result, so all of them are checked first.
    for (double v : mo.m2)
        if (!std::isfinite(v)) Fail(kData, "the values are too large for the arithmetic (the sums of squares overflow)", "x");

    const bool own = o.scaleX && OwnScaling(o.xScaling);
    const Columns xc = ColumnsOf(mo, 0, m, o.scaleX, o.scaleX ? o.xScaling : kScaleNone, n);
    const bool ownY = pls && o.scaleY && OwnScaling(o.yScaling);
    // The responses start at column cols of the joint moments. For PCA the count is 0 and yc stays
    // empty.
    const Columns yc = ColumnsOf(mo, cols, k, o.scaleY, o.scaleY ? o.yScaling : kScaleNone, n);
    const std::vector<double> g = Scaled(mo, 0, m, xc, o.centerX, 0, m, xc, o.centerX, n);

    // There are no rows to describe, so an empty Data is passed and the sizes, names, means and
    // deviations are filled in from the moments.
    DescribeFit(o, Data{}, {}, A, model);
    model.variables = m;
    model.variableNames = variableNames;
    model.responseNames = pls ? responseNames : std::vector<std::string>{};
    model.objects = static_cast<int>(count);
    model.responses = k;
    model.xMean = xc.mean;
    // For scalings other than those of OwnScaling the plain deviation is recorded, even when the
    // fit does not scale at all.
    model.xStd = own ? xc.divisor : xc.sd;
    if (pls) {
        model.yMean = yc.mean;
        model.yStd = ownY ? yc.divisor : yc.sd;
    }
    model.method = pls ? "kernel" : "gram";

    std::vector<double> tt;
    int extracted = 0;
    std::vector<double> ySs;
    double yTotal = 0.0;
    if (!pls) {
        extracted = PcaFromCrossProduct(g, m, count, A, model.p, tt, model);
    } else {
        // Unlike g and yy, this cross-product is handed over as mutable, and it is not read again
        // after the solver has run.
        std::vector<double> c = Scaled(mo, 0, m, xc, o.centerX, cols, k, yc, o.centerY, n);
        const std::vector<double> yy = Scaled(mo, cols, k, yc, o.centerY, cols, k, yc, o.centerY, n);
        model.p = Matrix(A, m);
        model.w = Matrix(A, m);
        model.q = Matrix(A, k);
        std::vector<double> r(static_cast<size_t>(A) * static_cast<size_t>(m), 0.0);
        tt.assign(static_cast<size_t>(A), 0.0);
        extracted = solvers::KernelPlsComponents(g.data(), c.data(), yy.data(), m, k, A, model.p.v.data(),
                                                 model.w.v.data(), model.q.v.data(), r.data(), tt.data(),
                                                 Progress{});
        for (int l = 0; l < k; ++l) yTotal += yy[static_cast<size_t>(l) * static_cast<size_t>(k) + static_cast<size_t>(l)];
        // Each component lowers the Y residual by tt_a times the squared length of its Y loading.
        // The figures are in scaled units, as is yTotal, so their ratio is consistent.
        double left = yTotal;
        for (int a = 0; a < A; ++a) {
            for (int l = 0; l < k; ++l) left -= tt[static_cast<size_t>(a)] * model.q.at(a, l) * model.q.at(a, l);
            ySs.push_back(left);
        }
    }

    // X residual sums after each component: the trace less what each component took.
    const double xTotal = Trace(g, m);
    std::vector<double> xSs;
    double left = xTotal;
    for (int a = 0; a < A; ++a) {
        // The squared length of the loading is 1 for PCA but generally not for PLS, so it has to
        // be computed. With a trace of 10, tt = 6 and a unit loading, 4 is left. A PCA component
        // beyond the rank has tt = 0 and leaves the curve flat.
        double pp = 0.0;
        for (int j = 0; j < m; ++j) pp += model.p.at(a, j) * model.p.at(a, j);
        left -= tt[static_cast<size_t>(a)] * pp;
        xSs.push_back(left);
    }
    AddVariance(model, "x", xSs, xTotal);
    if (pls) {
        AddVariance(model, "y", ySs, yTotal);
        // Calibration errors per response: the residual sum yy_ll - sum_a tt_a q_al^2 (the
        // scores are orthogonal) on the original scale.
        const std::vector<double> yy = Scaled(mo, cols, k, yc, o.centerY, cols, k, yc, o.centerY, n);
        const size_t d = static_cast<size_t>(mo.width);
        std::vector<double> total(static_cast<size_t>(k));
        std::vector<std::vector<double>> press(static_cast<size_t>(A), std::vector<double>(static_cast<size_t>(k)));
        for (int l = 0; l < k; ++l) {
            const size_t ll = static_cast<size_t>(l);
            total[ll] = mo.m2[(static_cast<size_t>(m) + ll) * d + static_cast<size_t>(m) + ll];
            const double f = yc.factor[ll];
            double res = yy[ll * static_cast<size_t>(k) + ll];
            for (int a = 0; a < A; ++a) {
                res -= tt[static_cast<size_t>(a)] * model.q.at(a, l) * model.q.at(a, l);
                // The residual is in scaled units; multiplying by the squared factor returns it to
                // the units of total. A residual of 0.5 with a factor of 4 becomes 8.
                press[static_cast<size_t>(a)][ll] = res * f * f;
            }
        }
        PerResponseFigures(model, "rmsec", "r2", A, k, n, total, press, nullptr);
    }
    progress.Report(cv ? 0.5 : 1.0);
    // Has to run before the tables are built, since they read the validation figures from the
    // model.
    if (cv) AddValidation(o, A, mo, m, k, *folds.perFold, model);

    model.scoreVariance.assign(static_cast<size_t>(A), 0.0);
    for (int a = 0; a < extracted; ++a) {
        const double var = tt[static_cast<size_t>(a)] / (n - 1.0);
        // Zero also marks a component as unusable: the PLS coefficients below leave out those
        // without positive variance.
        model.scoreVariance[static_cast<size_t>(a)] = std::isfinite(var) && var > 0.0 ? var : 0.0;
    }
    model.diagnostics = true;
    // The limits count the components really extracted, which can be fewer than the A rows kept in
    // the model.
    model.t2Limit = T2Limit(extracted, model.objects);
    model.qLimit = QLimitOfCovariance(ResidualCovariance(g, m, model.p, tt, extracted, n), 1);
    model.qKnown = true;
    model.inUse = A;

    const std::vector<std::string> comps = ComponentNames(KindOf(o.kind).componentPrefix, A);
    model.tables.push_back({"loadings", "variable", variableNames, comps, Transposed(model.p)});
    // A figure that was not computed reads as NaN, which fills the validation columns when there
    // were no folds. The index suits figures with one value per component, not the per-response
    // ones.
    const auto figure = [&](const char* name, int a) {
        auto it = model.figures.find(name);
        return it == model.figures.end() ? kNaN : it->second[static_cast<size_t>(a)];
    };
    if (!pls) {
        std::vector<double>& eigenvalue = model.figures["eigenvalue"];
        eigenvalue.assign(static_cast<size_t>(A), 0.0);
        for (int a = 0; a < A; ++a) eigenvalue[static_cast<size_t>(a)] = tt[static_cast<size_t>(a)] / (n - 1.0);
        Matrix variance(A, 5);
        const char* names[] = {"eigenvalue", "x_explained", "x_cumulative", "x_val_explained", "x_val_cumulative"};
        for (int a = 0; a < A; ++a)
            for (int col = 0; col < 5; ++col) variance.at(a, col) = figure(names[col], a);
        model.tables.push_back({"explained_variance", "component", comps,
                                {"eigenvalue", "X explained %", "X cumulative %", "X validation explained %",
                                 "X validation cumulative %"},
                                variance});
        // PCA ends here; everything below needs weights and Y loadings.
        return;
    }
    model.tables.push_back({"weights", "variable", variableNames, comps, Transposed(model.w)});
    model.tables.push_back({"y_loadings", "response", responseNames, comps, Transposed(model.q)});
    // A component without score variance would bring a degenerate direction into the coefficients,
    // so only the others are passed on.
    std::vector<int> used;
    for (int a = 0; a < A; ++a)
        if (model.scoreVariance[static_cast<size_t>(a)] > 0.0) used.push_back(a);
    model.coefficientsScaled = Coefficients(model.w, model.p, model.q, used);
    // Coefficients in original units need an intercept, so their table has one row more than the
    // scaled one, and it comes first.
    std::vector<std::string> withIntercept{"(intercept)"};
    withIntercept.insert(withIntercept.end(), variableNames.begin(), variableNames.end());
    model.tables.push_back({"coefficients_scaled", "variable", variableNames, responseNames, model.coefficientsScaled});
    model.tables.push_back({"coefficients", "variable", withIntercept, responseNames,
                            OriginalCoefficients(model.coefficientsScaled, model.centerX, model.scaleX, model.centerY,
                                                 model.scaleY, model.xMean, model.xStd, model.yMean, model.yStd)});
    Matrix variance(A, 8);
    // The keys must keep the order of the column headings given with the table.
    const char* names[] = {"x_explained", "x_cumulative", "x_val_explained", "x_val_cumulative",
                           "y_explained", "y_cumulative", "y_val_explained", "y_val_cumulative"};
    for (int a = 0; a < A; ++a)
        for (int col = 0; col < 8; ++col) variance.at(a, col) = figure(names[col], a);
    model.tables.push_back({"explained_variance", "component", comps,
                            {"X explained %", "X cumulative %", "X validation explained %", "X validation cumulative %",
                             "Y explained %", "Y cumulative %", "Y validation explained %", "Y validation cumulative %"},
                            variance});
    ErrorTable(model, comps, A, k, cv);
}

}  // namespace chunked
}  // namespace lxa
