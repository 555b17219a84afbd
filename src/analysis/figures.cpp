#include "analysis/figures.h"

#include <cmath>

namespace lxa {

ResponseErrors Errors(const Matrix& measured, const std::vector<Matrix>& predicted) {
    const int n = measured.rows, k = measured.cols;
    ResponseErrors e;
    e.total.assign(static_cast<std::size_t>(k), 0.0);
    for (int kk = 0; kk < k; ++kk) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += measured.at(i, kk);
        const double mean = sum / n;
        for (int i = 0; i < n; ++i)
            e.total[kk] += (measured.at(i, kk) - mean) * (measured.at(i, kk) - mean);
    }
    for (const Matrix& p : predicted) {
        std::vector<double> rmse(k), r2(k), bias(k), sep(k), rpd(k), press(k);
        for (int kk = 0; kk < k; ++kk) {
            double ss = 0.0, errorSum = 0.0;
            for (int i = 0; i < n; ++i) {
                const double d = measured.at(i, kk) - p.at(i, kk);
                ss += d * d;
                errorSum += p.at(i, kk) - measured.at(i, kk);
            }
            const double b = errorSum / n;
            double spread = 0.0;
            for (int i = 0; i < n; ++i) {
                const double d = p.at(i, kk) - measured.at(i, kk) - b;
                spread += d * d;
            }
            press[kk] = ss;
            rmse[kk] = std::sqrt(ss / n);
            r2[kk] = 1.0 - ss / e.total[kk];
            bias[kk] = b;
            sep[kk] = std::sqrt(spread / (n - 1.0));
            rpd[kk] = std::sqrt(e.total[kk] / (n - 1.0)) / sep[kk];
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
