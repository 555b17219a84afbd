#include "analysis.h"

#include <Eigen/Dense>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>

#include <cmath>
#include <limits>

#include "errors.h"
#include "numeric/folds.h"
#include "numeric/scaling.h"

namespace lxcli {
namespace {

using nlohmann::json;
constexpr double kConfidence = 0.95;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Column statistics of training rows, by the engine's own code, so the host's scaled data are
// the numbers the library decomposed.
struct Scaling {
    bool center = true, scale = true;
    std::vector<double> mean, std;
};

Scaling FitScaling(const Matrix& train, bool center, bool scale, Matrix* scaled) {
    Scaling s{center, scale, std::vector<double>(train.cols, 0.0),
              std::vector<double>(train.cols, 1.0)};
    *scaled = train;
    lx::Autoscale(scaled->v.data(), train.rows, train.cols, center, scale, s.mean.data(),
                  s.std.data());
    return s;
}

Matrix ApplyScaling(const Scaling& s, Matrix rows) {
    lx::ApplyXScaling(rows.v.data(), rows.rows, rows.cols, s.center, s.scale, s.mean.data(),
                      s.std.data());
    return rows;
}

// Back to original units: the inverse of the zero-deviation rule of the scaling.
double Unscale(const Scaling& s, int k, double v) {
    if (s.scale && s.std[k] != 0.0) v = v * s.std[k];
    if (s.center) v = v + s.mean[k];
    return v;
}

double SumSquares(const Matrix& m) {
    double sum = 0.0;
    for (double v : m.v) sum += v * v;
    return sum;
}

// Score (component-major table, m entries per component) of entry i on component a.
double Entry(const std::vector<double>& table, int m, int a, int i) {
    return table[static_cast<size_t>(a) * m + i];
}

// X residuals after each number of components: ss[a] = sum of squares after a + 1 components.
// scores(i, a) gives the score of row i; p is the component-major loading table.
template <typename Scores>
std::vector<double> XResidualSums(Matrix e, const std::vector<double>& p, int components,
                                  Scores scores, Matrix* last) {
    std::vector<double> ss(components, 0.0);
    for (int a = 0; a < components; ++a) {
        for (int i = 0; i < e.rows; ++i)
            for (int j = 0; j < e.cols; ++j) e.at(i, j) -= scores(i, a) * Entry(p, e.cols, a, j);
        ss[a] = SumSquares(e);
    }
    if (last) *last = e;
    return ss;
}

// Scaled predictions after a + 1 components: sum over b <= a of t_b q_b (q: component a,
// response k at a * k + kk).
template <typename Scores>
std::vector<Matrix> ScaledPredictions(int rows, int responses, const std::vector<double>& q,
                                      int components, Scores scores) {
    std::vector<Matrix> out;
    Matrix sum(rows, responses);
    for (int a = 0; a < components; ++a) {
        for (int i = 0; i < rows; ++i)
            for (int k = 0; k < responses; ++k)
                sum.at(i, k) += scores(i, a) * q[static_cast<size_t>(a) * responses + k];
        out.push_back(sum);
    }
    return out;
}

std::vector<std::string> ComponentNames(const char* prefix, int components) {
    std::vector<std::string> names;
    for (int a = 1; a <= components; ++a) names.push_back(prefix + std::to_string(a));
    return names;
}

// A component-major table (count entries per component) as entries x components.
Matrix FromComponentMajor(const std::vector<double>& table, int count, int components) {
    Matrix m(count, components);
    for (int a = 0; a < components; ++a)
        for (int i = 0; i < count; ++i) m.at(i, a) = Entry(table, count, a, i);
    return m;
}

Matrix FromObjectMajor(const std::vector<double>& table, int count, int components) {
    Matrix m(count, components);
    m.v = table;
    return m;
}

json Number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

double Percent(double residual, double total) { return 100.0 * (1.0 - residual / total); }

// Hotelling T2 limit for calibration objects: A (n - 1) / (n - A) F(0.95; A, n - A).
double T2Limit(int components, int n) {
    if (components < 1 || n - components < 1) return kNaN;
    boost::math::fisher_f f(components, n - components);
    return components * (n - 1.0) / (n - components) * boost::math::quantile(f, kConfidence);
}

// Q (squared prediction error) limit by Jackson and Mudholkar from theta_k = trace(C^k) of the
// residual covariance C = E'E / (n - 1), taken through the n x n Gram matrix; Box's scaled
// chi-squared where their h0 is not positive.
double QLimit(const Matrix& e) {
    const int n = e.rows;
    if (n < 2) return kNaN;
    Eigen::MatrixXd r(n, e.cols);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < e.cols; ++j) r(i, j) = e.at(i, j);
    const Eigen::MatrixXd g = r * r.transpose() / (n - 1.0);
    const Eigen::MatrixXd g2 = g * g;
    const double t1 = g.trace(), t2 = g2.trace(), t3 = (g2 * g).trace();
    if (!(t1 > 0.0) || !(t2 > 0.0)) return 0.0;
    const double z = boost::math::quantile(boost::math::normal(), kConfidence);
    const double h0 = 1.0 - 2.0 * t1 * t3 / (3.0 * t2 * t2);
    if (h0 > 0.0) {
        const double base = z * std::sqrt(2.0 * t2 * h0 * h0) / t1 + 1.0 +
                            t2 * h0 * (h0 - 1.0) / (t1 * t1);
        if (base > 0.0) return t1 * std::pow(base, 1.0 / h0);
    }
    const double gFactor = t2 / t1, h = t1 * t1 / t2;
    return gFactor * boost::math::quantile(boost::math::chi_squared(h), kConfidence);
}

// Rows of m outside or inside [start, start + length).
Matrix SplitTrain(const Matrix& m, int start, int length) {
    Matrix train(m.rows - length, m.cols), held(length, m.cols);
    lx::SplitRows(m.v.data(), m.rows, m.cols, length, start, train.v.data(), held.v.data());
    return train;
}
Matrix SplitHeld(const Matrix& m, int start, int length) {
    Matrix train(m.rows - length, m.cols), held(length, m.cols);
    lx::SplitRows(m.v.data(), m.rows, m.cols, length, start, train.v.data(), held.v.data());
    return held;
}

struct Fold {
    int start = 0, length = 0;
};
std::vector<Fold> Folds(int n) {
    int size = 0, rem = 0;
    lx::FoldPlan(n, &size, &rem);
    std::vector<Fold> folds;
    for (int j = 0; j < lx::kFoldCount; ++j) {
        Fold f;
        f.length = lx::FoldBounds(size, j, rem, &f.start);
        folds.push_back(f);
    }
    return folds;
}

json Header(const Problem& pr) {
    static const char* kinds[] = {"pca", "pls1", "pls2"};
    json h;
    h["command"] = kinds[static_cast<int>(pr.kind)];
    h["file"] = pr.file;
    h["objects"] = pr.x.rows;
    h["xVariables"] = pr.x.cols;
    if (pr.kind != ModelKind::Pca) h["responses"] = pr.yNames;
    h["components"] = pr.components;
    h["centerX"] = pr.switches.centerX;
    h["scaleX"] = pr.switches.scaleX;
    if (pr.kind != ModelKind::Pca) {
        h["centerY"] = pr.switches.centerY;
        h["scaleY"] = pr.switches.scaleY;
    }
    h["validation"] = pr.validation == Validation::Cross  ? "cross-validation"
                      : pr.validation == Validation::Test ? "test set"
                                                          : "none";
    if (pr.validation == Validation::Cross) h["folds"] = lx::kFoldCount;
    if (pr.validation == Validation::Test) {
        h["testFile"] = pr.testFile;
        h["testObjects"] = pr.testX.rows;
    }
    return h;
}

// Explained variance entries (percent) from residual sums after each component.
void AddVariance(json& rows, const char* key, const std::vector<double>& ss, double total) {
    double previous = total;
    for (size_t a = 0; a < ss.size(); ++a) {
        rows[a][key] = {{"explained", Number(100.0 * (previous - ss[a]) / total)},
                        {"cumulative", Number(Percent(ss[a], total))}};
        previous = ss[a];
    }
}

Analysis AnalysePca(const Problem& pr, const Progress& progress) {
    const int n = pr.x.rows, m = pr.x.cols, A = pr.components;
    const bool test = pr.validation == Validation::Test;
    progress("PCA model");
    const PcaTables cal = CallPca(pr.x, A, pr.switches, test ? pr.testX.rows : kNoValidation,
                                  test ? &pr.testX : nullptr);
    Matrix xs;
    const Scaling sx = FitScaling(pr.x, pr.switches.centerX, pr.switches.scaleX, &xs);
    const double total = SumSquares(xs);
    Matrix residual;
    const auto score = [&](int i, int a) { return Entry(cal.t, n, a, i); };
    const std::vector<double> ss = XResidualSums(xs, cal.p, A, score, &residual);

    Analysis out;
    json summary = Header(pr);
    json rows = json::array();
    std::vector<double> eigen(A, 0.0);
    for (int a = 0; a < A; ++a) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += score(i, a) * score(i, a);
        eigen[a] = sum / (n - 1.0);
        rows.push_back({{"component", a + 1}, {"eigenvalue", Number(eigen[a])}});
    }
    AddVariance(rows, "x", ss, total);

    // Components the decomposition left zero (early stop) add nothing to T2.
    int extracted = 0;
    for (int a = 0; a < A; ++a) extracted += eigen[a] > 0.0;
    const auto objectStatistics = [&](const Matrix& e, auto scores, int count) {
        Matrix stats(count, 2);
        for (int i = 0; i < count; ++i) {
            double t2 = 0.0, q = 0.0;
            for (int a = 0; a < A; ++a)
                if (eigen[a] > 0.0) t2 += scores(i, a) * scores(i, a) / eigen[a];
            for (int j = 0; j < m; ++j) q += e.at(i, j) * e.at(i, j);
            stats.at(i, 0) = t2;
            stats.at(i, 1) = q;
        }
        return stats;
    };
    const Matrix stats = objectStatistics(residual, score, n);
    const double t2Limit = T2Limit(extracted, n), qLimit = QLimit(residual);
    summary["limits"] = {{"confidence", kConfidence}, {"t2", Number(t2Limit)}, {"q", Number(qLimit)}};
    const auto objectList = [&](const std::vector<std::string>& names, const Matrix& st) {
        json list = json::array();
        for (int i = 0; i < st.rows; ++i)
            list.push_back({{"name", names[i]}, {"t2", Number(st.at(i, 0))},
                            {"q", Number(st.at(i, 1))},
                            {"beyondLimits", st.at(i, 0) > t2Limit || st.at(i, 1) > qLimit}});
        return list;
    };
    summary["objectStatistics"] = objectList(pr.objects, stats);

    const std::vector<std::string> pcs = ComponentNames("PC", A);
    out.tables.push_back({"scores", "object", pr.objects, pcs, FromComponentMajor(cal.t, n, A)});
    out.tables.push_back({"loadings", "variable", pr.xNames, pcs, FromComponentMajor(cal.p, m, A)});

    std::vector<double> validationSs;
    double validationTotal = 0.0;
    if (test) {
        const int N = pr.testX.rows;
        const Matrix held = ApplyScaling(sx, pr.testX);
        validationTotal = SumSquares(held);
        Matrix e;
        const auto testScore = [&](int r, int a) { return cal.tNew[static_cast<size_t>(r) * A + a]; };
        validationSs = XResidualSums(held, cal.p, A, testScore, &e);
        out.tables.push_back({"validation_scores", "object", pr.testObjects, pcs,
                              FromObjectMajor(cal.tNew, N, A)});
        const Matrix testStats = objectStatistics(e, testScore, N);
        summary["testObjectStatistics"] = objectList(pr.testObjects, testStats);
        out.tables.push_back({"test_object_statistics", "object", pr.testObjects, {"T2", "Q"}, testStats});
    } else if (pr.validation == Validation::Cross) {
        progress("PCA cross-validation");
        const PcaTables cv = CallPca(pr.x, A, pr.switches, kCrossValidation, nullptr);
        out.tables.push_back({"validation_scores", "object", pr.objects, pcs,
                              FromObjectMajor(cv.tNew, n, A)});
        // The cross-validation call returns no fold model, so the held-out residuals come from
        // one test-set call per fold of the same plan.
        validationSs.assign(A, 0.0);
        int foldIndex = 0;
        for (const Fold& f : Folds(n)) {
            progress("PCA fold " + std::to_string(++foldIndex) + "/" + std::to_string(lx::kFoldCount));
            if (f.length == 0) continue;
            const Matrix train = SplitTrain(pr.x, f.start, f.length);
            const Matrix heldRaw = SplitHeld(pr.x, f.start, f.length);
            const PcaTables fold = CallPca(train, A, pr.switches, f.length, &heldRaw);
            Matrix trainScaled;
            const Scaling fs = FitScaling(train, pr.switches.centerX, pr.switches.scaleX, &trainScaled);
            const Matrix held = ApplyScaling(fs, heldRaw);
            validationTotal += SumSquares(held);
            const auto foldScore = [&](int r, int a) { return fold.tNew[static_cast<size_t>(r) * A + a]; };
            const std::vector<double> foldSs = XResidualSums(held, fold.p, A, foldScore, nullptr);
            for (int a = 0; a < A; ++a) validationSs[a] += foldSs[a];
        }
    }
    if (!validationSs.empty()) AddVariance(rows, "xValidation", validationSs, validationTotal);
    summary["perComponent"] = rows;

    Matrix variance(A, 5);
    for (int a = 0; a < A; ++a) {
        const json& r = rows[a];
        const auto get = [](const json& j) { return j.is_number() ? j.get<double>() : kNaN; };
        variance.at(a, 0) = eigen[a];
        variance.at(a, 1) = get(r["x"]["explained"]);
        variance.at(a, 2) = get(r["x"]["cumulative"]);
        variance.at(a, 3) = r.contains("xValidation") ? get(r["xValidation"]["explained"]) : kNaN;
        variance.at(a, 4) = r.contains("xValidation") ? get(r["xValidation"]["cumulative"]) : kNaN;
    }
    out.tables.push_back({"explained_variance", "component", pcs,
                          {"eigenvalue", "X explained %", "X cumulative %",
                           "X validation explained %", "X validation cumulative %"},
                          variance});
    out.tables.push_back({"object_statistics", "object", pr.objects, {"T2", "Q"}, stats});
    out.summary = summary;
    return out;
}

// Per-response error figures in original units from predictions after each component.
struct ResponseErrors {
    std::vector<std::vector<double>> rmse, r2;  // [component][response]
};
ResponseErrors Errors(const Matrix& measured, const std::vector<Matrix>& predicted) {
    const int n = measured.rows, k = measured.cols;
    ResponseErrors e;
    std::vector<double> total(k, 0.0);
    for (int kk = 0; kk < k; ++kk) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += measured.at(i, kk);
        const double mean = sum / n;
        for (int i = 0; i < n; ++i) total[kk] += (measured.at(i, kk) - mean) * (measured.at(i, kk) - mean);
    }
    for (const Matrix& p : predicted) {
        std::vector<double> rmse(k), r2(k);
        for (int kk = 0; kk < k; ++kk) {
            double press = 0.0;
            for (int i = 0; i < n; ++i) {
                const double d = measured.at(i, kk) - p.at(i, kk);
                press += d * d;
            }
            rmse[kk] = std::sqrt(press / n);
            r2[kk] = 1.0 - press / total[kk];
        }
        e.rmse.push_back(rmse);
        e.r2.push_back(r2);
    }
    return e;
}

Matrix Unscaled(const Scaling& sy, Matrix scaled) {
    for (int i = 0; i < scaled.rows; ++i)
        for (int k = 0; k < scaled.cols; ++k) scaled.at(i, k) = Unscale(sy, k, scaled.at(i, k));
    return scaled;
}

// Y residual sums in scaled units after each component.
std::vector<double> YResidualSums(const Matrix& ys, const std::vector<Matrix>& predicted) {
    std::vector<double> ss;
    for (const Matrix& p : predicted) {
        double sum = 0.0;
        for (size_t e = 0; e < ys.v.size(); ++e) sum += (ys.v[e] - p.v[e]) * (ys.v[e] - p.v[e]);
        ss.push_back(sum);
    }
    return ss;
}

Analysis AnalysePls(const Problem& pr, const Progress& progress) {
    const bool pls2 = pr.kind == ModelKind::Pls2;
    const char* name = pls2 ? "PLS2" : "PLS1";
    const int n = pr.x.rows, m = pr.x.cols, k = pr.y.cols, A = pr.components;
    const bool test = pr.validation == Validation::Test;
    progress(std::string(name) + " model");
    const PlsTables cal = CallPls(pls2, pr.x, pr.y, A, pr.switches,
                                  test ? pr.testX.rows : kNoValidation, test ? &pr.testX : nullptr,
                                  test ? &pr.testY : nullptr);
    Matrix xs, ys;
    const Scaling sx = FitScaling(pr.x, pr.switches.centerX, pr.switches.scaleX, &xs);
    const Scaling sy = FitScaling(pr.y, pr.switches.centerY, pr.switches.scaleY, &ys);
    const auto score = [&](int i, int a) { return Entry(cal.t, n, a, i); };
    const std::vector<double> xSs = XResidualSums(xs, cal.p, A, score, nullptr);
    const std::vector<Matrix> fittedScaled = ScaledPredictions(n, k, cal.q, A, score);
    std::vector<Matrix> fitted;
    for (const Matrix& f : fittedScaled) fitted.push_back(Unscaled(sy, f));
    const ResponseErrors calErrors = Errors(pr.y, fitted);

    Analysis out;
    json summary = Header(pr);
    json rows = json::array();
    for (int a = 0; a < A; ++a) rows.push_back({{"component", a + 1}});
    AddVariance(rows, "x", xSs, SumSquares(xs));
    AddVariance(rows, "y", YResidualSums(ys, fittedScaled), SumSquares(ys));

    const std::vector<std::string> lvs = ComponentNames("LV", A);
    out.tables.push_back({"scores", "object", pr.objects, lvs, FromComponentMajor(cal.t, n, A)});
    out.tables.push_back({"y_scores", "object", pr.objects, lvs, FromComponentMajor(cal.u, n, A)});
    out.tables.push_back({"loadings", "variable", pr.xNames, lvs, FromComponentMajor(cal.p, m, A)});
    out.tables.push_back({"weights", "variable", pr.xNames, lvs, FromComponentMajor(cal.w, m, A)});
    Matrix yLoadings(k, A);
    for (int a = 0; a < A; ++a)
        for (int kk = 0; kk < k; ++kk) yLoadings.at(kk, a) = cal.q[static_cast<size_t>(a) * k + kk];
    out.tables.push_back({"y_loadings", "response", pr.yNames, lvs, yLoadings});

    // Validation: predictions of held-out objects in original units, and X and Y residual sums
    // in the scaled units of the model that predicted them.
    std::vector<Matrix> validated;
    std::vector<double> xValSs, yValSs;
    double xValTotal = 0.0, yValTotal = 0.0;
    Matrix measured;
    std::vector<std::string> validatedNames;
    const auto accumulate = [&](const PlsTables& model, const Scaling& fx, const Scaling& fy,
                                const Matrix& heldX, const Matrix& heldY, int offset) {
        const int h = heldX.rows;
        const Matrix xh = ApplyScaling(fx, heldX);
        const Matrix yh = ApplyScaling(fy, heldY);
        const auto heldScore = [&](int r, int a) { return model.tNew[static_cast<size_t>(r) * A + a]; };
        const std::vector<double> xs2 = XResidualSums(xh, model.p, A, heldScore, nullptr);
        const std::vector<Matrix> ps = ScaledPredictions(h, k, model.q, A, heldScore);
        const std::vector<double> ys2 = YResidualSums(yh, ps);
        xValTotal += SumSquares(xh);
        yValTotal += SumSquares(yh);
        for (int a = 0; a < A; ++a) {
            xValSs[a] += xs2[a];
            yValSs[a] += ys2[a];
            const Matrix p = Unscaled(fy, ps[a]);
            for (int i = 0; i < h; ++i)
                for (int kk = 0; kk < k; ++kk) validated[a].at(offset + i, kk) = p.at(i, kk);
        }
    };
    if (pr.validation != Validation::None) {
        const int count = test ? pr.testX.rows : n;
        validated.assign(A, Matrix(count, k));
        xValSs.assign(A, 0.0);
        yValSs.assign(A, 0.0);
        measured = test ? pr.testY : pr.y;
        validatedNames = test ? pr.testObjects : pr.objects;
    }
    if (test) {
        accumulate(cal, sx, sy, pr.testX, pr.testY, 0);
        out.tables.push_back({"validation_scores", "object", pr.testObjects, lvs,
                              FromObjectMajor(cal.tNew, pr.testX.rows, A)});
        out.tables.push_back({"validation_y_table", "object", pr.testObjects, lvs,
                              FromComponentMajor(cal.uNew, pr.testX.rows, A)});
    } else if (pr.validation == Validation::Cross) {
        progress(std::string(name) + " cross-validation");
        const PlsTables cv = CallPls(pls2, pr.x, pr.y, A, pr.switches, kCrossValidation, nullptr, nullptr);
        out.tables.push_back({"validation_scores", "object", pr.objects, lvs, FromObjectMajor(cv.tNew, n, A)});
        out.tables.push_back({"validation_y_table", "object", pr.objects, lvs, FromComponentMajor(cv.uNew, n, A)});
        // The cross-validation call returns no fold model (no q), so the predictions come from
        // one test-set call per fold of the same plan.
        int foldIndex = 0;
        for (const Fold& f : Folds(n)) {
            progress(std::string(name) + " fold " + std::to_string(++foldIndex) + "/" +
                     std::to_string(lx::kFoldCount));
            if (f.length == 0) continue;
            const Matrix trainX = SplitTrain(pr.x, f.start, f.length), heldX = SplitHeld(pr.x, f.start, f.length);
            const Matrix trainY = SplitTrain(pr.y, f.start, f.length), heldY = SplitHeld(pr.y, f.start, f.length);
            const PlsTables fold = CallPls(pls2, trainX, trainY, A, pr.switches, f.length, &heldX, &heldY);
            Matrix scratch;
            const Scaling fx = FitScaling(trainX, pr.switches.centerX, pr.switches.scaleX, &scratch);
            const Scaling fy = FitScaling(trainY, pr.switches.centerY, pr.switches.scaleY, &scratch);
            accumulate(fold, fx, fy, heldX, heldY, f.start);
        }
    }
    if (!validated.empty()) {
        AddVariance(rows, "xValidation", xValSs, xValTotal);
        AddVariance(rows, "yValidation", yValSs, yValTotal);
    }
    const ResponseErrors valErrors = validated.empty() ? ResponseErrors{} : Errors(measured, validated);
    const char* valKey = test ? "rmsep" : "rmsecv";
    for (int a = 0; a < A; ++a) {
        json responses = json::array();
        for (int kk = 0; kk < k; ++kk) {
            json r = {{"name", pr.yNames[kk]}, {"rmsec", Number(calErrors.rmse[a][kk])},
                      {"r2", Number(calErrors.r2[a][kk])}};
            if (!validated.empty()) {
                r[valKey] = Number(valErrors.rmse[a][kk]);
                r["q2"] = Number(valErrors.r2[a][kk]);
            }
            responses.push_back(r);
        }
        rows[a]["responses"] = responses;
    }
    summary["perComponent"] = rows;

    // Regression coefficients of the full model, B = W (P'W)^-1 Q', over the components the
    // decomposition extracted (an early stop leaves all-zero components).
    std::vector<int> used;
    for (int a = 0; a < A; ++a) {
        double tt = 0.0;
        for (int i = 0; i < n; ++i) tt += score(i, a) * score(i, a);
        if (tt > 0.0 && std::isfinite(tt)) used.push_back(a);
    }
    const int u = static_cast<int>(used.size());
    Eigen::MatrixXd W(m, u), P(m, u), Q(k, u);
    for (int c = 0; c < u; ++c) {
        for (int j = 0; j < m; ++j) {
            W(j, c) = Entry(cal.w, m, used[c], j);
            P(j, c) = Entry(cal.p, m, used[c], j);
        }
        for (int kk = 0; kk < k; ++kk) Q(kk, c) = cal.q[static_cast<size_t>(used[c]) * k + kk];
    }
    Eigen::MatrixXd B = Eigen::MatrixXd::Zero(m, k);
    if (u > 0) B = W * (P.transpose() * W).partialPivLu().solve(Q.transpose());
    Matrix scaledB(m, k), originalB(m + 1, k);
    for (int kk = 0; kk < k; ++kk) {
        double intercept = pr.switches.centerY ? sy.mean[kk] : 0.0;
        const double fy = pr.switches.scaleY && sy.std[kk] != 0.0 ? sy.std[kk] : 1.0;
        for (int j = 0; j < m; ++j) {
            scaledB.at(j, kk) = B(j, kk);
            const double fx = pr.switches.scaleX && sx.std[j] != 0.0 ? sx.std[j] : 1.0;
            const double b = B(j, kk) * fy / fx;
            originalB.at(j + 1, kk) = b;
            if (pr.switches.centerX) intercept -= sx.mean[j] * b;
        }
        originalB.at(0, kk) = intercept;
    }
    std::vector<std::string> withIntercept{"(intercept)"};
    withIntercept.insert(withIntercept.end(), pr.xNames.begin(), pr.xNames.end());
    out.tables.push_back({"coefficients_scaled", "variable", pr.xNames, pr.yNames, scaledB});
    out.tables.push_back({"coefficients", "variable", withIntercept, pr.yNames, originalB});

    // Fitted and validated predictions with A components, beside the measured values.
    const auto predictionTable = [&](const char* tableName, const std::vector<std::string>& names,
                                     const Matrix& y, const Matrix& predicted) {
        std::vector<std::string> cols;
        Matrix values(y.rows, 2 * k);
        for (int kk = 0; kk < k; ++kk) {
            cols.push_back(pr.yNames[kk] + " measured");
            cols.push_back(pr.yNames[kk] + " predicted");
            for (int i = 0; i < y.rows; ++i) {
                values.at(i, 2 * kk) = y.at(i, kk);
                values.at(i, 2 * kk + 1) = predicted.at(i, kk);
            }
        }
        out.tables.push_back({tableName, "object", names, cols, values});
    };
    if (A > 0) predictionTable("fitted", pr.objects, pr.y, fitted[A - 1]);
    if (A > 0 && !validated.empty()) predictionTable("validated", validatedNames, measured, validated[A - 1]);

    // VIP: sqrt(m * sum_a SSY_a w_aj^2 / sum_a SSY_a), SSY_a = (q_a'q_a)(t_a't_a), w unit length.
    Matrix vip(m, 1);
    {
        std::vector<double> ssy(A, 0.0);
        double ssyTotal = 0.0;
        for (int a = 0; a < A; ++a) {
            double tt = 0.0, qq = 0.0;
            for (int i = 0; i < n; ++i) tt += score(i, a) * score(i, a);
            for (int kk = 0; kk < k; ++kk) qq += cal.q[static_cast<size_t>(a) * k + kk] * cal.q[static_cast<size_t>(a) * k + kk];
            ssy[a] = std::isfinite(tt * qq) ? tt * qq : 0.0;
            ssyTotal += ssy[a];
        }
        for (int j = 0; j < m; ++j) {
            double sum = 0.0;
            for (int a = 0; a < A; ++a)
                if (ssy[a] > 0.0) sum += ssy[a] * Entry(cal.w, m, a, j) * Entry(cal.w, m, a, j);
            vip.at(j, 0) = std::sqrt(m * sum / ssyTotal);
        }
    }
    out.tables.push_back({"vip", "variable", pr.xNames, {"VIP"}, vip});

    Matrix perComponent(A, 4 * k);
    std::vector<std::string> perComponentCols;
    for (int kk = 0; kk < k; ++kk)
        for (const char* figure : {"RMSEC", "R2", test ? "RMSEP" : "RMSECV", "Q2"})
            perComponentCols.push_back(pr.yNames[kk] + " " + figure);
    for (int a = 0; a < A; ++a)
        for (int kk = 0; kk < k; ++kk) {
            perComponent.at(a, 4 * kk) = calErrors.rmse[a][kk];
            perComponent.at(a, 4 * kk + 1) = calErrors.r2[a][kk];
            perComponent.at(a, 4 * kk + 2) = validated.empty() ? kNaN : valErrors.rmse[a][kk];
            perComponent.at(a, 4 * kk + 3) = validated.empty() ? kNaN : valErrors.r2[a][kk];
        }
    out.tables.push_back({"errors", "component", lvs, perComponentCols, perComponent});
    Matrix variance(A, 8);
    for (int a = 0; a < A; ++a) {
        int c = 0;
        for (const char* side : {"x", "xValidation", "y", "yValidation"})
            for (const char* figure : {"explained", "cumulative"}) {
                const json& r = rows[a];
                variance.at(a, c++) = r.contains(side) && r[side][figure].is_number()
                                          ? r[side][figure].get<double>() : kNaN;
            }
    }
    out.tables.push_back({"explained_variance", "component", lvs,
                          {"X explained %", "X cumulative %", "X validation explained %",
                           "X validation cumulative %", "Y explained %", "Y cumulative %",
                           "Y validation explained %", "Y validation cumulative %"},
                          variance});

    out.summary = summary;
    out.model = {pls2 ? "pls2" : "pls1", pr.xNames, pr.yNames, A, pr.switches,
                 sx.mean, sx.std, sy.mean, sy.std, scaledB};
    return out;
}

}  // namespace

int SmallestTrainingSet(int rows, Validation validation) {
    if (validation != Validation::Cross) return rows;
    int largest = 0;
    for (const Fold& f : Folds(rows)) largest = std::max(largest, f.length);
    return rows - largest;
}

Analysis Analyse(const Problem& problem, const Progress& progress) {
    return problem.kind == ModelKind::Pca ? AnalysePca(problem, progress)
                                          : AnalysePls(problem, progress);
}

Matrix Predict(const SavedModel& model, const Matrix& x) {
    Scaling sx{model.switches.centerX, model.switches.scaleX, model.xMean, model.xStd};
    Scaling sy{model.switches.centerY, model.switches.scaleY, model.yMean, model.yStd};
    const Matrix xs = ApplyScaling(sx, x);
    const int k = model.coefficients.cols;
    Matrix y(x.rows, k);
    for (int i = 0; i < x.rows; ++i)
        for (int kk = 0; kk < k; ++kk) {
            double sum = 0.0;
            for (int j = 0; j < x.cols; ++j) sum += xs.at(i, j) * model.coefficients.at(j, kk);
            y.at(i, kk) = Unscale(sy, kk, sum);
        }
    return y;
}

}  // namespace lxcli
