#include "analysis/preprocessing.h"

#include <cmath>
#include <cstdlib>

#include "analysis/failure.h"

namespace lxa {
namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto end = s.find(separator, start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// A whole decimal number in 0 .. 100000, or -1.
int SmallInteger(const std::string& s) {
    if (s.empty() || s.size() > 6) return -1;
    for (char c : s)
        if (c < '0' || c > '9') return -1;
    const int v = std::atoi(s.c_str());
    return v <= 100000 ? v : -1;
}

std::string RowText(int row) { return "row " + std::to_string(row + 1); }

int Caller(const int* index, int i) { return index ? index[i] : i; }

void Snv(Matrix& x, const int* rowIndex) {
    const int m = x.cols;
    for (int i = 0; i < x.rows; ++i) {
        double* r = x.row(i);
        double sum = 0.0;
        for (int j = 0; j < m; ++j) sum += r[j];
        const double mean = sum / m;
        double squares = 0.0;
        for (int j = 0; j < m; ++j) squares += (r[j] - mean) * (r[j] - mean);
        const double sd = std::sqrt(squares / (m - 1.0));
        if (!(sd > 0.0) || !std::isfinite(sd))
            Fail(kData,
                 "SNV: " + RowText(Caller(rowIndex, i)) +
                     " has no spread (all its values are equal), so it cannot be divided by its "
                     "standard deviation",
                 "x", Caller(rowIndex, i));
        for (int j = 0; j < m; ++j) r[j] = (r[j] - mean) / sd;
    }
}

void MscReference(const Matrix& x, std::vector<double>& reference) {
    reference.assign(static_cast<std::size_t>(x.cols), 0.0);
    for (int i = 0; i < x.rows; ++i)
        for (int j = 0; j < x.cols; ++j) reference[j] += x.at(i, j);
    for (int j = 0; j < x.cols; ++j) reference[j] = reference[j] / x.rows;
}

void Msc(const std::vector<double>& reference, Matrix& x, const int* rowIndex) {
    const int m = x.cols;
    double rs = 0.0;
    for (int j = 0; j < m; ++j) rs += reference[j];
    const double rMean = rs / m;
    double rr = 0.0;
    for (int j = 0; j < m; ++j) rr += (reference[j] - rMean) * (reference[j] - rMean);
    for (int i = 0; i < x.rows; ++i) {
        double* r = x.row(i);
        double sum = 0.0;
        for (int j = 0; j < m; ++j) sum += r[j];
        const double mean = sum / m;
        double rx = 0.0;
        for (int j = 0; j < m; ++j) rx += (reference[j] - rMean) * (r[j] - mean);
        const double slope = rx / rr;
        const double intercept = mean - slope * rMean;
        if (!(slope != 0.0) || !std::isfinite(slope) || !std::isfinite(intercept))
            Fail(kData,
                 "MSC: " + RowText(Caller(rowIndex, i)) +
                     " cannot be corrected: its regression on the reference spectrum has slope " +
                     (std::isfinite(slope) ? "0" : "not a number") +
                     (rr > 0.0 ? "" : " (the reference spectrum is constant)"),
                 "x", Caller(rowIndex, i));
        for (int j = 0; j < m; ++j) r[j] = (r[j] - intercept) / slope;
    }
}

void SavitzkyGolay(const Step& s, Matrix& x) {
    const int m = x.cols, w = s.window, half = w / 2;
    const std::vector<double> centre = SavitzkyGolayWeights(w, s.order, s.derivative, 0);
    std::vector<std::vector<double>> left, right;
    for (int e = 0; e < half; ++e) {
        left.push_back(SavitzkyGolayWeights(w, s.order, s.derivative, e - half));
        right.push_back(SavitzkyGolayWeights(w, s.order, s.derivative, e + 1));
    }
    std::vector<double> out(static_cast<std::size_t>(m));
    for (int i = 0; i < x.rows; ++i) {
        const double* r = x.row(i);
        for (int j = 0; j < m; ++j) {
            const double* weights;
            int start;
            if (j < half) {
                weights = left[j].data();
                start = 0;
            } else if (j >= m - half) {
                weights = right[j - (m - half)].data();
                start = m - w;
            } else {
                weights = centre.data();
                start = j - half;
            }
            double sum = 0.0;
            for (int t = 0; t < w; ++t) sum += weights[t] * r[start + t];
            out[j] = sum;
        }
        for (int j = 0; j < m; ++j) x.at(i, j) = out[j];
    }
}

void Apply(const Step& s, Matrix& x, const int* rowIndex) {
    switch (s.kind) {
        case Step::kSnv: Snv(x, rowIndex); break;
        case Step::kMsc: Msc(s.reference, x, rowIndex); break;
        case Step::kSavitzkyGolay: SavitzkyGolay(s, x); break;
    }
}

}  // namespace

std::vector<double> SavitzkyGolayWeights(int window, int order, int derivative, int at) {
    // Least squares on positions z = (i - half) / half in [-1, 1] (well conditioned), by
    // modified Gram-Schmidt on the Vandermonde columns: V = Q R, so the fitted coefficients are
    // c = R^-1 Q' y and the derivative at z0 is g' c with g_k = d^d/dz^d z^k at z0. The weight of
    // y_i is (Q R^-T g)_i, divided by half^d to return to unit spacing.
    const int half = window / 2, p = order + 1;
    const double scale = half > 0 ? static_cast<double>(half) : 1.0;
    Matrix q(window, p);
    for (int i = 0; i < window; ++i) {
        const double z = (i - half) / scale;
        double power = 1.0;
        for (int k = 0; k < p; ++k) {
            q.at(i, k) = power;
            power = power * z;
        }
    }
    Matrix r(p, p);
    for (int k = 0; k < p; ++k) {
        for (int l = 0; l < k; ++l) {
            double dot = 0.0;
            for (int i = 0; i < window; ++i) dot += q.at(i, l) * q.at(i, k);
            r.at(l, k) = dot;
            for (int i = 0; i < window; ++i) q.at(i, k) = q.at(i, k) - dot * q.at(i, l);
        }
        double norm = 0.0;
        for (int i = 0; i < window; ++i) norm += q.at(i, k) * q.at(i, k);
        norm = std::sqrt(norm);
        r.at(k, k) = norm;
        for (int i = 0; i < window; ++i) q.at(i, k) = q.at(i, k) / norm;
    }
    const double z0 = at / scale;
    std::vector<double> g(static_cast<std::size_t>(p), 0.0);
    for (int k = derivative; k < p; ++k) {
        double factor = 1.0;
        for (int d = 0; d < derivative; ++d) factor = factor * (k - d);
        double power = 1.0;
        for (int e = 0; e < k - derivative; ++e) power = power * z0;
        g[k] = factor * power;
    }
    // v := R^-T g (forward substitution: R' is lower triangular).
    std::vector<double> v(static_cast<std::size_t>(p), 0.0);
    for (int k = 0; k < p; ++k) {
        double sum = g[k];
        for (int l = 0; l < k; ++l) sum = sum - r.at(l, k) * v[l];
        v[k] = sum / r.at(k, k);
    }
    double unit = 1.0;
    for (int d = 0; d < derivative; ++d) unit = unit * scale;
    std::vector<double> weights(static_cast<std::size_t>(window), 0.0);
    for (int i = 0; i < window; ++i) {
        double sum = 0.0;
        for (int k = 0; k < p; ++k) sum += q.at(i, k) * v[k];
        weights[i] = sum / unit;
    }
    return weights;
}

std::vector<Step> ParseSteps(const std::string& text) {
    std::vector<Step> steps;
    if (Trim(text).empty()) return steps;
    for (const std::string& raw : Split(text, ',')) {
        const std::string item = Trim(raw);
        Step s;
        if (item == "snv") {
            s.kind = Step::kSnv;
        } else if (item == "msc") {
            s.kind = Step::kMsc;
        } else if (item.rfind("sg:", 0) == 0) {
            const std::vector<std::string> parts = Split(item, ':');
            if (parts.size() != 4)
                Fail(kArgument,
                     "preprocessing \"" + item + "\": write sg:WINDOW:ORDER:DERIV, e.g. sg:15:2:1",
                     "steps");
            s.kind = Step::kSavitzkyGolay;
            s.window = SmallInteger(parts[1]);
            s.order = SmallInteger(parts[2]);
            s.derivative = SmallInteger(parts[3]);
            if (s.window < 3 || s.window % 2 == 0)
                Fail(kArgument,
                     "preprocessing \"" + item + "\": the window must be an odd number of at least 3",
                     "steps");
            if (s.order < 0 || s.order >= s.window)
                Fail(kArgument,
                     "preprocessing \"" + item +
                         "\": the polynomial order must be a whole number below the window",
                     "steps");
            if (s.derivative < 0 || s.derivative > 2 || s.derivative > s.order)
                Fail(kArgument,
                     "preprocessing \"" + item +
                         "\": the derivative must be 0, 1 or 2 and not above the order",
                     "steps");
        } else {
            Fail(kArgument,
                 "unknown preprocessing \"" + item + "\" (use snv, msc or sg:WINDOW:ORDER:DERIV)",
                 "steps");
        }
        steps.push_back(s);
    }
    return steps;
}

std::string StepsText(const std::vector<Step>& steps) {
    std::string text;
    for (const Step& s : steps) {
        if (!text.empty()) text += ",";
        if (s.kind == Step::kSnv) text += "snv";
        if (s.kind == Step::kMsc) text += "msc";
        if (s.kind == Step::kSavitzkyGolay)
            text += "sg:" + std::to_string(s.window) + ":" + std::to_string(s.order) + ":" +
                    std::to_string(s.derivative);
    }
    return text;
}

void CheckSteps(const std::vector<Step>& steps, int m) {
    for (const Step& s : steps) {
        if ((s.kind == Step::kSnv || s.kind == Step::kMsc) && m < 2)
            Fail(kModel, std::string(s.kind == Step::kSnv ? "SNV" : "MSC") +
                             " needs at least two X variables", "steps");
        if (s.kind == Step::kSavitzkyGolay && s.window > m)
            Fail(kModel,
                 "preprocessing sg:" + std::to_string(s.window) + ":" + std::to_string(s.order) +
                     ":" + std::to_string(s.derivative) + ": the window is wider than the " +
                     std::to_string(m) + " X variables",
                 "steps");
    }
}

void FitAndApply(std::vector<Step>& steps, Matrix& x, const int* rowIndex, Matrix* other,
                 const int* otherIndex) {
    for (Step& s : steps) {
        if (s.kind == Step::kMsc) MscReference(x, s.reference);
        Apply(s, x, rowIndex);
        if (other) Apply(s, *other, otherIndex);
    }
}

void ApplySteps(const std::vector<Step>& steps, Matrix& x, const int* rowIndex) {
    for (const Step& s : steps) Apply(s, x, rowIndex);
}

}  // namespace lxa
