// The shared steps of a fit before and after the kind's own figures: the checks of the data,
// the plan's folds and the components they support, the calibration fit with its X figures and
// tables, and the recommended count.
#include <algorithm>
#include <cmath>
#include <thread>

#include "analysis/calibration_residuals.h"
#include "analysis/failure.h"
#include "analysis/figures.h"
#include "analysis/fit_steps.h"
#include "analysis/gaps.h"
#include "analysis/kinds.h"
#include "analysis/limits.h"
#include "analysis/solvers/fit_projection.h"
#include "memory/allocation.h"
#include "numeric/scaling.h"
#include "numeric/thread_team.h"

namespace lxa {
namespace {

// Every value finite; with missing values allowed, not-a-number cells are missing values and
// only infinities are refused. Blocks of rows are checked side by side on the team's threads;
// the cell reported is the first refused one in row order, whatever the thread count.
void CheckFinite(const View& v, const char* argument, const char* what, bool missing) {
    constexpr int kRows = 1024;
    const int blocks = (v.rows + kRows - 1) / kRows;
    if (blocks == 0 || v.cols == 0) return;
    std::vector<long long> firstBad(static_cast<std::size_t>(blocks), -1);  // i * cols + j
    long long* const bad = firstBad.data();
    const View view = v;
    const double work = static_cast<double>(v.rows) * static_cast<double>(v.cols);
    lx::ForChunks(static_cast<std::size_t>(blocks), 1, work, [=](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            const int i0 = static_cast<int>(b) * kRows, i1 = std::min(view.rows, i0 + kRows);
            for (int i = i0; i < i1 && bad[b] < 0; ++i) {
                const double* row = view.data + i * view.rowStride;
                for (int j = 0; j < view.cols; ++j) {
                    const double x = row[j * view.colStride];
                    if (!std::isfinite(x) && !(missing && Missing(x))) {
                        bad[b] = static_cast<long long>(i) * view.cols + j;
                        break;
                    }
                }
            }
        }
    });
    for (long long at : firstBad)
        if (at >= 0) {
            const int i = static_cast<int>(at / v.cols), j = static_cast<int>(at % v.cols);
            Fail(kData,
                 std::string(what) + ": the value at row " + std::to_string(i + 1) + ", column " +
                     std::to_string(j + 1) + " is not a finite number",
                 argument, i, j);
        }
}

// Copies rows side by side on the team's threads (first touches of fresh memory included).
void CopyRows(const double* from, std::size_t rows, std::size_t cols, double* to) {
    const double work = static_cast<double>(rows) * static_cast<double>(cols);
    lx::ForChunks(rows, lx::ChunkFor(rows, 1, 64, work), work, [=](std::size_t i0, std::size_t i1) {
        std::copy(from + i0 * cols, from + i1 * cols, to + i0 * cols);
    });
}

// The entries x components object-major table of a components x entries component-major one:
// blocks of entries side by side on the team's threads, each block's rows in cache while the
// components are written into them.
Matrix TransposedOf(const double* cm, int components, int entries) {
    Matrix m(entries, components);
    const std::size_t rc = static_cast<std::size_t>(components), re = static_cast<std::size_t>(entries);
    double* out = m.v.data();
    const double work = static_cast<double>(re) * static_cast<double>(rc);
    lx::ForChunks(re, lx::ChunkFor(re, 256, 256, work), work, [=](std::size_t i0, std::size_t i1) {
        for (std::size_t b0 = i0; b0 < i1; b0 += 256) {
            const std::size_t b1 = std::min(i1, b0 + 256);
            for (std::size_t a = 0; a < rc; ++a)
                for (std::size_t i = b0; i < b1; ++i) out[i * rc + a] = cm[a * re + i];
        }
    });
    return m;
}

lx::Buffer ToBuffer(const Matrix& m) {
    lx::Buffer b;
    NeedMemory(b.Obtain(m.v.size()));
    CopyRows(m.v.data(), static_cast<std::size_t>(m.rows), static_cast<std::size_t>(m.cols), b.data());
    return b;
}

std::vector<double> Values(const lx::Buffer& b, int count) {
    return std::vector<double>(b.data(), b.data() + count);
}

// T2 and Q of rows with the given scores (object-major, the first A used) and residuals after A
// components; the
// third column (beyond the limits) is worked out when the table is read (the Q limit is costly
// and only computed on demand).
Matrix ObjectStatistics(const Matrix& scores, const Matrix& residual, const std::vector<double>& var,
                        int A) {
    const int h = scores.rows;
    Matrix stats(h, 3, kNaN);
    for (int i = 0; i < h; ++i) {
        double t2 = 0.0, q = 0.0;
        for (int a = 0; a < A; ++a)
            if (var[a] > 0.0) t2 += scores.at(i, a) * scores.at(i, a) / var[a];
        const double* r = residual.row(i);
        for (int j = 0; j < residual.cols; ++j)
            if (!Missing(r[j])) q += r[j] * r[j];  // a missing cell (gaps.h) adds nothing
        stats.at(i, 0) = t2;
        stats.at(i, 1) = q;
    }
    return stats;
}

}  // namespace

Matrix Read(const View& v) {
    Matrix out(v.rows, v.cols);
    if (v.colStride == 1 && v.rowStride == v.cols) {
        CopyRows(v.data, static_cast<std::size_t>(v.rows), static_cast<std::size_t>(v.cols), out.v.data());
        return out;
    }
    for (int i = 0; i < v.rows; ++i)
        for (int j = 0; j < v.cols; ++j) out.at(i, j) = v.at(i, j);
    return out;
}

Matrix RowsOf(const View& v, const std::vector<int>& rows) {
    Matrix out(static_cast<int>(rows.size()), v.cols);
    for (int r = 0; r < out.rows; ++r)
        for (int j = 0; j < v.cols; ++j) out.at(r, j) = v.at(rows[r], j);
    return out;
}

Matrix ComponentMajor(const lx::Buffer& b, int components, int entries) {
    Matrix m;
    m.rows = components;
    m.cols = entries;
    m.v.assign(b.data(), b.data() + static_cast<std::size_t>(components) * static_cast<std::size_t>(entries));
    return m;
}

std::vector<std::string> ComponentNames(const char* prefix, int components) {
    std::vector<std::string> names;
    for (int a = 1; a <= components; ++a) names.push_back(prefix + std::to_string(a));
    return names;
}

std::vector<std::string> IndexKeys(const std::string& name, int count) {
    std::vector<std::string> keys;
    for (int i = 1; i <= count; ++i) keys.push_back(name + "_" + std::to_string(i));
    return keys;
}

std::vector<std::string> ComponentKeys(int components) { return IndexKeys("comp", components); }

Matrix Transposed(const Matrix& cm) { return TransposedOf(cm.v.data(), cm.rows, cm.cols); }

void AddVariance(Model& model, const std::string& key, const std::vector<double>& ss, double total) {
    std::vector<double>& explained = model.figures[key + "_explained"];
    std::vector<double>& cumulative = model.figures[key + "_cumulative"];
    explained.assign(ss.size(), kNaN);
    cumulative.assign(ss.size(), kNaN);
    double previous = total;
    for (std::size_t a = 0; a < ss.size(); ++a) {
        explained[a] = 100.0 * (previous - ss[a]) / total;
        cumulative[a] = 100.0 * (1.0 - ss[a] / total);
        previous = ss[a];
    }
}

void CheckData(const Options& o, const Data& d, bool responses) {
    const int n = d.x.rows, m = d.x.cols;
    if (responses && !d.hasY) Fail(kArgument, "a PLS model needs responses (lxa_data_set_y)", "y");
    const int k = responses ? d.y.cols : 0;
    if (o.kind == kPls1 && k != 1)
        Fail(kArgument, "PLS1 takes exactly one response column; " + std::to_string(k) +
                            " were given (use PLS2 for several)", "y");
    if (responses && d.y.rows != n)
        Fail(kArgument, "the responses have " + std::to_string(d.y.rows) + " rows and X has " +
                            std::to_string(n), "y");
    CheckFinite(d.x, "x", "X", o.missing == 1);
    if (responses) CheckFinite(d.y, "y", "the responses", o.missing == 1);
    if (responses)
        CheckResponseDomain(o.yTransform, d.y, "the responses", "y", d.objectNames, d.responseNames);
    CheckSteps(o.steps, m);
    if (o.plan.kind == Plan::kTest) {
        if (!d.hasTest) Fail(kArgument, "the test plan needs a test set (lxa_data_set_test)", "test");
        if (d.testX.cols != m)
            Fail(kArgument, "the test set has " + std::to_string(d.testX.cols) +
                                " columns and X has " + std::to_string(m), "test");
        if (responses && d.hasTestY && d.testY.cols != k)
            Fail(kArgument, "the test responses have " + std::to_string(d.testY.cols) +
                                " columns and Y has " + std::to_string(k), "test");
        CheckFinite(d.testX, "test", "the test set", o.missing == 1);
        if (responses && d.hasTestY) CheckFinite(d.testY, "test", "the test responses", o.missing == 1);
        if (responses && d.hasTestY)
            CheckResponseDomain(o.yTransform, d.testY, "the test responses", "test",
                                d.testObjectNames, d.responseNames);
    }
    if (responses && (o.method == solvers::kGram || o.method == solvers::kSvd || o.method == solvers::kKrylov))
        Fail(kArgument, std::string("method \"") + solvers::MethodName(o.method) +
                            "\" is a PCA method; PLS takes auto, nipals or kernel", "method");
    if (!responses && o.method == solvers::kKernel)
        Fail(kArgument, "method \"kernel\" is a PLS method; PCA takes auto, nipals, gram, svd or krylov",
             "method");
    if (PlanNeedsGroups(o.plan) && !d.hasGroups)
        Fail(kArgument, "the groups plan needs group labels (lxa_data_set_groups_*)", "groups");
    if (o.missing == 1) CheckGaps(o, d, responses);
}

FoldPlan PlanFolds(const Options& o, const Data& d) {
    FoldPlan plan;
    const int n = d.x.rows;
    plan.training = n;
    if (!o.plan.crossValidation()) return plan;
    plan.foldOf = FoldsOf(o.plan, n, PlanNeedsClasses(o.plan) ? d.strata : d.groups,
                          &plan.folds);
    // The smallest training set decides how many components the data support.
    std::vector<int> size(static_cast<std::size_t>(plan.folds), 0);
    for (int f : plan.foldOf) ++size[f];
    plan.training = n - *std::max_element(size.begin(), size.end());
    if (plan.training < 2)
        Fail(kModel, "validation plan \"" + PlanText(o.plan) +
                         "\" leaves fewer than two rows in a training fold", "plan");
    return plan;
}

int SupportedComponents(const Options& o, const Data& d, const FoldPlan& plan) {
    return std::min(d.x.cols, plan.training - (o.centerX ? 1 : 0));
}

void CheckComponents(const Options& o, const Data& d, const FoldPlan& plan, int A) {
    const int supported = SupportedComponents(o, d, plan);
    if (A > supported)
        Fail(kModel,
             std::to_string(A) + " components need more objects or variables: " +
                 std::to_string(d.x.rows) + " objects (" + std::to_string(plan.training) +
                 " in the smallest training set) and " + std::to_string(d.x.cols) +
                 " X variables support at most " + std::to_string(std::max(0, supported)),
             "components");
}

int ComponentsToFit(const Options& o, const Data& d, const FoldPlan& plan) {
    if (o.components > 0) {
        CheckComponents(o, d, plan, o.components);
        return o.components;
    }
    const int supported = SupportedComponents(o, d, plan);
    if (supported < 1)
        Fail(kModel,
             "too few objects for a model: " + std::to_string(d.x.rows) + " objects (" +
                 std::to_string(plan.training) + " in the smallest training set)",
             "components");
    return std::min(o.componentCap, supported);
}

void Calibrate(const Options& o, const Data& d, Model& model, Calibration& c) {
    const int n = d.x.rows, m = d.x.cols, A = o.components;
    const KindOps& kind = KindOf(o.kind);
    const bool responses = kind.engine == lx::ModelKind::kPls1 || kind.engine == lx::ModelKind::kPls2;
    const int k = responses ? d.y.cols : 0;
    if (o.missing == 1 && (AnyMissing(d.x) || (responses && AnyMissing(d.y)))) {
        if (o.scaleX && OwnScaling(o.xScaling))
            Fail(kModel, std::string(ColumnScalingName(o.xScaling)) +
                             " scaling is not available for data with missing values (use auto or "
                             "none, or fill or leave out the gaps)", "scale");
        if (responses && o.scaleY && OwnScaling(o.yScaling))
            Fail(kModel, std::string(ColumnScalingName(o.yScaling)) +
                             " scaling of the responses is not available for data with missing "
                             "values (use auto or none, or fill or leave out the gaps)", "scale_y");
        if (responses && o.yTransform.on())
            Fail(kModel, "the response transform " + ResponseTransformText(o.yTransform) +
                             " is not available for data with missing values (fill or leave out "
                             "the gaps)", "transform");
        CalibrateWithGaps(o, d, model, c);
        model.method = "nipals";  // the NIPALS that skips missing cells, whatever was asked
        return;
    }
    // The threads for the calibration's sweeps: as many as the options allow (1: all on this
    // thread).
    const lx::TeamScope team(static_cast<double>(n) * static_cast<double>(m), o.threads);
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
    lx::FittedModel& cal = c.fit;
    // Pareto, range and level scaling: the engine fits rows scaled here, then holds this
    // scaling's statistics as its own so that projections of new rows scale them alike.
    const bool own = o.scaleX && OwnScaling(o.xScaling);
    std::vector<double> ownMean, ownDivisor;
    Matrix engineX;
    if (own) {
        ColumnScales(c.x, o.xScaling, ownMean, ownDivisor);
        engineX = c.x;
        ScaleColumns(engineX, o.centerX, ownMean, ownDivisor);
        c.engine.centerX = false;
        c.engine.scaleX = false;
    }
    // The responses alike: transformed, then scaled here for pareto, range and level.
    const bool ownY = responses && o.scaleY && OwnScaling(o.yScaling);
    const bool modelY = responses && (ownY || o.yTransform.on());
    std::vector<double> ownYMean, ownYDivisor;
    Matrix engineY;
    if (modelY) {
        engineY = c.y;
        TransformResponses(o.yTransform, engineY);
    }
    if (ownY) {
        ColumnScales(engineY, o.yScaling, ownYMean, ownYDivisor);
        ScaleColumns(engineY, o.centerY, ownYMean, ownYDivisor);
        c.engine.centerY = false;
        c.engine.scaleY = false;
    }
    const Progress progress{o.progress, o.progressUser, kStageCalibration};
    progress.Report(0.0);
    const int method = solvers::ResolveMethod(o.method, c.engine.kind, n, m, k, c.engine.components, c.folds);
    model.method = solvers::FitProjection(method, c.engine, ToBuffer(own ? engineX : c.x),
                                          ToBuffer(modelY ? engineY : c.y), n, m, k, &cal, progress);
    if (own) {
        cal.options.centerX = o.centerX;
        cal.options.scaleX = true;
        std::copy(ownMean.begin(), ownMean.end(), cal.xMean.data());
        std::copy(ownDivisor.begin(), ownDivisor.end(), cal.xStd.data());
    }
    if (ownY) {
        cal.options.centerY = o.centerY;
        cal.options.scaleY = true;
        std::copy(ownYMean.begin(), ownYMean.end(), cal.yMean.data());
        std::copy(ownYDivisor.begin(), ownYDivisor.end(), cal.yStd.data());
    }

    DescribeFit(o, d, c.steps, A, model);
    model.objects = n;
    model.responses = k;
    model.xMean = Values(cal.xMean, m);
    model.xStd = Values(cal.xStd, m);
    if (responses) {
        model.yMean = Values(cal.yMean, k);
        model.yStd = Values(cal.yStd, k);
    }
    model.p = ComponentMajor(cal.pLoadings, A, m);
    if (responses) {
        model.w = ComponentMajor(cal.wWeights, A, m);
        model.q = ComponentMajor(cal.qLoadings, A, k);
    }
    c.t = ComponentMajor(cal.tScores, A, n);
    const Matrix& t = c.t;

    // The preprocessed rows become the scaled rows the model keeps (c.x is not read after).
    Matrix xs = std::move(c.x);
    c.x = Matrix();
    lx::ApplyXScaling(xs.v.data(), n, m, o.centerX, o.scaleX, model.xMean.data(), model.xStd.data());
    model.scoreVariance.assign(static_cast<std::size_t>(A), 0.0);
    int extracted = 0;
    for (int a = 0; a < A; ++a) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += t.at(a, i) * t.at(a, i);
        const double var = sum / (n - 1.0);
        model.scoreVariance[a] = std::isfinite(var) && var > 0.0 ? var : 0.0;
        extracted += model.scoreVariance[a] > 0.0;
    }
    // NIPALS keeps its sums one running total over the table; the other methods sum blocks of
    // rows side by side.
    CalibrationResiduals pass =
        ResidualsOfCalibration(xs, model.p, t, A, model.scoreVariance, model.method != "nipals");
    AddVariance(model, "x", pass.ss, pass.total);
    Matrix& residual = pass.residual;
    model.diagnostics = true;
    model.t2Limit = T2Limit(extracted, n);

    c.comps = ComponentNames(kind.componentPrefix, A);
    const std::vector<std::string>& comps = c.comps;
    const std::vector<std::string>& objects = d.objectNames;
    const std::vector<std::string>& xNames = d.variableNames;
    const std::vector<std::string>& yNames = d.responseNames;
    model.tables.push_back({"scores", "object", objects, comps, Transposed(t)});
    if (responses)
        model.tables.push_back(
            {"y_scores", "object", objects, comps, TransposedOf(cal.uScores.data(), A, n)});
    model.tables.push_back({"loadings", "variable", xNames, comps, Transposed(model.p)});
    if (responses) {
        model.tables.push_back({"weights", "variable", xNames, comps, Transposed(model.w)});
        model.tables.push_back({"y_loadings", "response", yNames, comps, Transposed(model.q)});
    }
    model.tables.push_back({"object_statistics", "object", objects, {"T2", "Q", "beyond limits"},
                            std::move(pass.statistics)});
    if (o.missing == 1) KeepGapStatistics(t, residual, model);
    model.residual = std::move(residual);
    model.scaledX = std::move(xs);
    model.inUse = A;
    model.residualCount = o.missing == 1 ? 0 : A;
}

void ValidationObjectStatistics(Model& model, const std::vector<std::string>& names,
                                const Matrix& scores, const Matrix& residual) {
    model.tables.push_back({"test_object_statistics", "object", names, {"T2", "Q", "beyond limits"},
                            ObjectStatistics(scores, residual, model.scoreVariance, scores.cols)});
}

Table& TableNamed(Model& model, const char* name) {
    for (Table& t : model.tables)
        if (t.name == name) return t;
    Fail(kInternal, std::string("the model lacks its table \"") + name + "\"", "model");
}

void UseCalibrationCount(Model& model, int k) {
    const int n = model.calScores.cols;
    model.inUse = k;
    const auto deflate = [&](Matrix& e, const auto& score) {
        for (int a = 0; a < k; ++a) {
            const double* pa = model.p.row(a);
            for (int i = 0; i < e.rows; ++i) {
                double* r = e.row(i);
                const double t = score(i, a);
                for (int j = 0; j < e.cols; ++j) r[j] -= t * pa[j];
            }
        }
    };
    int extracted = 0;
    for (int a = 0; a < k; ++a) extracted += model.scoreVariance[a] > 0.0;
    model.t2Limit = T2Limit(extracted, n);
    // Right after the calibration at this count, its residual and object statistics serve as
    // they are (the same values the deflation here gives).
    const bool current = model.residualCount == k;
    model.residualCount = 0;
    Matrix residual;
    if (current) {
        residual = std::move(model.residual);
    } else {
        residual = model.scaledX;
        deflate(residual, [&](int i, int a) { return model.calScores.at(a, i); });
        TableNamed(model, "object_statistics").values =
            ObjectStatistics(Transposed(model.calScores), residual, model.scoreVariance, k);
    }
    if (model.testScaled.rows > 0) {
        Matrix e = model.testScaled;
        deflate(e, [&](int i, int a) { return model.testScores.at(i, a); });
        TableNamed(model, "test_object_statistics").values =
            ObjectStatistics(model.testScores, e, model.scoreVariance, k);
    }
    if (model.missing == 1 || model.fittedWithGaps) KeepGapStatistics(model.calScores, residual, model);
    // The Q limit's residual covariance counts a missing cell as a zero residual.
    if (!current)
        for (double& e : residual.v)
            if (Missing(e)) e = 0.0;
    std::lock_guard<std::mutex> lock(model.qMutex);
    model.residual = std::move(residual);
    model.qCount = 0;
}

void Recommend(Model& model, const Matrix& d) {
    const int n = d.rows, A = d.cols;
    if (n < 2 || A < 1) return;
    std::vector<double> mean(static_cast<std::size_t>(A), 0.0);
    for (int a = 0; a < A; ++a) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += d.at(i, a);
        mean[a] = sum / n;
    }
    int best = 0;
    for (int a = 1; a < A; ++a)
        if (mean[a] < mean[best]) best = a;
    if (!std::isfinite(mean[best])) return;
    double spread = 0.0;
    for (int i = 0; i < n; ++i) spread += (d.at(i, best) - mean[best]) * (d.at(i, best) - mean[best]);
    const double se = std::sqrt(spread / (n - 1.0)) / std::sqrt(static_cast<double>(n));
    int chosen = best;
    for (int a = 0; a < best; ++a)
        if (mean[a] <= mean[best] + se) {
            chosen = a;
            break;
        }
    model.recommended = chosen + 1;
}

void DescribeFit(const Options& o, const Data& d, const std::vector<Step>& steps, int components,
                 Model& model) {
    model.kind = o.kind;
    model.threads = o.threads == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : o.threads;
    model.components = components;
    model.objectContributions = o.objectContributions;
    model.variables = d.x.cols;
    model.centerX = o.centerX;
    model.scaleX = o.scaleX;
    model.xScaling = o.xScaling;
    model.centerY = o.centerY;
    model.scaleY = o.scaleY;
    model.yScaling = o.yScaling;
    model.yTransform = o.yTransform;
    model.steps = steps;
    model.plan = o.plan;
    model.variableNames = d.variableNames;
    model.responseNames = d.responseNames;
}

}  // namespace lxa
