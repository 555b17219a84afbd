// Contributions to T2 and Q and the selectivity ratio (contributions.h). Every sum is one
// running total in ascending order.
#include "analysis/contributions.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/failure.h"
#include "analysis/figures.h"
#include "analysis/fit_steps.h"
#include "numeric/kernels.h"
#include "numeric/scaling.h"

namespace lxa {
namespace {

using lx::Dot;

// Adds the table or replaces the values (and labels) of the one of that name.
void PutTable(Model& model, Table table) {
    for (Table& t : model.tables)
        if (t.name == table.name) {
            t.rowLabels = std::move(table.rowLabels);
            t.colLabels = std::move(table.colLabels);
            t.values = std::move(table.values);
            return;
        }
    model.tables.push_back(std::move(table));
}

}  // namespace

Matrix ScoreMap(const Model& model, int A) {
    const int m = model.variables;
    std::vector<int> used;
    for (int a = 0; a < A; ++a)
        if (model.scoreVariance[a] > 0.0) used.push_back(a);
    if (model.kind == kPca) {
        Matrix r(m, A);
        for (int a : used)
            for (int j = 0; j < m; ++j) r.at(j, a) = model.p.at(a, j);
        return r;
    }
    // W (P'W)^-1 over the used components: the coefficients of the identity as Y loadings.
    Matrix identity(model.p.rows, A);
    for (int a = 0; a < A; ++a) identity.at(a, a) = 1.0;
    return Coefficients(model.w, model.p, identity, used);
}

void Contributions(const Model& model, const Matrix& xs, const Matrix& scores, int A,
                   double* t2Contributions, double* qContributions, double* residuals) {
    const int h = xs.rows, m = xs.cols;
    const Matrix r = ScoreMap(model, A);
    std::vector<int> used;
    for (int a = 0; a < A; ++a)
        if (model.scoreVariance[a] > 0.0) used.push_back(a);
    std::vector<double> e(static_cast<std::size_t>(m)), u(static_cast<std::size_t>(A));
    for (int i = 0; i < h; ++i) {
        const double* x = xs.row(i);
        const std::size_t at = static_cast<std::size_t>(i) * m;
        if (t2Contributions) {
            for (int a : used) u[a] = scores.at(i, a) / model.scoreVariance[a];  // t_a / s_a^2
            for (int j = 0; j < m; ++j) {
                double sum = 0.0;
                for (int a : used) sum += u[a] * r.at(j, a);
                t2Contributions[at + j] = x[j] * sum;
            }
        }
        if (!qContributions && !residuals) continue;
        for (int j = 0; j < m; ++j) e[j] = x[j];
        for (int a = 0; a < A; ++a) {
            const double t = scores.at(i, a);
            const double* pa = model.p.row(a);
            for (int j = 0; j < m; ++j) e[j] -= t * pa[j];
        }
        for (int j = 0; j < m; ++j) {
            if (qContributions) qContributions[at + j] = e[j] * e[j];
            if (residuals) residuals[at + j] = e[j];
        }
    }
}

Matrix SelectivityRatios(const Matrix& xs, const Matrix& coefficientsScaled) {
    const int n = xs.rows, m = xs.cols, k = coefficientsScaled.cols;
    Matrix sr(m, k, kNaN);
    std::vector<double> b(static_cast<std::size_t>(m)), t(static_cast<std::size_t>(n)),
        p(static_cast<std::size_t>(m)), sums(static_cast<std::size_t>(m));
    for (int kk = 0; kk < k; ++kk) {
        for (int j = 0; j < m; ++j) b[j] = coefficientsScaled.at(j, kk);
        const double bb = Dot(b.data(), b.data(), m);
        if (!(bb > 0.0)) continue;
        const double norm = std::sqrt(bb);
        for (double& v : b) v = v / norm;
        for (int i = 0; i < n; ++i) t[i] = Dot(xs.row(i), b.data(), m);
        const double tt = Dot(t.data(), t.data(), n);
        // Each column's sums run over the rows in ascending order; the rows are read in
        // storage order with every column's sum side by side.
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int i = 0; i < n; ++i) {
            const double* row = xs.row(i);
            for (int j = 0; j < m; ++j) sums[j] += row[j] * t[i];
        }
        for (int j = 0; j < m; ++j) p[j] = sums[j] / tt;
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int i = 0; i < n; ++i) {
            const double* row = xs.row(i);
            for (int j = 0; j < m; ++j) sums[j] += (row[j] - t[i] * p[j]) * (row[j] - t[i] * p[j]);
        }
        for (int j = 0; j < m; ++j) sr.at(j, kk) = tt * p[j] * p[j] / sums[j];
    }
    return sr;
}

void ReadingTables(Model& model) {
    if (model.scaledX.rows == 0) return;  // a loaded model keeps no calibration rows
    if (model.objectContributions) {
        const int n = model.scaledX.rows, m = model.scaledX.cols, A = model.InUse();
        const Table* scores = model.FindTable("scores");
        const std::vector<std::string> objects = scores ? scores->rowLabels : IndexKeys("object", n);
        Matrix t2c(n, m), qc(n, m);
        Contributions(model, model.scaledX, Transposed(model.calScores), A, t2c.v.data(),
                      qc.v.data(), nullptr);
        PutTable(model, {"t2_contributions", "object", objects, model.variableNames, std::move(t2c)});
        PutTable(model, {"q_contributions", "object", objects, model.variableNames, std::move(qc)});
    }
    if (model.kind == kPca || model.coefficientsScaled.cols == 0) return;
    const Table* b = model.FindTable("coefficients_scaled");
    std::vector<std::string> responses = b ? b->colLabels : model.responseNames;
    if (responses.size() == 1) responses[0] = "selectivity ratio";
    else
        for (std::string& r : responses) r += " selectivity ratio";
    PutTable(model, {"selectivity_ratio", "variable", model.variableNames, std::move(responses),
                     SelectivityRatios(model.scaledX, model.coefficientsScaled)});
}

void PredictContributions(const Model& model, const View& xv, double* t2Contributions,
                          double* qContributions, double* residuals) {
    const int h = xv.rows, m = model.variables, A = model.InUse();
    if (!model.diagnostics)
        Fail(kState,
             "the model holds no loadings and score variances (a version 1 document), so it has no "
             "contributions to T2 and Q",
             "model");
    // Contributions decompose the T2 and Q of a complete row; a row with a gap has its scores
    // from its present cells only, which no per-variable split of the full row matches.
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < m; ++j)
            if (!std::isfinite(xv.at(i, j)))
                Fail(kData,
                     "contributions: the value at row " + std::to_string(i + 1) + ", column " +
                         std::to_string(j + 1) +
                         " is not a finite number (contributions need every cell of the object)",
                     "x", i, j);
    Matrix scores(h, A);
    PredictRows(model, xv, nullptr, scores.v.data(), nullptr, nullptr, nullptr);
    Matrix xs(h, m);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < m; ++j) xs.at(i, j) = xv.at(i, j);
    ApplySteps(model.steps, xs, nullptr);
    lx::ApplyXScaling(xs.v.data(), h, m, model.centerX, model.scaleX, model.xMean.data(),
                      model.xStd.data());
    Contributions(model, xs, scores, A, t2Contributions, qContributions, residuals);
}

}  // namespace lxa
