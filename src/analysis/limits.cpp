#include "analysis/limits.h"

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/policies/policy.hpp>
#include <cmath>
#include <cstddef>
#include <limits>
#include <thread>
#include <vector>
#include <algorithm>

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

// Runs body(w) for w in [0, t) side by side, w = 0 on the calling thread.
template <typename Body>
void OnThreads(int t, Body body) {
    if (t <= 1) {
        body(0);
        return;
    }
    std::vector<std::thread> workers;
    try {
        for (int w = 1; w < t; ++w) workers.emplace_back(body, w);
    } catch (...) {
        for (std::thread& worker : workers) worker.join();
        throw;
    }
    body(0);
    for (std::thread& worker : workers) worker.join();
}

// Runs body(first, last) over [0, count) in up to `threads` contiguous ranges side by side.
template <typename Body>
void Split(int count, int threads, Body body) {
    const int t = std::max(1, std::min(threads, count / 64));
    if (t == 1) {
        body(0, count);
        return;
    }
    std::vector<std::thread> workers;
    const auto range = [&](int w) { return static_cast<int>(static_cast<long long>(count) * w / t); };
    try {
        for (int w = 1; w < t; ++w) workers.emplace_back(body, range(w), range(w + 1));
    } catch (...) {
        for (std::thread& worker : workers) worker.join();
        throw;
    }
    body(0, range(1));
    for (std::thread& worker : workers) worker.join();
}

// Adds, for the rows [i0, i1) of x, x_ia x_ib to g(a, b) for the A x B entries from (a0, b0):
// each entry's partial sum is read from g, continued in ascending row order and written back,
// so a sum taken over row chunks has the bits of one running total. The A x B totals stay in
// registers while the rows stream past (x's row i gives both factors).
template <int A, int B>
void AddProducts(const Matrix& x, Matrix& g, int i0, int i1, int a0, int b0) {
    double acc[A][B];
    for (int r = 0; r < A; ++r)
        for (int c = 0; c < B; ++c) acc[r][c] = g.at(a0 + r, b0 + c);
    for (int i = i0; i < i1; ++i) {
        const double* row = x.row(i);
        for (int r = 0; r < A; ++r) {
            const double f = row[a0 + r];
            for (int c = 0; c < B; ++c) acc[r][c] += f * row[b0 + c];
        }
    }
    for (int r = 0; r < A; ++r)
        for (int c = 0; c < B; ++c) g.at(a0 + r, b0 + c) = acc[r][c];
}

// The same for a block at the matrix's edge (fewer rows or columns than a whole block).
void AddProductsEdge(const Matrix& x, Matrix& g, int i0, int i1, int a0, int b0, int na, int nb) {
    for (int r = 0; r < na; ++r)
        for (int c = 0; c < nb; ++c) {
            double acc = g.at(a0 + r, b0 + c);
            for (int i = i0; i < i1; ++i) acc += x.at(i, a0 + r) * x.at(i, b0 + c);
            g.at(a0 + r, b0 + c) = acc;
        }
}

// Rows [first, last) of the upper triangle of X'X added into g: entry (a, b), b >= a, the sum
// over the rows of x_ia x_ib in ascending row order. Entries left of the diagonal inside a
// diagonal block are written too (callers mirror the upper triangle over them). Rows of X go
// by in chunks that stay in cache while every block of g passes over them.
void UpperProducts(const Matrix& x, Matrix& g, int first, int last) {
    constexpr int kRows = 4, kCols = 4, kChunk = 128;
    const int n = x.rows, m = x.cols;
    for (int i0 = 0; i0 < n; i0 += kChunk) {
        const int i1 = std::min(n, i0 + kChunk);
        for (int a0 = first; a0 < last; a0 += kRows) {
            const int na = std::min(kRows, last - a0);
            for (int b0 = a0; b0 < m; b0 += kCols) {
                const int nb = std::min(kCols, m - b0);
                if (na == kRows && nb == kCols)
                    AddProducts<kRows, kCols>(x, g, i0, i1, a0, b0);
                else
                    AddProductsEdge(x, g, i0, i1, a0, b0, na, nb);
            }
        }
    }
}

// The upper triangle of X'X (m x m) on up to `threads` threads, each owning a band of rows of
// the result cut so the bands hold about equal parts of the triangle; mirrored below the
// diagonal after dividing by divisor. The bits do not depend on the thread count.
Matrix UpperCrossProduct(const Matrix& x, double divisor, int threads) {
    const int m = x.cols;
    Matrix g(m, m);
    const int t = std::max(1, std::min(threads, m / 64));
    // Band w starts where the rows above it hold w / t of the triangle's m (m + 1) / 2 entries.
    std::vector<int> start(static_cast<std::size_t>(t) + 1, m);
    for (int w = 0; w < t; ++w) {
        const double rest = std::sqrt(1.0 - static_cast<double>(w) / t);
        start[w] = std::min(m, static_cast<int>(m * (1.0 - rest)) / 4 * 4);
    }
    OnThreads(t, [&](int w) { UpperProducts(x, g, start[w], start[w + 1]); });
    for (int a = 0; a < m; ++a)
        for (int b = a; b < m; ++b) {
            g.at(a, b) = g.at(a, b) / divisor;
            g.at(b, a) = g.at(a, b);
        }
    return g;
}

// The column Gram matrix X'X / (n - 1) of X (rows x cols): entry (a, b) one ascending sum over
// the rows, the same on both sides of the diagonal.
Matrix ColumnGram(const Matrix& x, double divisor, int threads) {
    return UpperCrossProduct(x, divisor, threads);
}

bool Symmetric(const Matrix& g) {
    for (int a = 0; a < g.rows; ++a)
        for (int b = a + 1; b < g.cols; ++b)
            if (g.at(a, b) != g.at(b, a)) return false;  // NaN too
    return true;
}

// The Gram matrix of the smaller side of e: E'E when m <= n, else EE' (the column Gram of E').
Matrix Gram(const Matrix& e, int threads) {
    const double divisor = e.rows - 1.0;
    if (e.cols <= e.rows) return ColumnGram(e, divisor, threads);
    Matrix t(e.cols, e.rows);
    for (int i = 0; i < e.rows; ++i)
        for (int j = 0; j < e.cols; ++j) t.at(j, i) = e.at(i, j);
    return ColumnGram(t, divisor, threads);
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

double BinomialQuantile(double p, int n, double prob) {
    if (n < 0 || !(prob >= 0.0 && prob <= 1.0) || !(p >= 0.0 && p <= 1.0)) return kNaN;
    const boost::math::binomial_distribution<double, Quiet> b(n, prob);
    for (int k = 0; k < n; ++k)
        if (boost::math::cdf(b, k) >= p) return k;
    return n;
}

double StudentTwoSided(double t, double df) {
    if (!(df > 0.0) || !std::isfinite(df) || std::isnan(t)) return kNaN;
    if (std::isinf(t)) return 0.0;
    const boost::math::students_t_distribution<double, Quiet> dist(df);
    return 2.0 * boost::math::cdf(boost::math::complement(dist, std::fabs(t)));
}

double T2Limit(int components, int n) { return T2LimitAt(components, n, kConfidence); }

double T2LimitAt(int components, int n, double p) {
    if (components < 1 || n - components < 1) return kNaN;
    return components * (n - 1.0) / (n - components) * FQuantile(p, components, n - components);
}

double QLimit(const Matrix& e, int threads) {
    if (e.rows < 2) return kNaN;
    return QLimitOfCovariance(Gram(e, threads), threads);
}

double QLimitOfCovariance(const Matrix& c, int threads) {
    return QLimitFromTraces(TracesOfCovariance(c, threads), kConfidence);
}

QTraceSums QTraces(const Matrix& e, int threads) { return TracesOfCovariance(Gram(e, threads), threads); }

QTraceSums TracesOfCovariance(const Matrix& g, int threads) {
    const int s = g.rows;
    // G^2, entry (a, b) the sum over l in ascending order of G_al G_lb, then t1 = trace G,
    // t2 = trace G^2, t3 = trace G^3 = sum over a, b of (G^2)_ab G_ab, each one running total
    // in ascending order. For a G equal to its transpose G^2 = G'G, whose (a, b) entry sums
    // the same products G_la G_lb = G_al G_lb in the same order: the cross-product kernel
    // gives those bits from the upper triangle alone (the lower one is its mirror, as G^2 is
    // symmetric entry for entry).
    Matrix g2;
    if (Symmetric(g)) {
        g2 = UpperCrossProduct(g, 1.0, threads);
    } else {
        g2 = Matrix(s, s);
        Split(s, threads, [&](int first, int last) {
            for (int a = first; a < last; ++a) {
                double* out = g2.row(a);
                for (int l = 0; l < s; ++l) {
                    const double f = g.at(a, l);
                    const double* gl = g.row(l);
                    for (int b = 0; b < s; ++b) out[b] += f * gl[b];
                }
            }
        });
    }
    double t1 = 0.0, t2 = 0.0, t3 = 0.0;
    for (int a = 0; a < s; ++a) t1 += g.at(a, a);
    for (int a = 0; a < s; ++a) t2 += g2.at(a, a);
    for (int a = 0; a < s; ++a)
        for (int b = 0; b < s; ++b) t3 += g2.at(a, b) * g.at(a, b);
    return {t1, t2, t3};
}

double QLimitFromTraces(const QTraceSums& traces, double p) {
    const double t1 = traces.t1, t2 = traces.t2, t3 = traces.t3;
    if (!(t1 > 0.0) || !(t2 > 0.0)) return 0.0;
    const double z = NormalQuantile(p);
    const double h0 = 1.0 - 2.0 * t1 * t3 / (3.0 * t2 * t2);
    if (h0 > 0.0) {
        const double base =
            z * std::sqrt(2.0 * t2 * h0 * h0) / t1 + 1.0 + t2 * h0 * (h0 - 1.0) / (t1 * t1);
        if (base > 0.0) return t1 * std::pow(base, 1.0 / h0);
    }
    const double gFactor = t2 / t1, h = t1 * t1 / t2;
    return gFactor * ChiSquaredQuantile(p, h);
}

}  // namespace lxa
