// New objects through a model: preprocessing, scaling, scores by the engine's projection,
// residuals, T2, Q and the flags, and predicted responses from the regression coefficients.
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/analysis_model.h"
#include "analysis/failure.h"
#include "analysis/figures.h"
#include "analysis/gaps.h"
#include "analysis/kinds.h"
#include "model/fitted_model.h"
#include "numeric/scaling.h"

namespace lxa {
namespace {

void Fill(lx::Buffer& b, const std::vector<double>& v) {
    NeedMemory(b.Obtain(v.size()));
    std::copy(v.begin(), v.end(), b.data());
}

}  // namespace

// Rows go through in tiles of this many: each tile's working copies stay in cache and no copy
// of the whole table is made. Every step of the path works on each row alone, so the tiles give
// the bits of one pass over all rows.
constexpr int kTileRows = 256;

namespace {

// The engine's projection, on a model value rebuilt from what the model keeps.
void RebuildEngineModel(const Model& model, lx::FittedModel& fm) {
    fm.options.kind = EngineKind(model.kind);
    fm.options.components = model.InUse();
    fm.options.centerX = model.centerX;
    fm.options.scaleX = model.scaleX;
    fm.options.centerY = model.centerY;
    fm.options.scaleY = model.scaleY;
    fm.nXVars = model.variables;
    fm.nYVars = model.responses;
    Fill(fm.xMean, model.xMean);
    Fill(fm.xStd, model.xStd);
    Fill(fm.pLoadings, model.p.v);
    if (model.kind != kPca) Fill(fm.wWeights, model.w.v);
}

void RefuseNonFinite(const View& xv) {
    for (int i = 0; i < xv.rows; ++i)
        for (int j = 0; j < xv.cols; ++j)
            if (!std::isfinite(xv.at(i, j)))
                Fail(kData,
                     "new objects: the value at row " + std::to_string(i + 1) + ", column " +
                         std::to_string(j + 1) + " is not a finite number",
                     "x", i, j);
}

void FillWithoutDiagnostics(int h, int A, double* scores, double* t2, double* q, int* flags) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < h; ++i) {
        if (t2) t2[i] = nan;
        if (q) q[i] = nan;
        if (flags) flags[i] = 0;
        if (scores)
            for (int a = 0; a < A; ++a) scores[static_cast<std::size_t>(i) * A + a] = nan;
    }
}

// Rows r0 .. r0 + h - 1 of xv; the outputs point at row r0's entries.
void PredictTile(const Model& model, const lx::FittedModel* fm, const View& xv, int r0, int h,
                 double* responses, double* scores, double* t2, double* q, int* flags) {
    const int m = model.variables, A = model.InUse(), k = model.responses;
    Matrix x(h, m);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < m; ++j) x.at(i, j) = xv.at(r0 + i, j);
    ApplySteps(model.steps, x, nullptr);
    Matrix xs = x;
    lx::ApplyXScaling(xs.v.data(), h, m, model.centerX, model.scaleX, model.xMean.data(),
                      model.xStd.data());

    if (model.kind != kPca && responses) {
        for (int i = 0; i < h; ++i)
            for (int kk = 0; kk < k; ++kk) {
                double sum = 0.0;
                for (int j = 0; j < m; ++j) sum += xs.at(i, j) * model.coefficientsScaled.at(j, kk);
                responses[static_cast<std::size_t>(i) * k + kk] = InOriginalUnits(model, kk, sum);
            }
    }
    if (!fm) {
        FillWithoutDiagnostics(h, A, scores, t2, q, flags);
        return;
    }

    lx::Buffer t;
    NeedMemory(t.Obtain(static_cast<std::size_t>(h) * A + 1));
    NeedMemory(lx::ProjectRows(*fm, x.v.data(), h, t.data()) == 1);

    // The Q limit is worked out on first use (a pass over the calibration residuals): only flags need it.
    const double t2Limit = model.t2Limit, qLimit = flags ? model.QLimitValue() : 0.0;
    for (int i = 0; i < h; ++i) {
        const double* ti = t.data() + static_cast<std::size_t>(i) * A;
        double* r = xs.row(i);
        for (int a = 0; a < A; ++a) {
            const double* pa = model.p.row(a);
            for (int j = 0; j < m; ++j) r[j] -= ti[a] * pa[j];
        }
        double sumT = 0.0, sumQ = 0.0;
        for (int a = 0; a < A; ++a)
            if (model.scoreVariance[a] > 0.0) sumT += ti[a] * ti[a] / model.scoreVariance[a];
        for (int j = 0; j < m; ++j) sumQ += r[j] * r[j];
        if (t2) t2[i] = sumT;
        if (q) q[i] = sumQ;
        // A figure that is not a number (an overflow on extreme input) is never inside a limit.
        if (flags)
            flags[i] = (std::isnan(sumT) || sumT > t2Limit ? 1 : 0) |
                       (std::isnan(sumQ) || sumQ > qLimit ? 2 : 0);
        if (scores)
            for (int a = 0; a < A; ++a) scores[static_cast<std::size_t>(i) * A + a] = ti[a];
    }
}

template <typename T>
T* At(T* p, int row, int width) {
    return p ? p + static_cast<std::size_t>(row) * width : nullptr;
}

}  // namespace

void PredictRows(const Model& model, const View& xv, double* responses, double* scores,
                 double* t2, double* q, int* flags) {
    if ((model.missing == 1 || model.fittedWithGaps) && AnyMissing(xv)) {
        PredictRowsWithGaps(model, xv, responses, scores, t2, q, flags);
        return;
    }
    RefuseNonFinite(xv);
    lx::FittedModel fm;
    if (model.diagnostics) RebuildEngineModel(model, fm);
    const int A = model.InUse(), k = model.responses;
    for (int r0 = 0; r0 < xv.rows; r0 += kTileRows) {
        const int h = std::min(kTileRows, xv.rows - r0);
        PredictTile(model, model.diagnostics ? &fm : nullptr, xv, r0, h, At(responses, r0, k),
                    At(scores, r0, A), At(t2, r0, 1), At(q, r0, 1), At(flags, r0, 1));
    }
}

}  // namespace lxa
