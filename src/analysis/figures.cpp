#include "analysis/figures.h"

#include <cmath>

namespace lxa {

namespace {

// The errors with every measured and predicted value divided by 2^exponent (exact): the root
// means, the bias and the spread come back multiplied by 2^exponent, the ratios as they are, the
// sums of squares multiplied by 4^exponent. Exponent 0 is the plain arithmetic.
ResponseErrors ErrorsAt(const Matrix& measured, const std::vector<Matrix>& predicted, int exponent) {
    const int rows = measured.rows, k = measured.cols;
    // A missing (NaN) reference leaves its object out of that response's figures.
    const auto present = [&](int i, int kk) { return measured.at(i, kk) == measured.at(i, kk); };
    std::vector<int> count(static_cast<std::size_t>(k), 0);
    for (int kk = 0; kk < k; ++kk)
        for (int i = 0; i < rows; ++i) count[kk] += present(i, kk);
    // Exponent 0 divides by nothing: the values as they are (ldexp by 0 is exact, and slow).
    const auto y = [&](int i, int kk) {
        return exponent == 0 ? measured.at(i, kk) : std::ldexp(measured.at(i, kk), -exponent);
    };
    const auto up = [&](double v, int times) { return exponent == 0 ? v : std::ldexp(v, times * exponent); };
    ResponseErrors e;
    e.total.assign(static_cast<std::size_t>(k), 0.0);
    std::vector<double> total(static_cast<std::size_t>(k), 0.0);
    for (int kk = 0; kk < k; ++kk) {
        const int n = count[kk];
        double sum = 0.0;
        for (int i = 0; i < rows; ++i)
            if (present(i, kk)) sum += y(i, kk);
        const double mean = sum / n;
        for (int i = 0; i < rows; ++i)
            if (present(i, kk)) total[kk] += (y(i, kk) - mean) * (y(i, kk) - mean);
        e.total[kk] = up(total[kk], 2);
    }
    for (const Matrix& p : predicted) {
        const auto f = [&](int i, int kk) {
            return exponent == 0 ? p.at(i, kk) : std::ldexp(p.at(i, kk), -exponent);
        };
        std::vector<double> rmse(k), r2(k), bias(k), sep(k), rpd(k), press(k);
        for (int kk = 0; kk < k; ++kk) {
            const int n = count[kk];
            double ss = 0.0, errorSum = 0.0;
            for (int i = 0; i < rows; ++i) {
                if (!present(i, kk)) continue;
                const double d = y(i, kk) - f(i, kk);
                ss += d * d;
                errorSum += f(i, kk) - y(i, kk);
            }
            const double b = errorSum / n;
            double spread = 0.0;
            for (int i = 0; i < rows; ++i) {
                if (!present(i, kk)) continue;
                const double d = f(i, kk) - y(i, kk) - b;
                spread += d * d;
            }
            press[kk] = up(ss, 2);
            rmse[kk] = up(std::sqrt(ss / n), 1);
            r2[kk] = 1.0 - ss / total[kk];
            bias[kk] = up(b, 1);
            sep[kk] = up(std::sqrt(spread / (n - 1.0)), 1);
            rpd[kk] = std::sqrt(total[kk] / (n - 1.0)) / std::sqrt(spread / (n - 1.0));
        }
        e.rmse.push_back(rmse);
        e.r2.push_back(r2);
        e.bias.push_back(bias);
        e.sep.push_back(sep);
        e.rpd.push_back(rpd);
        e.press.push_back(press);
    }
    return e;
}

// The exponent of the largest finite magnitude among the values, or 0 when one is not finite.
int LargestExponent(const Matrix& measured, const std::vector<Matrix>& predicted) {
    double largest = 0.0;
    const auto scan = [&](const Matrix& m) {
        for (double v : m.v) largest = std::fmax(largest, std::fabs(v));
    };
    scan(measured);
    for (const Matrix& p : predicted) scan(p);
    return std::isfinite(largest) && largest > 0.0 ? std::ilogb(largest) : 0;
}

bool AllFinite(const ResponseErrors& e) {
    for (const auto* table : {&e.rmse, &e.bias, &e.sep})
        for (const std::vector<double>& row : *table)
            for (double v : row)
                if (!std::isfinite(v)) return false;
    for (double v : e.total)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

// Sums of squares of values near the top of the double range overflow although every error is
// representable: then the errors are worked out on values divided by a power of two near the
// largest, which gives the plain arithmetic's bits wherever that does not overflow.
ResponseErrors Errors(const Matrix& measured, const std::vector<Matrix>& predicted) {
    ResponseErrors e = ErrorsAt(measured, predicted, 0);
    if (AllFinite(e)) return e;
    const int exponent = LargestExponent(measured, predicted);
    return exponent > 0 ? ErrorsAt(measured, predicted, exponent) : e;
}

Matrix OriginalCoefficients(const Matrix& scaled, bool centerX, bool scaleX, bool centerY,
                            bool scaleY, const std::vector<double>& xMean,
                            const std::vector<double>& xStd, const std::vector<double>& yMean,
                            const std::vector<double>& yStd) {
    const int m = scaled.rows, k = scaled.cols;
    Matrix original(m + 1, k);
    for (int kk = 0; kk < k; ++kk) {
        double intercept = centerY ? yMean[kk] : 0.0;
        const double fy = scaleY && yStd[kk] != 0.0 ? yStd[kk] : 1.0;
        for (int j = 0; j < m; ++j) {
            const double fx = scaleX && xStd[j] != 0.0 ? xStd[j] : 1.0;
            const double b = scaled.at(j, kk) * fy / fx;
            original.at(j + 1, kk) = b;
            if (centerX) intercept -= xMean[j] * b;
        }
        original.at(0, kk) = intercept;
    }
    return original;
}

Matrix Coefficients(const Matrix& w, const Matrix& p, const Matrix& q, const std::vector<int>& used) {
    const int m = w.cols, k = q.cols, u = static_cast<int>(used.size());
    Matrix b(m, k);
    if (u == 0) return b;
    // M = P'W (u x u), right-hand sides Q' (u x k); solve M C = Q', then B = W C.
    Matrix a(u, u), c(u, k);
    for (int r = 0; r < u; ++r) {
        for (int s = 0; s < u; ++s) {
            double sum = 0.0;
            const double* pr = p.row(used[r]);
            const double* ws = w.row(used[s]);
            for (int j = 0; j < m; ++j) sum += pr[j] * ws[j];
            a.at(r, s) = sum;
        }
        for (int kk = 0; kk < k; ++kk) c.at(r, kk) = q.at(used[r], kk);
    }
    for (int col = 0; col < u; ++col) {
        int pivot = col;
        for (int r = col + 1; r < u; ++r)
            if (std::fabs(a.at(r, col)) > std::fabs(a.at(pivot, col))) pivot = r;
        if (pivot != col) {
            for (int s = 0; s < u; ++s) std::swap(a.at(col, s), a.at(pivot, s));
            for (int kk = 0; kk < k; ++kk) std::swap(c.at(col, kk), c.at(pivot, kk));
        }
        for (int r = col + 1; r < u; ++r) {
            const double f = a.at(r, col) / a.at(col, col);
            for (int s = col; s < u; ++s) a.at(r, s) = a.at(r, s) - f * a.at(col, s);
            for (int kk = 0; kk < k; ++kk) c.at(r, kk) = c.at(r, kk) - f * c.at(col, kk);
        }
    }
    for (int r = u - 1; r >= 0; --r)
        for (int kk = 0; kk < k; ++kk) {
            double sum = c.at(r, kk);
            for (int s = r + 1; s < u; ++s) sum = sum - a.at(r, s) * c.at(s, kk);
            c.at(r, kk) = sum / a.at(r, r);
        }
    for (int j = 0; j < m; ++j)
        for (int kk = 0; kk < k; ++kk) {
            double sum = 0.0;
            for (int r = 0; r < u; ++r) sum += w.at(used[r], j) * c.at(r, kk);
            b.at(j, kk) = sum;
        }
    return b;
}

}  // namespace lxa
