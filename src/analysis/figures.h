// Figures worked out around a fitted model, in the forms the command has always used:
// residual sums after each component, predictions after each component, per-response errors,
// regression coefficients and VIP.
#pragma once

#include <vector>

#include "analysis/dense.h"

namespace lxa {

// Back to original units: the inverse of the engine's zero-deviation scaling rule.
inline double Unscale(bool center, bool scale, double mean, double sd, double v) {
    if (scale && sd != 0.0) v = v * sd;
    if (center) v = v + mean;
    return v;
}

// Residual sums of squares of e (h x m, scaled rows; deflated in place) after each of the A
// components: ss[a] after a + 1 components. score(i, a) gives row i's score on component a; p
// is A x m component-major. perObject (h x A, may be null) receives each row's sum.
template <typename Score>
std::vector<double> XResidualSums(Matrix& e, const Matrix& p, int components, Score score,
                                  Matrix* perObject) {
    std::vector<double> ss(static_cast<std::size_t>(components), 0.0);
    for (int a = 0; a < components; ++a) {
        const double* pa = p.row(a);
        for (int i = 0; i < e.rows; ++i) {
            double* r = e.row(i);
            const double t = score(i, a);
            for (int j = 0; j < e.cols; ++j) r[j] -= t * pa[j];
        }
        ss[a] = SumSquares(e);
        if (perObject)
            for (int i = 0; i < e.rows; ++i) {
                const double* r = e.row(i);
                double sum = 0.0;
                for (int j = 0; j < e.cols; ++j) sum += r[j] * r[j];
                perObject->at(i, a) = sum;
            }
    }
    return ss;
}

// Scaled predictions (h x k) after each component: the running sum over b <= a of t_b q_b
// (q: A x k component-major).
template <typename Score>
std::vector<Matrix> ScaledPredictions(int h, int k, const Matrix& q, int components, Score score) {
    std::vector<Matrix> out;
    out.reserve(static_cast<std::size_t>(components > 0 ? components : 0));
    Matrix sum(h, k);
    for (int a = 0; a < components; ++a) {
        for (int i = 0; i < h; ++i)
            for (int kk = 0; kk < k; ++kk) sum.at(i, kk) += score(i, a) * q.at(a, kk);
        out.push_back(sum);
    }
    return out;
}

// Per response, for predictions after each component against the measured values (original
// units): RMSE = sqrt(PRESS / n), R2 = 1 - PRESS / SS about the mean of the measured values,
// bias = mean of (predicted - measured), SEP = sqrt(sum of (error - bias)^2 / (n - 1)),
// RPD = standard deviation of the measured values (n - 1) / SEP. [component][response].
struct ResponseErrors {
    std::vector<std::vector<double>> rmse, r2, bias, sep, rpd, press;
    std::vector<double> total;  // per response, SS about the mean
};
ResponseErrors Errors(const Matrix& measured, const std::vector<Matrix>& predicted);
// Whether every RMSE, bias, SEP and sum of squares is finite.
bool AllFinite(const ResponseErrors& e);

// Coefficients in original units, (m + 1) x k, first row the intercept, from the scaled ones
// (m x k) and the training statistics: b_j = B_j sy / sx_j (a deviation of 0 or a switch off
// divides by 1), intercept = ymean - sum_j xmean_j b_j in ascending j (each term where the
// switch is on).
Matrix OriginalCoefficients(const Matrix& scaled, bool centerX, bool scaleX, bool centerY,
                            bool scaleY, const std::vector<double>& xMean,
                            const std::vector<double>& xStd, const std::vector<double>& yMean,
                            const std::vector<double>& yStd);

// B = W (P'W)^-1 Q' over the components listed in used (m x k), by Gaussian elimination with
// partial pivoting on the u x u matrix P'W.
Matrix Coefficients(const Matrix& w, const Matrix& p, const Matrix& q, const std::vector<int>& used);

}  // namespace lxa
