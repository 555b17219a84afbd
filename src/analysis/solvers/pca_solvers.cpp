#include "analysis/solvers/pca_solvers.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/solvers/cross_product.h"
#include "analysis/solvers/krylov_pca.h"
#include "analysis/solvers/leading_eigen.h"
#include "analysis/solvers/row_products.h"
#include "analysis/solvers/tall_triangle.h"
#include "numeric/thread_team.h"

namespace lxa {
namespace solvers {
namespace {

using std::size_t;
using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

constexpr double kEps = std::numeric_limits<double>::epsilon();
// The factor of gram's bound: the cross-product's rounding and the eigensolver's. Measured
// against numpy.linalg.svd on autoscaled random tables of 400 x 60 to 20 000 x 50, with and
// without low-rank structure: the largest error of a loading or score over eps lambda_1 / room
// was 15.6. With kGramBound = 5e-11 the error gram lets through stays under 1e-10.
constexpr double kGramFactor = 16.0;

// The sign rule: the loading's entry of largest magnitude (the first such) is positive; the
// score flips with it.
double LoadingSign(const double* pa, int m, size_t strideP) {
    int big = 0;
    for (int j = 1; j < m; ++j)
        if (std::fabs(pa[static_cast<size_t>(j) * strideP]) > std::fabs(pa[static_cast<size_t>(big) * strideP])) big = j;
    return pa[static_cast<size_t>(big) * strideP] < 0.0 ? -1.0 : 1.0;
}

void SignAndStore(int a, const double* pa, int m, const double* ta, int n, size_t strideP,
                  size_t strideT, double* t, double* p) {
    const double s = LoadingSign(pa, m, strideP);
    double* pOut = p + static_cast<size_t>(a) * static_cast<size_t>(m);
    double* tOut = t + static_cast<size_t>(a) * static_cast<size_t>(n);
    for (int j = 0; j < m; ++j) pOut[j] = s * pa[static_cast<size_t>(j) * strideP];
    for (int i = 0; i < n; ++i) tOut[i] = s * ta[static_cast<size_t>(i) * strideT];
}

void ZeroFrom(int from, int components, int n, int m, double* t, double* p) {
    for (int a = from; a < components; ++a) {
        std::fill(t + static_cast<size_t>(a) * n, t + static_cast<size_t>(a + 1) * n, 0.0);
        std::fill(p + static_cast<size_t>(a) * m, p + static_cast<size_t>(a + 1) * m, 0.0);
    }
}

// The count of leading singular values above the rank threshold s_1 max(n, m) eps.
int RankOf(const double* s, int count, int n, int m) {
    if (count == 0 || !(s[0] > 0.0)) return 0;
    const double floor = s[0] * static_cast<double>(std::max(n, m)) * kEps;
    int r = 0;
    while (r < count && s[r] > floor) ++r;
    return r;
}

// Eigen-decomposition of a symmetric s x s matrix (row-major = column-major), descending.
void Eigen_(const double* g, int s, VectorXd& lambda, MatrixXd& vectors) {
    Eigen::Map<const MatrixXd> gm(g, s, s);
    Eigen::SelfAdjointEigenSolver<MatrixXd> es(gm);
    lambda = es.eigenvalues().reverse();
    vectors = es.eigenvectors().rowwise().reverse();
}

// Eigenvectors beyond the A requested that the Rayleigh-Ritz step of gram carries along.
constexpr int kExtra = 10;

// gram's bound for component a after the Rayleigh-Ritz step over the leading b eigenvectors:
// the cross-product's error over the room to the first eigenvalue outside the block (and to
// zero, for the component's own size).
double BlockErrorBound(const double* lambda, int count, int a, int b) {
    double room = lambda[a];
    if (b < count) room = std::min(room, lambda[a] - lambda[b]);
    if (!(room > 0.0)) return std::numeric_limits<double>::infinity();
    return kGramFactor * kEps * lambda[0] / room;
}

bool GramServes(const VectorXd& lambda, int components, int rank) {
    for (int a = 0; a < std::min(components, rank); ++a)
        if (!(GramErrorBound(lambda.data(), static_cast<int>(lambda.size()), a) <= kGramBound)) return false;
    return true;
}

// Tall: XᵀX = V L Vᵀ, then a Rayleigh-Ritz step on the data itself. The b = A + kExtra leading
// eigenvectors V_b span the leading components to within eps lambda_1 over the gap to the
// eigenvalues outside the block; Y = X V_b (one pass over X) and the SVD of Y through its QR,
// Y = Q U S Wᵀ, give p_a = V_b W e_a and t_a = Y W e_a, which resolve eigenvalues close inside
// the block as an SVD does (the cross-product's error then only enters through the block's
// span). False when the bound sends the work to svd.
// When the block spans every column the step is the SVD of X's own triangle, and the
// cross-product's eigenvalues are only needed for the bound: the triangle's squared singular
// values serve it (the same rule, on more accurate values), so XᵀX is not formed.
bool GramTallWhole(const double* x, int n, int m, int A, double* t, double* p) {
    const MatrixXd r = TallTriangleOfProduct(x, n, m, nullptr, m);
    Eigen::JacobiSVD<MatrixXd> svd(r, Eigen::ComputeFullV);
    const VectorXd& s = svd.singularValues();
    if (RankOf(s.data(), std::min(A, m), n, m) < A) return false;
    const VectorXd lambda = s.array().square().matrix();
    for (int a = 0; a < A; ++a)
        if (!(BlockErrorBound(lambda.data(), m, a, m) <= kGramBound)) return false;
    std::vector<double> pr(static_cast<size_t>(m) * A);
    for (int a = 0; a < A; ++a) {
        const double* va = svd.matrixV().col(a).data();
        const double sign = LoadingSign(va, m, 1);
        double* pOut = p + static_cast<size_t>(a) * m;
        for (int j = 0; j < m; ++j) pr[static_cast<size_t>(j) * A + a] = pOut[j] = sign * va[j];
    }
    ProductTransposed(x, n, m, pr.data(), A, t);
    return true;
}

bool GramTall(const double* x, int n, int m, int A, double* t, double* p, const Progress& progress,
              int* status) {
    if (GramBlock(n, m, A) == m) {
        const bool served = GramTallWhole(x, n, m, A, t, p);
        progress.Report(0.9);
        if (served) *status = 1;
        return served;
    }
    std::vector<double> g(static_cast<size_t>(m) * m);
    const Progress part = progress.Part(0.0, 0.8);
    CrossProduct(x, n, m, nullptr, n, g.data(), &part);
    const bool served = GramFromCrossProduct(g.data(), x, n, m, A, t, p);
    progress.Report(0.9);
    if (served) *status = 1;
    return served;
}

}  // namespace

int GramBlock(int n, int m, int A) { return std::min(m, std::min(n, A + kExtra)); }

bool GramFromTriangle(const MatrixXd& r, int n, int m, int A, double* p) {
    Eigen::JacobiSVD<MatrixXd> svd(r, Eigen::ComputeFullV);
    const VectorXd& s = svd.singularValues();
    if (RankOf(s.data(), std::min(A, m), n, m) < A) return false;
    for (int a = 0; a < A; ++a) {
        const double* va = svd.matrixV().col(a).data();
        const double sign = LoadingSign(va, m, 1);
        for (int j = 0; j < m; ++j) p[static_cast<size_t>(a) * m + j] = sign * va[j];
    }
    return true;
}

void GramEigenOf(const Eigen::SelfAdjointEigenSolver<MatrixXd>& es, GramEigen& out) {
    out.lambda = es.eigenvalues().reverse();
    out.vectors = es.eigenvectors().rowwise().reverse();
}

void GramEigenOf(const LeadingEigen& solved, GramEigen& out) {
    out.lambda = solved.values();
    out.vectors = solved.vectors();
}

void GramEigenFor(const double* g, int m, int count, GramEigen& out) {
    if (count < m) {
        LeadingEigen leading(m, count);
        if (leading.Compute(g)) {
            GramEigenOf(leading, out);
            return;
        }
    }
    Eigen_(g, m, out.lambda, out.vectors);
}

bool GramFromCrossProduct(const double* g, const double* x, int n, int m, int A, double* t,
                          double* p) {
    GramEigen e;
    GramEigenFor(g, m, GramBlock(n, m, A), e);
    return GramFromEigen(e, x, n, m, A, t, p);
}

int GramCheckedBlock(const GramEigen& e, int n, int m, int A) {
    const VectorXd& lambda = e.lambda;
    if (lambda.size() != m) return 0;  // no decomposition: svd judges
    std::vector<double> s(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) s[j] = std::sqrt(std::max(lambda[j], 0.0));
    const int rank = RankOf(s.data(), std::min(A, m), n, m);
    // A component at the rank threshold is for svd to judge: the cross-product cannot resolve it.
    if (rank < A) return 0;
    const int b = GramBlock(n, m, A);
    for (int a = 0; a < A; ++a)
        if (!(BlockErrorBound(lambda.data(), m, a, b) <= kGramBound)) return 0;
    return b;
}

void GramLoadingsFromTriangle(const GramEigen& e, const MatrixXd& r, int m, int A, double* p,
                              double* pr) {
    const Index b = r.cols();
    Eigen::JacobiSVD<MatrixXd> svd(r, Eigen::ComputeFullV);
    const MatrixXd loadings = e.vectors.leftCols(b) * svd.matrixV().leftCols(A);  // m x A
    for (int a = 0; a < A; ++a) {
        const double sign = LoadingSign(loadings.col(a).data(), m, 1);
        double* pOut = p + static_cast<size_t>(a) * m;
        for (int j = 0; j < m; ++j) {
            pOut[j] = sign * loadings(j, a);
            if (pr != nullptr) pr[static_cast<size_t>(j) * A + a] = pOut[j];
        }
    }
}

bool GramFromEigen(const GramEigen& e, const double* x, int n, int m, int A, double* t,
                   double* p) {
    const MatrixXd& v = e.vectors;
    const int b = GramCheckedBlock(e, n, m, A);
    if (b == 0) return false;
    std::vector<double> vr(static_cast<size_t>(m) * b);
    for (int j = 0; j < m; ++j)
        for (int c = 0; c < b; ++c) vr[static_cast<size_t>(j) * b + c] = v(j, c);
    // The SVD of Y = X V_b (n x b) through its triangle: Y = Q R, R = U S Wᵀ; the loadings are
    // V_b W and the scores X times them (= Y W = Q U S).
    // A block of every column spans what X does: Y's SVD is X's, through X's own triangle.
    const bool whole = b == m;
    const MatrixXd r = TallTriangleOfProduct(x, n, m, whole ? nullptr : vr.data(), b);
    std::vector<double> pr(static_cast<size_t>(m) * A);
    if (whole) {
        Eigen::JacobiSVD<MatrixXd> svd(r, Eigen::ComputeFullV);
        for (int a = 0; a < A; ++a) {
            const double* va = svd.matrixV().col(a).data();
            const double sign = LoadingSign(va, m, 1);
            double* pOut = p + static_cast<size_t>(a) * m;
            for (int j = 0; j < m; ++j) pr[static_cast<size_t>(j) * A + a] = pOut[j] = sign * va[j];
        }
    } else {
        GramLoadingsFromTriangle(e, r, m, A, p, pr.data());
    }
    if (t != nullptr) ProductTransposed(x, n, m, pr.data(), A, t);
    return true;
}

namespace {

// Wide: X Xᵀ = U L Uᵀ; t_a = s_a u_a, p_a = Xᵀ u_a / s_a (normalised).
bool GramWide(const double* x, int n, int m, int A, double* t, double* p, const Progress& progress,
              int* status) {
    std::vector<double> k(static_cast<size_t>(n) * n);
    RowProduct(x, n, m, k.data());
    progress.Report(0.6);
    VectorXd lambda;
    MatrixXd u;
    Eigen_(k.data(), n, lambda, u);
    std::vector<double> s(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) s[j] = std::sqrt(std::max(lambda[j], 0.0));
    const int rank = RankOf(s.data(), std::min(A, n), n, m);
    if (rank < A || !GramServes(lambda, A, rank)) return false;
    std::vector<double> ur(static_cast<size_t>(n) * A), pr(static_cast<size_t>(m) * A),
        tr(static_cast<size_t>(n) * A);
    for (int i = 0; i < n; ++i)
        for (int a = 0; a < A; ++a) {
            ur[static_cast<size_t>(i) * A + a] = u(i, a);
            tr[static_cast<size_t>(i) * A + a] = s[a] * u(i, a);
        }
    TransposedTimes(x, ur.data(), n, m, A, pr.data());
    for (int a = 0; a < A; ++a) {
        double ss = 0.0;
        for (int j = 0; j < m; ++j) ss += pr[static_cast<size_t>(j) * A + a] * pr[static_cast<size_t>(j) * A + a];
        const double norm = std::sqrt(ss);
        for (int j = 0; j < m; ++j) pr[static_cast<size_t>(j) * A + a] /= norm;
    }
    for (int a = 0; a < A; ++a) SignAndStore(a, pr.data() + a, m, tr.data() + a, n, A, A, t, p);
    *status = 1;
    return true;
}

// QR then the SVD of the triangle. Tall: X = Q R, R = U S Wᵀ: t_a = Q [U S]_a, p_a = w_a.
// Wide: Xᵀ = Q R, Rᵀ = U S Wᵀ: t_a = s_a u_a, p_a = Q w_a.
int Svd(const double* x, int n, int m, int A, double* t, double* p, const Progress& progress) {
    const bool tall = n >= m;
    const int big = tall ? n : m, small = tall ? m : n;
    // The column-major copy of the tall side: X for tall tables, Xᵀ (which is X's row-major
    // storage read column-major) for wide ones.
    MatrixXd a(big, small);
    if (tall) {
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < n; ++i) a(i, j) = x[static_cast<size_t>(i) * m + j];
    } else {
        std::copy(x, x + static_cast<size_t>(n) * m, a.data());
    }
    Eigen::HouseholderQR<Eigen::Ref<MatrixXd>> qr(a);
    progress.Report(0.5);
    MatrixXd r = qr.matrixQR().topRows(small).triangularView<Eigen::Upper>();
    if (!tall) r.transposeInPlace();
    Eigen::BDCSVD<MatrixXd> svd(r, Eigen::ComputeFullU | Eigen::ComputeFullV);
    progress.Report(0.8);
    const VectorXd& s = svd.singularValues();
    const int rank = RankOf(s.data(), std::min(A, small), n, m);
    // The side the QR's reflectors rotate back: [U S; 0] (tall) or [W; 0] (wide), big x rank.
    MatrixXd back = MatrixXd::Zero(big, rank);
    if (tall)
        back.topRows(small) = svd.matrixU().leftCols(rank) * s.head(rank).asDiagonal();
    else
        back.topRows(small) = svd.matrixV().leftCols(rank);
    back.applyOnTheLeft(qr.householderQ());
    MatrixXd other(small, rank);  // the side that needs no rotation: W (tall) or U S (wide)
    if (tall)
        other = svd.matrixV().leftCols(rank);
    else
        other = svd.matrixU().leftCols(rank) * s.head(rank).asDiagonal();
    for (int c = 0; c < rank; ++c) {
        if (tall)
            SignAndStore(c, other.col(c).data(), m, back.col(c).data(), n, 1, 1, t, p);
        else
            SignAndStore(c, back.col(c).data(), m, other.col(c).data(), n, 1, 1, t, p);
    }
    ZeroFrom(rank, A, n, m, t, p);
    return rank == A ? 1 : -1;
}

}  // namespace

double GramErrorBound(const double* lambda, int count, int a) {
    const double top = lambda[0];
    double room = lambda[a];
    if (a > 0) room = std::min(room, lambda[a - 1] - lambda[a]);
    if (a + 1 < count) room = std::min(room, lambda[a] - lambda[a + 1]);
    if (!(room > 0.0)) return std::numeric_limits<double>::infinity();
    return kGramFactor * kEps * top / room;
}

PcaOutcome SolvePca(PcaRoute route, const double* x, int n, int m, int components, double* t,
                    double* p, const Progress& progress) {
    PcaOutcome out;
    if (components <= 0) return out;
    if (route == PcaRoute::kKrylov) {
        int rank = 0;
        const Progress part = progress.Part(0.0, 0.7);
        if (KrylovPca(x, n, m, components, t, p, &rank, part)) {
            for (int a = 0; a < rank; ++a)
                SignAndStore(a, p + static_cast<size_t>(a) * m, m, t + static_cast<size_t>(a) * n, n, 1, 1, t, p);
            out.method = "krylov";
            out.status = rank == components ? 1 : -1;
            progress.Report(1.0);
            return out;
        }
        out.fellBack = true;
    }
    if (route == PcaRoute::kGram) {
        int status = 1;
        const Progress part = progress.Part(0.0, 0.7);
        const bool served = n >= m ? GramTall(x, n, m, components, t, p, part, &status)
                                   : GramWide(x, n, m, components, t, p, part, &status);
        if (served) {
            out.method = "gram";
            out.status = status;
            progress.Report(1.0);
            return out;
        }
        out.fellBack = true;
    }
    out.method = "svd";
    out.status = Svd(x, n, m, components, t, p, out.fellBack ? progress.Part(0.7, 1.0) : progress);
    progress.Report(1.0);
    return out;
}

}  // namespace solvers
}  // namespace lxa
