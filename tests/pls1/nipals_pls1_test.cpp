// The PLS1 decomposition against mathematics computed another way: the regression it implies
// equals the least-squares fit of the autoscaled y restricted to the Krylov space
// span{X'y, (X'X)X'y, ...}, solved here with Eigen on independently autoscaled data.
#include "pls1/nipals_pls1.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "pls1_run.h"

namespace lxtest {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// A response that depends on the first columns of x, plus noise.
std::vector<double> ResponseOf(const Matrix& x, uint64_t seed) {
    const Matrix noise = RandomMatrix(x.rows, 1, seed);
    std::vector<double> y(static_cast<size_t>(x.rows));
    for (int i = 0; i < x.rows; ++i)
        y[static_cast<size_t>(i)] =
            2.0 * x.at(i, 0) - x.at(i, 1) + 0.5 * x.at(i, 2) + 0.2 * noise.at(i, 0);
    return y;
}

// Columns centred and divided by their n - 1 standard deviations.
MatrixXd Autoscaled(const MatrixXd& m) {
    MatrixXd s = m.rowwise() - m.colwise().mean();
    for (Eigen::Index j = 0; j < s.cols(); ++j)
        s.col(j) /= std::sqrt(s.col(j).squaredNorm() / static_cast<double>(s.rows() - 1));
    return s;
}

MatrixXd ToEigen(const Matrix& m) {
    MatrixXd e(m.rows, m.cols);
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) e(i, j) = m.at(i, j);
    return e;
}

// The A x len component-major table of the host as a len x A matrix.
MatrixXd Table(const std::vector<double>& v, int components, int len) {
    MatrixXd e(len, components);
    for (int a = 0; a < components; ++a)
        for (int i = 0; i < len; ++i) e(i, a) = v[static_cast<size_t>(a) * len + i];
    return e;
}

// Orthonormal basis of span{s, Gs, G^2 s, ...} (A vectors), G = X'X, by Arnoldi with two passes
// of Gram-Schmidt.
MatrixXd KrylovBasis(const MatrixXd& x, const VectorXd& y, int components) {
    const MatrixXd g = x.transpose() * x;
    MatrixXd basis(x.cols(), components);
    VectorXd v = x.transpose() * y;
    for (int a = 0; a < components; ++a) {
        for (int pass = 0; pass < 2; ++pass)
            for (int b = 0; b < a; ++b) v -= basis.col(b).dot(v) * basis.col(b);
        basis.col(a) = v.normalized();
        v = g * basis.col(a);
    }
    return basis;
}

class Pls1Decomposition : public ::testing::TestWithParam<int> {};

TEST_P(Pls1Decomposition, MatchesKrylovLeastSquaresWithUnitWeightsAndOrthogonalScores) {
    const int components = GetParam();
    Pls1Request r;
    r.x = RandomMatrix(30, 8, 11);
    r.y = ResponseOf(r.x, 12);
    r.components = components;
    const Pls1Result out = RunPls1(r);
    ASSERT_EQ(out.status, 1);
    const int n = r.x.rows, m = r.x.cols;

    const MatrixXd t = Table(out.t, components, n), w = Table(out.w, components, m),
                   p = Table(out.p, components, m);
    const VectorXd q = Eigen::Map<const VectorXd>(out.q.data(), components);
    for (int a = 0; a < components; ++a) {
        EXPECT_NEAR(w.col(a).norm(), 1.0, 1e-14) << "weight " << a;
        for (int b = 0; b < a; ++b) {
            EXPECT_LE(std::fabs(t.col(a).dot(t.col(b))), 1e-10 * t.col(a).norm() * t.col(b).norm())
                << "scores " << a << ", " << b;
            EXPECT_LE(std::fabs(w.col(a).dot(w.col(b))), 1e-10) << "weights " << a << ", " << b;
        }
    }

    const MatrixXd xs = Autoscaled(ToEigen(r.x));
    const VectorXd ys = Autoscaled(ToEigen(MakeMatrix(n, 1, r.y)));
    // The scores are the autoscaled X times W (P'W)^-1, and the coefficients follow from them.
    const MatrixXd r0 = w * (p.transpose() * w).inverse();
    EXPECT_LE((xs * r0 - t).norm(), 1e-10 * t.norm());
    const VectorXd coefficients = r0 * q;

    const MatrixXd k = KrylovBasis(xs, ys, components);
    const VectorXd reference =
        k *
        (k.transpose() * xs.transpose() * xs * k).ldlt().solve(k.transpose() * xs.transpose() * ys);
    EXPECT_LE((coefficients - reference).norm(), 1e-9 * reference.norm());
    if (components == m) {
        const VectorXd leastSquares = xs.colPivHouseholderQr().solve(ys);
        EXPECT_LE((coefficients - leastSquares).norm(), 1e-9 * leastSquares.norm());
    }
}

INSTANTIATE_TEST_SUITE_P(Components, Pls1Decomposition, ::testing::Values(1, 2, 4, 8));

TEST(Pls1Decomposition, UStartsAtTheScaledResponseAndFollowsTheDeflation) {
    Pls1Request r;
    r.x = RandomMatrix(20, 6, 21);
    r.y = ResponseOf(r.x, 22);
    r.components = 4;
    const Pls1Result out = RunPls1(r);
    ASSERT_EQ(out.status, 1);
    const int n = r.x.rows;
    const VectorXd ys = Autoscaled(ToEigen(MakeMatrix(n, 1, r.y)));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(out.u[static_cast<size_t>(i)], ys(i), 1e-14);
    for (int a = 0; a + 1 < r.components; ++a)
        for (int i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(a) * n + i;
            EXPECT_TRUE(SameBits(out.u[k + n], out.u[k] - out.q[a] * out.t[k]))
                << "component " << a + 1 << ", object " << i;
        }
}

// The tables of components start .. A - 1 are all zero.
void ExpectZeroFrom(const Pls1Result& out, int start, int components, int n, int m) {
    for (int a = start; a < components; ++a) {
        EXPECT_EQ(out.q[a], 0.0) << a;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out.t[static_cast<size_t>(a) * n + i], 0.0) << a;
            EXPECT_EQ(out.u[static_cast<size_t>(a) * n + i], 0.0) << a;
        }
        for (int j = 0; j < m; ++j) {
            EXPECT_EQ(out.p[static_cast<size_t>(a) * m + j], 0.0) << a;
            EXPECT_EQ(out.w[static_cast<size_t>(a) * m + j], 0.0) << a;
        }
    }
}

TEST(Pls1EarlyStop, ExhaustedXResidualLeavesLaterComponentsZero) {
    // One X column is used up by one component: its residual is exactly zero.
    Pls1Request r;
    r.x = RandomMatrix(9, 1, 31);
    r.y = ResponseOf(RandomMatrix(9, 3, 32), 33);
    r.components = 3;
    const Pls1Result out = RunPls1(r);
    ASSERT_EQ(out.status, 1) << "an early stop is no failure";
    EXPECT_EQ(std::fabs(out.w[0]), 1.0);
    EXPECT_NE(out.t[0], 0.0);
    ExpectZeroFrom(out, 1, 3, 9, 1);

    // The decomposition itself reports the stop; with one component no measure is taken.
    std::vector<double> x = Column(r.x, 0), y = r.y, t(27), u(27), p(3), w(3), q(3);
    const lx::Pls1Tables tables{t.data(), u.data(), p.data(), w.data(), q.data()};
    EXPECT_EQ(lx::NipalsPls1(x.data(), y.data(), 9, 1, 3, tables), -1);
    x = Column(r.x, 0);
    y = r.y;
    EXPECT_EQ(lx::NipalsPls1(x.data(), y.data(), 9, 1, 1, tables), 1);
}

TEST(Pls1EarlyStop, ExhaustedResponseResidualStopsWhileXRemains) {
    // Orthogonal columns and y equal to column 0, unscaled: one component takes y exactly
    // (w = e0, t = y, q = 1), while column 1 is left in the X residual.
    Pls1Request r;
    r.x = MakeMatrix(4, 2, {1, 1, 1, -1, -1, 1, -1, -1});
    r.y = {1, 1, -1, -1};
    r.centerX = r.scaleX = r.centerY = r.scaleY = 0;
    r.components = 3;
    const Pls1Result out = RunPls1(r);
    ASSERT_EQ(out.status, 1);
    EXPECT_EQ(out.q[0], 1.0);
    EXPECT_EQ(out.w[0], 1.0);
    EXPECT_EQ(out.w[1], 0.0);
    ExpectZeroFrom(out, 1, 3, 4, 2);
}

TEST(Pls1EarlyStop, ConstantCentredResponseGivesOneNotANumberComponent) {
    // X'y is zero: the first component is not a number, U's first column zero, and the residual
    // measure of an all-NaN X is 0, which stops the extraction.
    Pls1Request r;
    r.x = RandomMatrix(10, 4, 41);
    r.y.assign(10, 3.5);
    r.components = 3;
    const Pls1Result out = RunPls1(r);
    ASSERT_EQ(out.status, 1);
    EXPECT_TRUE(std::isnan(out.q[0]));
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(std::isnan(out.t[static_cast<size_t>(i)]));
        EXPECT_EQ(out.u[static_cast<size_t>(i)], 0.0);
    }
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isnan(out.w[static_cast<size_t>(j)]));
    ExpectZeroFrom(out, 1, 3, 10, 4);
}

}  // namespace
}  // namespace lxtest
