// PLS1 and PLS2: the shared calibration and validation, then the response figures (calibration
// and validation errors per response, Y variance), the regression coefficients, VIP, the
// prediction tables and the count recommended by the validation squared error.
#include <cmath>

#include "analysis/contributions.h"
#include "analysis/failure.h"
#include "analysis/figures.h"
#include "analysis/fit_steps.h"
#include "analysis/jackknife.h"
#include "analysis/job_sums.h"
#include "analysis/kinds.h"
#include "numeric/thread_team.h"

namespace lxa {
namespace {

// Calibration predictions after each component (original units), the Y variance figures and
// the calibration errors (what Errors gives for these predictions), in two passes over the
// predictions. Each prediction is the running sum over b <= a of t_b q_b on the model's scale,
// entry by entry (rows side by side on the team's threads), then taken back to original
// units. Each component's sums (its residual sum of squares on the model's scale, one running
// total over the responses in storage order; its errors, one running total per response over
// the rows in ascending order) run on one thread, the components side by side on the team's
// threads: the bits do not depend on the thread count.
std::vector<Matrix> FittedResponses(Model& model, const Calibration& c, ResponseErrors& errors) {
    const int n = c.y.rows, k = c.y.cols, A = model.components;
    const std::size_t rn = static_cast<std::size_t>(n), rk = static_cast<std::size_t>(k),
                      ra = static_cast<std::size_t>(A);
    std::vector<Matrix> fitted;
    fitted.reserve(ra);
    for (int a = 0; a < A; ++a) fitted.emplace_back(n, k);
    std::vector<double*> out(ra);
    for (std::size_t a = 0; a < ra; ++a) out[a] = fitted[a].v.data();
    double* const* const to = out.data();
    const double* const y = c.y.v.data();
    const double* const t = c.t.v.data();
    const double* const q = model.q.v.data();
    const Model* const mp = &model;
    const double work = static_cast<double>(rn) * static_cast<double>(rk) * static_cast<double>(A + 1);
    lx::ForChunks(rn, lx::ChunkFor(rn, 1, 256, work), work, [=](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i)
            for (std::size_t kk = 0; kk < rk; ++kk) {
                double sum = 0.0;
                for (std::size_t a = 0; a < ra; ++a) {
                    sum += t[a * rn + i] * q[a * rk + kk];
                    to[a][i * rk + kk] = sum;
                }
            }
    });
    // The measured values' counts (a missing value, NaN, leaves its object out of that
    // response's figures), means and sums of squares about the mean.
    std::vector<int> count(rk, 0);
    std::vector<double> mean(rk, 0.0), total(rk, 0.0);
    for (std::size_t i = 0; i < rn; ++i)
        for (std::size_t kk = 0; kk < rk; ++kk)
            if (y[i * rk + kk] == y[i * rk + kk]) {
                ++count[kk];
                mean[kk] += y[i * rk + kk];
            }
    for (std::size_t kk = 0; kk < rk; ++kk) mean[kk] = mean[kk] / count[kk];
    for (std::size_t i = 0; i < rn; ++i)
        for (std::size_t kk = 0; kk < rk; ++kk) {
            const double v = y[i * rk + kk];
            if (v == v) total[kk] += (v - mean[kk]) * (v - mean[kk]);
        }
    errors = ResponseErrors();
    errors.total = total;
    const std::vector<double> row(rk, 0.0);
    for (auto* table : {&errors.rmse, &errors.r2, &errors.bias, &errors.sep, &errors.rpd, &errors.press})
        table->assign(ra, row);
    // Per component: its residual sum of squares on the model's scale (the last entry: the
    // scaled responses' total), then per response the squared errors, the errors and the
    // spread about the bias.
    std::vector<double> ss(ra + 1, 0.0);
    const JobSums sums(ra, 3 * rk);
    double* const ssAt = ss.data();
    const JobSums* const js = &sums;
    const int* const present = count.data();
    const double* const tot = total.data();
    ResponseErrors* const e = &errors;
    lx::ForChunks(ra + 1, 1, work, [=](std::size_t first, std::size_t last) {
        for (std::size_t a = first; a < last; ++a) {
            double sum = 0.0;
            if (a == ra) {
                for (std::size_t i = 0; i < rn; ++i)
                    for (std::size_t kk = 0; kk < rk; ++kk) {
                        const double v = OnModelScale(*mp, static_cast<int>(kk), y[i * rk + kk]);
                        if (v == v) sum += v * v;
                    }
                ssAt[a] = sum;
                continue;
            }
            double* f = to[a];
            double* press = (*js)[a];
            double* errorSum = press + rk;
            double* spread = errorSum + rk;
            for (std::size_t i = 0; i < rn; ++i)
                for (std::size_t kk = 0; kk < rk; ++kk) {
                    const std::size_t at = i * rk + kk;
                    const double v = OnModelScale(*mp, static_cast<int>(kk), y[at]);
                    if (v == v) sum += (v - f[at]) * (v - f[at]);
                    f[at] = InOriginalUnits(*mp, static_cast<int>(kk), f[at]);
                    if (y[at] != y[at]) continue;
                    const double d = y[at] - f[at];
                    press[kk] += d * d;
                    errorSum[kk] += f[at] - y[at];
                }
            ssAt[a] = sum;
            for (std::size_t kk = 0; kk < rk; ++kk) errorSum[kk] = errorSum[kk] / present[kk];  // the bias
            for (std::size_t i = 0; i < rn; ++i)
                for (std::size_t kk = 0; kk < rk; ++kk) {
                    const std::size_t at = i * rk + kk;
                    if (y[at] != y[at]) continue;
                    const double d = f[at] - y[at] - errorSum[kk];
                    spread[kk] += d * d;
                }
            for (std::size_t kk = 0; kk < rk; ++kk) {
                const int h = present[kk];
                e->press[a][kk] = press[kk];
                e->rmse[a][kk] = std::sqrt(press[kk] / h);
                e->r2[a][kk] = 1.0 - press[kk] / tot[kk];
                e->bias[a][kk] = errorSum[kk];
                e->sep[a][kk] = std::sqrt(spread[kk] / (h - 1.0));
                e->rpd[a][kk] = std::sqrt(tot[kk] / (h - 1.0)) / std::sqrt(spread[kk] / (h - 1.0));
            }
        }
    });
    AddVariance(model, "y", std::vector<double>(ss.begin(), ss.begin() + A), ss[ra]);
    // Sums of squares that overflow: Errors works them out again on rescaled values.
    if (!AllFinite(errors)) errors = Errors(c.y, fitted);
    return fitted;
}

// Validation Y variance about the mean of the validated objects' reference values (the
// reference of Q2), each response weighted by 1 / s^2 (s its calibration scale) when there are
// several: for one response 100 Q2 and the cumulative value agree exactly.
void ValidationVariance(Model& model, const ResponseErrors& valErrors) {
    const int k = model.responses, A = model.components;
    std::vector<double> weight(static_cast<std::size_t>(k), 1.0);
    if (k > 1 && model.scaleY)
        for (int kk = 0; kk < k; ++kk)
            if (model.yStd[kk] != 0.0) weight[kk] = 1.0 / (model.yStd[kk] * model.yStd[kk]);
    double total = 0.0;
    for (int kk = 0; kk < k; ++kk) total += k > 1 ? weight[kk] * valErrors.total[kk] : valErrors.total[kk];
    std::vector<double> ss;
    for (int a = 0; a < A; ++a) {
        double sum = 0.0;
        for (int kk = 0; kk < k; ++kk)
            sum += k > 1 ? weight[kk] * valErrors.press[a][kk] : valErrors.press[a][kk];
        ss.push_back(sum);
    }
    AddVariance(model, "y_val", ss, total);
}

// The recommended count by the validation squared error per object, summed over responses in
// the calibration's scaled units.
void RecommendByPrediction(Model& model, const Validation& v, const std::vector<Matrix>& predicted,
                           const ResponseErrors& valErrors, bool test) {
    const int k = model.responses, A = model.components;
    Matrix dsq(v.count, A);
    for (int i = 0; i < v.count; ++i)
        for (int a = 0; a < A; ++a) {
            double sum = 0.0;
            for (int kk = 0; kk < k; ++kk) {
                double e = v.measured.at(i, kk) - predicted[a].at(i, kk);
                // Under a transform the errors are weighed on the model's scale.
                if (model.yTransform.on())
                    e = OnModelScale(model, kk, v.measured.at(i, kk)) -
                        OnModelScale(model, kk, predicted[a].at(i, kk));
                else if (model.scaleY && model.yStd[kk] != 0.0)
                    e = e / model.yStd[kk];
                sum += e * e;
            }
            dsq.at(i, a) = sum;
        }
    Recommend(model, dsq);
    if (model.recommended < 1) return;
    const int a = model.recommended - 1;
    if (model.kind == kPls1) {
        model.recommendedFigure = test ? "rmsep" : "rmsecv";
        model.recommendedValue = valErrors.rmse[a][0];
    } else {
        model.recommendedFigure = test ? "rmsep_scaled" : "rmsecv_scaled";
        double sum = 0.0;
        for (int i = 0; i < v.count; ++i) sum += dsq.at(i, a);
        model.recommendedValue = std::sqrt(sum / (static_cast<double>(v.count) * k));
    }
}

// Coefficients in original units (first row the intercept) from the scaled ones.
Matrix OriginalCoefficients(const Model& model) {
    return lxa::OriginalCoefficients(model.coefficientsScaled, model.centerX, model.scaleX,
                                     model.centerY, model.scaleY, model.xMean, model.xStd,
                                     model.yMean, model.yStd);
}

// VIP over the first A components: sqrt(m sum_a SSY_a w_aj^2 / sum_a SSY_a),
// SSY_a = (q_a'q_a)(t_a't_a).
Matrix Vip(const Model& model, const Matrix& t, int A) {
    const int m = model.variables, k = model.responses, n = t.cols;
    Matrix vip(m, 1);
    std::vector<double> ssy(static_cast<std::size_t>(A), 0.0);
    double ssyTotal = 0.0;
    for (int a = 0; a < A; ++a) {
        double tt = 0.0, qq = 0.0;
        for (int i = 0; i < n; ++i) tt += t.at(a, i) * t.at(a, i);
        for (int kk = 0; kk < k; ++kk) qq += model.q.at(a, kk) * model.q.at(a, kk);
        ssy[a] = std::isfinite(tt * qq) ? tt * qq : 0.0;
        ssyTotal += ssy[a];
    }
    for (int j = 0; j < m; ++j) {
        double sum = 0.0;
        for (int a = 0; a < A; ++a)
            if (ssy[a] > 0.0) sum += ssy[a] * model.w.at(a, j) * model.w.at(a, j);
        vip.at(j, 0) = std::sqrt(m * sum / ssyTotal);
    }
    return vip;
}

Matrix PredictionValues(const Matrix& measured, const Matrix& predicted) {
    const std::size_t rows = static_cast<std::size_t>(measured.rows), k = static_cast<std::size_t>(measured.cols);
    Matrix values(measured.rows, 2 * measured.cols);
    const double* y = measured.v.data();
    const double* f = predicted.v.data();
    double* out = values.v.data();
    const double work = static_cast<double>(rows) * static_cast<double>(k);
    lx::ForChunks(rows, lx::ChunkFor(rows, 1, 256, work), work, [=](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i)
            for (std::size_t kk = 0; kk < k; ++kk) {
                out[i * 2 * k + 2 * kk] = y[i * k + kk];
                out[i * 2 * k + 2 * kk + 1] = f[i * k + kk];
            }
    });
    return values;
}

void PredictionTable(Model& model, const char* name, const std::vector<std::string>& rows,
                     const Matrix& measured, const Matrix& predicted) {
    std::vector<std::string> cols;
    for (int kk = 0; kk < model.responses; ++kk) {
        cols.push_back(model.responseNames[kk] + " measured");
        cols.push_back(model.responseNames[kk] + " predicted");
    }
    model.tables.push_back({name, "object", rows, cols, PredictionValues(measured, predicted)});
}

// The measured values of a prediction table (its even columns).
Matrix Measured(const Table& t) {
    Matrix m(t.values.rows, t.values.cols / 2);
    for (int i = 0; i < m.rows; ++i)
        for (int kk = 0; kk < m.cols; ++kk) m.at(i, kk) = t.values.at(i, 2 * kk);
    return m;
}

// B over the first k components the decomposition extracted.
Matrix CoefficientsAt(const Model& model, int k) {
    std::vector<int> used;
    for (int a = 0; a < k; ++a)
        if (model.scoreVariance[a] > 0.0) used.push_back(a);
    return Coefficients(model.w, model.p, model.q, used);
}

// Per component and response: RMSEC, R2, the validation error, Q2, bias, SEP, RPD.
void ErrorTable(Model& model, const std::vector<std::string>& comps, bool test, bool validated) {
    const int k = model.responses, A = model.components;
    Matrix perComponent(A, 7 * k);
    std::vector<std::string> cols;
    for (int kk = 0; kk < k; ++kk)
        for (const char* figure : {"RMSEC", "R2", test ? "RMSEP" : "RMSECV", "Q2", "bias", "SEP", "RPD"})
            cols.push_back(model.responseNames[kk] + " " + figure);
    for (int a = 0; a < A; ++a)
        for (int kk = 0; kk < k; ++kk) {
            const std::size_t f = static_cast<std::size_t>(a) * k + kk;
            perComponent.at(a, 7 * kk) = model.figures["rmsec"][f];
            perComponent.at(a, 7 * kk + 1) = model.figures["r2"][f];
            perComponent.at(a, 7 * kk + 2) = validated ? model.figures["rmsev"][f] : kNaN;
            perComponent.at(a, 7 * kk + 3) = validated ? model.figures["q2"][f] : kNaN;
            perComponent.at(a, 7 * kk + 4) = validated ? model.figures["bias"][f] : kNaN;
            perComponent.at(a, 7 * kk + 5) = validated ? model.figures["sep"][f] : kNaN;
            perComponent.at(a, 7 * kk + 6) = validated ? model.figures["rpd"][f] : kNaN;
        }
    model.tables.push_back({"errors", "component", comps, cols, perComponent});
}

}  // namespace

void UsePls(Model& model, int k) {
    UseCalibrationCount(model, k);
    model.coefficientsScaled = CoefficientsAt(model, k);
    TableNamed(model, "coefficients_scaled").values = model.coefficientsScaled;
    TableNamed(model, "coefficients").values = OriginalCoefficients(model);
    Table& fitted = TableNamed(model, "fitted");
    fitted.values = PredictionValues(Measured(fitted), model.fittedByComponent[k - 1]);
    if (model.FindTable("validated")) {
        Table& validated = TableNamed(model, "validated");
        validated.values = PredictionValues(Measured(validated), model.validatedByComponent[k - 1]);
    }
    TableNamed(model, "vip").values = Vip(model, model.calScores, k);
    ReadingTables(model);
    if (model.jackknife) JackknifeCoefficients(model, k);
}

void CheckPls(const Options& o, const Data& d) {
    CheckData(o, d, true);
    ComponentsToFit(o, d, PlanFolds(o, d));
}

void FitPls(const Options& options, const Data& d, Model& model) {
    // One team for the whole fit: the calibration, the validation and the figures after them.
    const lx::TeamScope team(static_cast<double>(d.x.rows) * static_cast<double>(d.x.cols), options.threads);
    CheckData(options, d, true);
    const FoldPlan plan = PlanFolds(options, d);
    Options o = options;
    o.components = ComponentsToFit(options, d, plan);
    const int A = o.components, k = d.y.cols;
    const bool test = o.plan.kind == Plan::kTest;

    Calibration c;
    c.folds = plan.folds;
    Calibrate(o, d, model, c);
    ResponseErrors calErrors;
    model.fittedByComponent = FittedResponses(model, c, calErrors);
    const std::vector<Matrix>& fitted = model.fittedByComponent;

    Validation v;
    v.foldModels = NewFoldModels(o, plan, model);
    ValidateHeldOut(o, d, plan, c, model, v);
    if (v.foldModels) AddJackknife(*v.foldModels, c.comps, model);
    model.validatedByComponent = std::move(v.predicted);
    const std::vector<Matrix>& validated = model.validatedByComponent;

    ResponseErrors valErrors;
    if (v.responses) {
        valErrors = Errors(v.measured, validated);
        ValidationVariance(model, valErrors);
    }
    const auto perResponse = [&](const std::string& name, const std::vector<std::vector<double>>& f) {
        std::vector<double>& out = model.figures[name];
        out.assign(static_cast<std::size_t>(A) * k, kNaN);
        for (int a = 0; a < A && a < static_cast<int>(f.size()); ++a)
            for (int kk = 0; kk < k; ++kk) out[static_cast<std::size_t>(a) * k + kk] = f[a][kk];
    };
    perResponse("rmsec", calErrors.rmse);
    perResponse("r2", calErrors.r2);
    perResponse("rmsev", valErrors.rmse);
    perResponse("q2", valErrors.r2);
    perResponse("bias", valErrors.bias);
    perResponse("sep", valErrors.sep);
    perResponse("rpd", valErrors.rpd);
    if (v.responses) RecommendByPrediction(model, v, validated, valErrors, test);

    // Coefficients over the components the decomposition extracted.
    model.coefficientsScaled = CoefficientsAt(model, A);
    std::vector<std::string> withIntercept{"(intercept)"};
    withIntercept.insert(withIntercept.end(), d.variableNames.begin(), d.variableNames.end());
    model.tables.push_back({"coefficients_scaled", "variable", d.variableNames, d.responseNames,
                            model.coefficientsScaled});
    model.tables.push_back(
        {"coefficients", "variable", withIntercept, d.responseNames, OriginalCoefficients(model)});
    const std::vector<std::string>& validatedNames = test ? d.testObjectNames : d.objectNames;
    if (A > 0) PredictionTable(model, "fitted", d.objectNames, c.y, fitted[A - 1]);
    if (A > 0 && v.responses)
        PredictionTable(model, "validated", validatedNames, v.measured, validated[A - 1]);
    model.tables.push_back({"vip", "variable", d.variableNames, {"VIP"}, Vip(model, c.t, A)});
    ErrorTable(model, c.comps, test, v.responses);

    const auto figure = [&](const char* name, int a) {
        auto it = model.figures.find(name);
        return it == model.figures.end() ? kNaN : it->second[a];
    };
    Matrix variance(A, 8);
    const char* names[] = {"x_explained", "x_cumulative", "x_val_explained", "x_val_cumulative",
                           "y_explained", "y_cumulative", "y_val_explained", "y_val_cumulative"};
    for (int a = 0; a < A; ++a)
        for (int col = 0; col < 8; ++col) variance.at(a, col) = figure(names[col], a);
    model.tables.push_back({"explained_variance", "component", c.comps,
                            {"X explained %", "X cumulative %", "X validation explained %",
                             "X validation cumulative %", "Y explained %", "Y cumulative %",
                             "Y validation explained %", "Y validation cumulative %"},
                            variance});
    // The count in use is the full count: the tables above already hold its coefficients,
    // predictions and VIP, so only what UsePls adds beside them is worked out.
    model.calScores = std::move(c.t);
    UseCalibrationCount(model, A);
    ReadingTables(model);
    if (model.jackknife) JackknifeCoefficients(model, A);
}

}  // namespace lxa
