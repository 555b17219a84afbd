// PCA of an autoscaled table by other routes than NIPALS, all giving the leading components of
// its singular value decomposition X = U S Vᵀ: scores t_a = s_a u_a, loadings p_a = v_a.
//   gram  the cross-product from the smaller side (XᵀX, m x m, for tall tables; X Xᵀ, n x n,
//         for wide ones), formed in one pass in a fixed order, then a symmetric eigensolver;
//   svd   a Householder QR of X (of Xᵀ for wide tables), then the SVD of the triangle: the
//         accuracy of a dense SVD, at about twice the cost of gram;
//   krylov  block Golub-Kahan bidiagonalisation (krylov_pca.h): a few components of a large
//         table in passes over X, stopped when every component is within the bound.
// gram and krylov fall back to svd when its error bound (below) says the cross-product would lose the
// accuracy the svd keeps. Signs: each loading's entry of largest magnitude (the first such)
// is positive. Components beyond the numerical rank (s_a <= s_1 max(n, m) eps) are zero, as
// the NIPALS decomposition leaves the components after an early stop.
#pragma once

#include <Eigen/Dense>
#include <string>

#include "analysis/solvers/progress.h"

namespace lxa {
namespace solvers {

enum class PcaRoute { kGram, kSvd, kKrylov };

struct PcaOutcome {
    const char* method = "";  // "gram", "krylov" or "svd": the route that produced the components
    int status = 1;           // 1 every component; -1 the later ones zero (rank)
    bool fellBack = false;    // gram or krylov was asked and its bound sent the work to svd
};

// x: n x m autoscaled, row-major (read only). t: A x n, p: A x m component-major.
PcaOutcome SolvePca(PcaRoute route, const double* x, int n, int m, int components, double* t,
                    double* p, const Progress& progress);

// gram from a cross-product already formed: g = XᵀX (m x m) of the autoscaled rows x (n x m,
// n >= m), whatever way it was formed (a fold's is the whole table's minus its held-out rows'),
// then the eigen-decomposition and the Rayleigh-Ritz step over x. False (nothing written that
// counts) when the bound asks for svd or a component is at the rank threshold. t may be null:
// then only the loadings are formed.
bool GramFromCrossProduct(const double* g, const double* x, int n, int m, int components,
                          double* t, double* p);

// The eigen-decomposition gram starts from: every eigenvalue of a cross-product in descending
// order and the eigenvectors (columns) of the leading ones, at least as many as the block
// GramBlock gives (all m from Eigen's full solver; lambda empty: no decomposition).
struct GramEigen {
    Eigen::VectorXd lambda;
    Eigen::MatrixXd vectors;
};
class LeadingEigen;
// The same from the leading-eigenpairs solver (leading_eigen.h).
void GramEigenOf(const LeadingEigen& solved, GramEigen& out);
// The decomposition of g (m x m) with the leading `count` eigenvectors: the leading-eigenpairs
// solver when count < m, Eigen's full solver when count is m or the other did not finish.
void GramEigenFor(const double* g, int m, int count, GramEigen& out);
// Eigen's symmetric eigensolver's result for a cross-product g (m x m) in gram's order.
void GramEigenOf(const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>& solved, GramEigen& out);
// GramFromCrossProduct after the eigen-decomposition of its g.
bool GramFromEigen(const GramEigen& e, const double* x, int n, int m, int components, double* t,
                   double* p);

// gram's rules on the eigen-decomposition of the cross-product of a tall n x m table for A
// components (the rank rule and the bound): the block b of leading eigenvectors its
// Rayleigh-Ritz step takes, or 0 when svd must judge.
int GramCheckedBlock(const GramEigen& e, int n, int m, int A);
// gram's loadings (A x m, component-major, the sign rule applied) from the triangle r (b x b)
// of X V_b, V_b the leading b eigenvectors of e: V_b times r's leading right singular vectors.
// pr (may be null): the same loadings m x A row-major.
void GramLoadingsFromTriangle(const GramEigen& e, const Eigen::MatrixXd& r, int m, int A,
                              double* p, double* pr = nullptr);

// The eigenvectors gram's Rayleigh-Ritz step takes for A components of a tall n x m table;
// when it is m the step is the SVD of X itself, through any triangle R of X = Q R.
int GramBlock(int n, int m, int components);

// gram's components from such a triangle: r (rows x m, rows >= m, X = Q r) of the scaled rows
// of an n x m table; the SVD of r, the rank rule on its singular values and the sign rule.
// False (nothing written that counts) when a component is at the rank threshold. Loadings
// only.
bool GramFromTriangle(const Eigen::MatrixXd& r, int n, int m, int components, double* p);

// The bound on gram's relative error of component a from the eigenvalues (descending, all of
// them): c eps lambda_1 / min(lambda_a, gap to its neighbours). gram serves when every
// requested component's bound is at most kGramBound.
constexpr double kGramBound = 5e-11;
double GramErrorBound(const double* lambda, int count, int a);

}  // namespace solvers
}  // namespace lxa
