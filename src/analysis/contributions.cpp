// Contributions to T2 and Q and the selectivity ratio (contributions.h). Every sum is one
// running total in ascending order.
#include "analysis/contributions.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/failure.h"
#include "analysis/figures.h"
#include "analysis/fit_steps.h"
#include "analysis/job_sums.h"
#include "numeric/kernels.h"
#include "numeric/scaling.h"
#include "numeric/thread_team.h"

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

// Each response's target scores t = X b / |b| (rows side by side on the team's threads) and
// tᵀt, then per response and column its sums over the rows in ascending order: the
// projection p_j = x_jᵀ t / tᵀt and the residual sum of squares. Groups of columns run side
// by side on the team's threads, each reading the rows in storage order with its columns'
// sums for every response side by side; which columns share a group changes no sum, so the
// bits do not depend on the thread count.
Matrix SelectivityRatios(const Matrix& xs, const Matrix& coefficientsScaled) {
    const int n = xs.rows, m = xs.cols, k = coefficientsScaled.cols;
    const std::size_t rn = static_cast<std::size_t>(n), rm = static_cast<std::size_t>(m);
    Matrix sr(m, k, kNaN);
    std::vector<int> used;  // the responses with a coefficient vector other than 0
    std::vector<double> b;  // their normalised coefficients, used.size() x m
    std::vector<double> bk(rm);
    for (int kk = 0; kk < k; ++kk) {
        for (int j = 0; j < m; ++j) bk[j] = coefficientsScaled.at(j, kk);
        const double bb = Dot(bk.data(), bk.data(), m);
        if (!(bb > 0.0)) continue;
        const double norm = std::sqrt(bb);
        for (int j = 0; j < m; ++j) b.push_back(bk[j] / norm);
        used.push_back(kk);
    }
    if (used.empty() || n == 0) return sr;
    const std::size_t u = used.size(), rk = static_cast<std::size_t>(k);
    std::vector<double> t(u * rn), tt(u, 0.0), p(u * rm);
    const double* const x = xs.v.data();
    const double* const bv = b.data();
    double* const tv = t.data();
    const double scoreWork = static_cast<double>(rn) * static_cast<double>(rm) * static_cast<double>(u);
    lx::ForChunks(rn, lx::ChunkFor(rn, 1, 256, scoreWork), scoreWork, [=](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i)
            for (std::size_t r = 0; r < u; ++r) tv[r * rn + i] = Dot(x + i * rm, bv + r * rm, m);
    });
    for (std::size_t i = 0; i < rn; ++i)
        for (std::size_t r = 0; r < u; ++r) tt[r] += tv[r * rn + i] * tv[r * rn + i];
    const double work = 2.0 * scoreWork;
    // Groups of at least four columns: every group reads the whole rows.
    const std::size_t groups =
        std::max<std::size_t>(1, std::min(rm / 4, static_cast<std::size_t>(lx::MembersFor(work))));
    const JobSums sums(groups, u * (rm / groups + 1));
    const int* const respond = used.data();
    const double* const ttv = tt.data();
    double* const pv = p.data();
    double* const out = sr.v.data();
    const JobSums* const js = &sums;
    lx::ForChunks(groups, 1, work, [=](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g < last; ++g) {
            const std::size_t j0 = g * rm / groups, j1 = (g + 1) * rm / groups;
            // The group's sums, response by response (column j at j - j0 of its response's run).
            double* const sv = (*js)[g];
            const std::size_t w = j1 - j0;
            for (std::size_t r = 0; r < u; ++r)
                for (std::size_t j = j0; j < j1; ++j) sv[r * w + j - j0] = 0.0;
            for (std::size_t i = 0; i < rn; ++i) {
                const double* row = x + i * rm;
                for (std::size_t r = 0; r < u; ++r) {
                    const double ti = tv[r * rn + i];
                    double* s = sv + r * w - j0;
                    for (std::size_t j = j0; j < j1; ++j) s[j] += row[j] * ti;
                }
            }
            for (std::size_t r = 0; r < u; ++r)
                for (std::size_t j = j0; j < j1; ++j) {
                    pv[r * rm + j] = sv[r * w + j - j0] / ttv[r];
                    sv[r * w + j - j0] = 0.0;  // now the residual sums
                }
            for (std::size_t i = 0; i < rn; ++i) {
                const double* row = x + i * rm;
                for (std::size_t r = 0; r < u; ++r) {
                    const double ti = tv[r * rn + i];
                    const double* pr = pv + r * rm;
                    double* s = sv + r * w - j0;
                    for (std::size_t j = j0; j < j1; ++j) s[j] += (row[j] - ti * pr[j]) * (row[j] - ti * pr[j]);
                }
            }
            for (std::size_t r = 0; r < u; ++r) {
                const std::size_t kk = static_cast<std::size_t>(respond[r]);
                for (std::size_t j = j0; j < j1; ++j)
                    out[j * rk + kk] = ttv[r] * pv[r * rm + j] * pv[r * rm + j] / sv[r * w + j - j0];
            }
        }
    });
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
