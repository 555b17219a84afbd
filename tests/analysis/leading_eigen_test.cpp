// The leading-eigenpairs solver against matrices built from a known spectrum, G = Q diag(l) Qᵀ
// with Q a random orthogonal matrix: every eigenvalue, the leading eigenvectors against Q's
// columns (where the eigenvalue stands apart) or the span of Q's columns (for ties and
// eigenvalues closer than the accuracy can tell), orthonormal and with small residuals;
// spectra graded down to a ratio of 1e-12, exact ties, eigenvalues 1e-12 apart relative to the
// largest, a zero block, negative eigenvalues, an already diagonal matrix. And against Eigen's
// full solver on a cross-product of random rows.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/solvers/leading_eigen.h"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using lxa::solvers::LeadingEigen;

MatrixXd RandomOrthogonal(int m, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    MatrixXd a(m, m);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) a(i, j) = normal(rng);
    return Eigen::HouseholderQR<MatrixXd>(a).householderQ();
}

// The distance between the spans of two sets of orthonormal columns: the largest singular value of
// (I - A Aᵀ) B.
double SpanDistance(const MatrixXd& a, const MatrixXd& b) {
    const MatrixXd rest = b - a * (a.transpose() * b);
    return Eigen::JacobiSVD<MatrixXd>(rest).singularValues()(0);
}

struct Case {
    std::string name;
    std::vector<double> values;  // descending
    int count;
    bool diagonal;  // G = diag(l) itself (already tridiagonal: every off-diagonal zero)
};

std::vector<Case> Cases() {
    std::vector<Case> out;
    const int m = 40;
    std::vector<double> graded(m), ties(m), close(m), zeros(m), negative(m), diagonal(m);
    for (int k = 0; k < m; ++k) {
        graded[k] = std::pow(10.0, -12.0 * k / (m - 1));           // ratios down to 1e-12
        ties[k] = k < 3 ? 5.0 : k < 6 ? 3.0 : 2.0 - 0.01 * k;     // two tied triples
        close[k] = k < 4 ? 1.0 + 1e-12 * (4 - k) : 0.5 - 0.01 * k;  // four within 4e-12
        zeros[k] = k < 8 ? 8.0 - k : 0.0;                         // rank 8
        negative[k] = 3.0 - 0.15 * k;                             // through zero
        diagonal[k] = m - k;
    }
    out.push_back({"graded", graded, 10, false});
    out.push_back({"ties", ties, 8, false});
    out.push_back({"close", close, 6, false});
    out.push_back({"rank deficient", zeros, 10, false});
    out.push_back({"negative", negative, 10, false});
    out.push_back({"diagonal", diagonal, 5, true});
    out.push_back({"two by two", {2.0, 1.0}, 1, false});
    out.push_back({"every vector", {4.0, 3.0, 2.0, 1.0, 0.5}, 4, false});
    return out;
}

TEST(LeadingEigen, MatchesAKnownSpectrumAndItsVectors) {
    unsigned seed = 11;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const int m = static_cast<int>(c.values.size()), count = c.count;
        const MatrixXd q = c.diagonal ? MatrixXd(MatrixXd::Identity(m, m)) : RandomOrthogonal(m, seed++);
        VectorXd l(m);
        for (int k = 0; k < m; ++k) l(k) = c.values[static_cast<size_t>(k)];
        MatrixXd g = q * l.asDiagonal() * q.transpose();
        if (c.diagonal) {  // ascending on the diagonal, so the solver sorts
            std::vector<double> d = c.values;
            std::reverse(d.begin(), d.end());
            g = VectorXd::Map(d.data(), m).asDiagonal();
        }
        g = (0.5 * (g + g.transpose())).eval();
        LeadingEigen solver(m, count);
        ASSERT_TRUE(solver.Compute(g.data()));
        const double top = l.cwiseAbs().maxCoeff();
        for (int k = 0; k < m; ++k) EXPECT_NEAR(solver.values()(k), l(k), 1e-13 * top) << k;
        const MatrixXd& v = solver.vectors();
        ASSERT_EQ(v.rows(), m);
        ASSERT_EQ(v.cols(), count);
        EXPECT_LT((v.transpose() * v - MatrixXd::Identity(count, count)).cwiseAbs().maxCoeff(), 1e-13);
        for (int k = 0; k < count; ++k)
            EXPECT_LT((g * v.col(k) - solver.values()(k) * v.col(k)).norm(), 1e-13 * top) << k;
        // Each vector against Q's column where its eigenvalue stands apart from the others (by
        // more than 1e-4 of the largest); otherwise the span of its group of close eigenvalues.
        const MatrixXd known = c.diagonal ? MatrixXd(MatrixXd::Identity(m, m).rowwise().reverse()) : q;
        int first = 0;
        while (first < count) {
            int last = first + 1;
            while (last < m && l(last - 1) - l(last) <= 1e-4 * top) ++last;
            const int in = std::min(last, count) - first;
            // A group straddling the count: its leading vectors lie in its span.
            EXPECT_LT(SpanDistance(known.middleCols(first, last - first), v.middleCols(first, in)), 1e-10)
                << "vectors " << first << " .. " << first + in - 1;
            first = last;
        }
    }
}

TEST(LeadingEigen, AgreesWithEigensFullSolverOnACrossProduct) {
    // A cross-product of random rows with a little structure: the leading eigenpairs of the full
    // solver, and the same bits from a second solver object (nothing kept between calls).
    std::mt19937 rng(5);
    std::normal_distribution<double> normal;
    const int n = 400, m = 60, count = 12;
    MatrixXd x(n, m);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) x(i, j) = normal(rng) + (j < 3 ? 2.0 * x(i, 0) : 0.0);
    const MatrixXd g = x.transpose() * x;
    LeadingEigen solver(m, count), again(m, count);
    ASSERT_TRUE(solver.Compute(g.data()));
    Eigen::SelfAdjointEigenSolver<MatrixXd> full(g);
    const VectorXd want = full.eigenvalues().reverse();
    const MatrixXd vectors = full.eigenvectors().rowwise().reverse();
    for (int k = 0; k < m; ++k) EXPECT_NEAR(solver.values()(k), want(k), 1e-13 * want(0)) << k;
    for (int k = 0; k < count; ++k) {
        const double sign = vectors.col(k).dot(solver.vectors().col(k)) < 0.0 ? -1.0 : 1.0;
        EXPECT_LT((sign * solver.vectors().col(k) - vectors.col(k)).norm(), 1e-10) << k;
    }
    ASSERT_TRUE(again.Compute(MatrixXd(g * 2.0).data()));
    ASSERT_TRUE(again.Compute(g.data()));
    EXPECT_EQ(again.values(), solver.values());
    EXPECT_EQ(again.vectors(), solver.vectors());
}

}  // namespace
