#include "analysis/limits.h"

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/policies/policy.hpp>
#include <cmath>
#include <limits>

namespace lxa {
namespace {

namespace bp = boost::math::policies;
// Every error returns a value (NaN or infinity) instead of throwing.
using Quiet = bp::policy<bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
                         bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
                         bp::denorm_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>,
                         bp::rounding_error<bp::ignore_error>,
                         bp::indeterminate_result_error<bp::ignore_error>>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The symmetric Gram matrix of the smaller side of e, divided by (n - 1): entry sums run in
// ascending index order.
Matrix Gram(const Matrix& e) {
    const int n = e.rows, m = e.cols;
    const double divisor = n - 1.0;
    if (m <= n) {
        Matrix g(m, m);
        for (int i = 0; i < n; ++i) {
            const double* r = e.row(i);
            for (int a = 0; a < m; ++a) {
                double* ga = g.row(a);
                const double ra = r[a];
                for (int b = a; b < m; ++b) ga[b] += ra * r[b];
            }
        }
        for (int a = 0; a < m; ++a)
            for (int b = a; b < m; ++b) {
                g.at(a, b) = g.at(a, b) / divisor;
                g.at(b, a) = g.at(a, b);
            }
        return g;
    }
    Matrix g(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            const double* ri = e.row(i);
            const double* rj = e.row(j);
            double sum = 0.0;
            for (int a = 0; a < m; ++a) sum += ri[a] * rj[a];
            g.at(i, j) = sum / divisor;
            g.at(j, i) = g.at(i, j);
        }
    return g;
}

}  // namespace

double NormalQuantile(double p) {
    return boost::math::quantile(boost::math::normal_distribution<double, Quiet>(), p);
}

double FQuantile(double p, double d1, double d2) {
    if (!(d1 > 0.0) || !(d2 > 0.0)) return kNaN;
    return boost::math::quantile(boost::math::fisher_f_distribution<double, Quiet>(d1, d2), p);
}

double ChiSquaredQuantile(double p, double df) {
    if (!(df > 0.0) || !std::isfinite(df)) return kNaN;
    return boost::math::quantile(boost::math::chi_squared_distribution<double, Quiet>(df), p);
}

double T2Limit(int components, int n) {
    if (components < 1 || n - components < 1) return kNaN;
    return components * (n - 1.0) / (n - components) * FQuantile(kConfidence, components, n - components);
}

double QLimit(const Matrix& e) {
    const int n = e.rows;
    if (n < 2) return kNaN;
    const Matrix g = Gram(e);
    const int s = g.rows;
    // t1 = trace G, t2 = trace G^2 = sum of squares of G (symmetric), t3 = trace G^3 =
    // sum over a, b of (G^2)_ab G_ab.
    double t1 = 0.0, t2 = 0.0, t3 = 0.0;
    for (int a = 0; a < s; ++a) t1 += g.at(a, a);
    std::vector<double> g2row(static_cast<std::size_t>(s));
    for (int a = 0; a < s; ++a) {
        for (int b = 0; b < s; ++b) g2row[b] = 0.0;
        const double* ga = g.row(a);
        for (int l = 0; l < s; ++l) {
            const double f = ga[l];
            const double* gl = g.row(l);
            for (int b = 0; b < s; ++b) g2row[b] += f * gl[b];
        }
        t2 += g2row[a];
        for (int b = 0; b < s; ++b) t3 += g2row[b] * ga[b];
    }
    if (!(t1 > 0.0) || !(t2 > 0.0)) return 0.0;
    const double z = NormalQuantile(kConfidence);
    const double h0 = 1.0 - 2.0 * t1 * t3 / (3.0 * t2 * t2);
    if (h0 > 0.0) {
        const double base =
            z * std::sqrt(2.0 * t2 * h0 * h0) / t1 + 1.0 + t2 * h0 * (h0 - 1.0) / (t1 * t1);
        if (base > 0.0) return t1 * std::pow(base, 1.0 / h0);
    }
    const double gFactor = t2 / t1, h = t1 * t1 / t2;
    return gFactor * ChiSquaredQuantile(kConfidence, h);
}

}  // namespace lxa
