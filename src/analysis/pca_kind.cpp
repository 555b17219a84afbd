// PCA: the shared calibration and validation, the eigenvalues, the explained variance table and
// the count recommended by the validation residual X sum of squares.
#include "analysis/contributions.h"
#include "analysis/failure.h"
#include "analysis/fit_steps.h"
#include "analysis/kinds.h"
#include "numeric/thread_team.h"

namespace lxa {

void CheckPca(const Options& o, const Data& d) {
    CheckData(o, d, false);
    ComponentsToFit(o, d, PlanFolds(o, d));
}

void UsePca(Model& model, int k) {
    UseCalibrationCount(model, k);
    ReadingTables(model);
}

void FitPca(const Options& options, const Data& d, Model& model) {
    // One team for the whole fit: the checks, the calibration and the validation.
    const lx::TeamScope team(static_cast<double>(d.x.rows) * static_cast<double>(d.x.cols), options.threads);
    CheckData(options, d, false);
    const FoldPlan plan = PlanFolds(options, d);
    Options o = options;
    o.components = ComponentsToFit(options, d, plan);
    const int n = d.x.rows, A = o.components;

    Calibration c;
    Calibrate(o, d, model, c);
    std::vector<double>& eigenvalue = model.figures["eigenvalue"];
    eigenvalue.assign(static_cast<std::size_t>(A), 0.0);
    for (int a = 0; a < A; ++a) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += c.t.at(a, i) * c.t.at(a, i);
        eigenvalue[a] = sum / (n - 1.0);
    }

    Validation v;
    ValidateHeldOut(o, d, plan, c, model, v);
    model.fittedByComponent.clear();
    model.validatedByComponent = v.predicted;
    if (model.validationKind != 0) {
        Recommend(model, v.xObject);
        if (model.recommended > 0) {
            model.recommendedFigure = "x_val_residual_percent";
            model.recommendedValue = 100.0 - model.figures["x_val_cumulative"][model.recommended - 1];
        }
    }

    const auto figure = [&](const char* name, int a) {
        auto it = model.figures.find(name);
        return it == model.figures.end() ? kNaN : it->second[a];
    };
    Matrix variance(A, 5);
    const char* names[] = {"eigenvalue", "x_explained", "x_cumulative", "x_val_explained",
                           "x_val_cumulative"};
    for (int a = 0; a < A; ++a)
        for (int col = 0; col < 5; ++col) variance.at(a, col) = figure(names[col], a);
    model.tables.push_back({"explained_variance", "component", c.comps,
                            {"eigenvalue", "X explained %", "X cumulative %",
                             "X validation explained %", "X validation cumulative %"},
                            variance});
    model.calScores = std::move(c.t);
    UsePca(model, A);
}

}  // namespace lxa
