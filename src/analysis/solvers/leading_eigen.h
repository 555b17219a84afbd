// Every eigenvalue of a symmetric matrix and the eigenvectors of the leading few only: the
// Householder tridiagonalisation and the implicit symmetric QR iteration of Eigen's
// SelfAdjointEigenSolver (the same scaling, shifts and deflation rule, so the same eigenvalues),
// but the iteration's plane rotations are kept instead of applied to an m x m basis, and
// applied afterwards, last first, to the unit vectors of the wanted eigenvalues (m x count),
// then the tridiagonalisation's reflectors. The vectors are those the full solver gives (up to
// the rounding of the other order): orthonormal to rounding by construction, whatever the
// eigenvalues' spacing, ties included. Cost about 4/3 m^3 (the tridiagonalisation) against the
// full solver's 4/3 m^3 + 6 m^3 for the basis.
#pragma once

#include <Eigen/Dense>
#include <vector>

namespace lxa {
namespace solvers {

class LeadingEigen {
public:
    // Obtains all the memory Compute uses (m x m workspace, the rotations' store of
    // kRotationsPerEntry m^2 rotations, the count vectors). count <= m.
    LeadingEigen(int m, int count);

    // g: m x m symmetric (its lower triangle is read), column-major = row-major. Allocates
    // nothing and throws nothing, so it may run on a team's member. False when the QR
    // iteration did not converge within Eigen's budget (30 m iterations) or the rotations
    // filled their store: nothing usable then.
    bool Compute(const double* g);

    // Every eigenvalue, descending; the eigenvectors of the leading count, as columns (m x count).
    const Eigen::VectorXd& values() const { return values_; }
    const Eigen::MatrixXd& vectors() const { return vectors_; }
    // The plane rotations the last Compute kept.
    std::size_t rotations() const { return c_.size(); }

    static constexpr int kRotationsPerEntry = 2;

private:
    int m_, count_;
    Eigen::MatrixXd work_;
    Eigen::Tridiagonalization<Eigen::MatrixXd> tri_;
    Eigen::VectorXd diag_, sub_, values_;
    std::vector<double> c_, s_;
    std::vector<int> stepStart_, stepCount_, order_;
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> e_;
    Eigen::RowVectorXd w_;
    Eigen::MatrixXd vectors_;
};

}  // namespace solvers
}  // namespace lxa
