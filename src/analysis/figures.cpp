#include "analysis/figures.h"

#include <cmath>

#include "analysis/job_sums.h"
#include "numeric/thread_team.h"

namespace lxa {

namespace {

// The errors with every measured and predicted value divided by 2^exponent (exact): the root
// means, the bias and the spread come back multiplied by 2^exponent, the ratios as they are, the
// sums of squares multiplied by 4^exponent. Exponent 0 is the plain arithmetic.
// Every sum runs over the rows in ascending order, one running total per response; the rows
// are read in storage order with the responses' sums side by side, and the predictions after
// each component are worked out side by side on the team's threads (their sums are
// independent, so the bits do not depend on the thread count).
ResponseErrors ErrorsAt(const Matrix& measured, const std::vector<Matrix>& predicted, int exponent) {
    const int rows = measured.rows, k = measured.cols;
    const std::size_t rk = static_cast<std::size_t>(k), components = predicted.size();
    // A missing (NaN) reference leaves its object out of that response's figures.
    const auto present = [&](int i, int kk) { return measured.at(i, kk) == measured.at(i, kk); };
    // Exponent 0 divides by nothing: the values as they are (ldexp by 0 is exact, and slow).
    const auto y = [&](int i, int kk) {
        return exponent == 0 ? measured.at(i, kk) : std::ldexp(measured.at(i, kk), -exponent);
    };
    const auto up = [&](double v, int times) { return exponent == 0 ? v : std::ldexp(v, times * exponent); };
    std::vector<int> count(rk, 0);
    std::vector<double> sum(rk, 0.0), mean(rk, 0.0), total(rk, 0.0);
    for (int i = 0; i < rows; ++i)
        for (int kk = 0; kk < k; ++kk)
            if (present(i, kk)) {
                ++count[kk];
                sum[kk] += y(i, kk);
            }
    for (int kk = 0; kk < k; ++kk) mean[kk] = sum[kk] / count[kk];
    for (int i = 0; i < rows; ++i)
        for (int kk = 0; kk < k; ++kk)
            if (present(i, kk)) total[kk] += (y(i, kk) - mean[kk]) * (y(i, kk) - mean[kk]);
    ResponseErrors e;
    e.total.assign(rk, 0.0);
    for (int kk = 0; kk < k; ++kk) e.total[kk] = up(total[kk], 2);
    const std::vector<double> row(rk, 0.0);
    for (auto* table : {&e.rmse, &e.r2, &e.bias, &e.sep, &e.rpd, &e.press}) table->assign(components, row);
    // Per component and response: the squared errors, the errors and the spread about the bias
    // (the members of the team write only their own components' entries).
    const JobSums sums(components, 3 * rk);
    const JobSums* const js = &sums;
    const double work = static_cast<double>(rows) * static_cast<double>(k) * static_cast<double>(components);
    lx::ForChunks(components, 1, work, [&, js](std::size_t first, std::size_t last) {
        for (std::size_t a = first; a < last; ++a) {
            const Matrix& p = predicted[a];
            const auto f = [&](int i, int kk) {
                return exponent == 0 ? p.at(i, kk) : std::ldexp(p.at(i, kk), -exponent);
            };
            double* ss = (*js)[a];
            double* errorSum = ss + rk;
            double* spread = errorSum + rk;
            for (int i = 0; i < rows; ++i)
                for (int kk = 0; kk < k; ++kk) {
                    if (!present(i, kk)) continue;
                    const double d = y(i, kk) - f(i, kk);
                    ss[kk] += d * d;
                    errorSum[kk] += f(i, kk) - y(i, kk);
                }
            // errorSum becomes the bias.
            for (int kk = 0; kk < k; ++kk) errorSum[kk] = errorSum[kk] / count[kk];
            for (int i = 0; i < rows; ++i)
                for (int kk = 0; kk < k; ++kk) {
                    if (!present(i, kk)) continue;
                    const double d = f(i, kk) - y(i, kk) - errorSum[kk];
                    spread[kk] += d * d;
                }
            for (int kk = 0; kk < k; ++kk) {
                const int n = count[kk];
                const double b = errorSum[kk];
                e.press[a][kk] = up(ss[kk], 2);
                e.rmse[a][kk] = up(std::sqrt(ss[kk] / n), 1);
                e.r2[a][kk] = 1.0 - ss[kk] / total[kk];
                e.bias[a][kk] = up(b, 1);
                e.sep[a][kk] = up(std::sqrt(spread[kk] / (n - 1.0)), 1);
                e.rpd[a][kk] = std::sqrt(total[kk] / (n - 1.0)) / std::sqrt(spread[kk] / (n - 1.0));
            }
        }
    });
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

}  // namespace

bool AllFinite(const ResponseErrors& e) {
    for (const auto* table : {&e.rmse, &e.bias, &e.sep})
        for (const std::vector<double>& row : *table)
            for (double v : row)
                if (!std::isfinite(v)) return false;
    for (double v : e.total)
        if (!std::isfinite(v)) return false;
    return true;
}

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
