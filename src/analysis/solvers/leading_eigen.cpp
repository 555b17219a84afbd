#include "analysis/solvers/leading_eigen.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lxa {
namespace solvers {

using Eigen::Index;

LeadingEigen::LeadingEigen(int m, int count)
    : m_(m), count_(count), work_(m, m), tri_(m), diag_(m), sub_(m > 1 ? m - 1 : 0), values_(m),
      stepStart_(), stepCount_(), order_(static_cast<std::size_t>(m)), e_(m, count), w_(count), vectors_(m, count) {
    const std::size_t rotations = static_cast<std::size_t>(kRotationsPerEntry) * static_cast<std::size_t>(m) *
                                  static_cast<std::size_t>(m);
    c_.reserve(rotations);
    s_.reserve(rotations);
    // Eigen's budget: 30 m QR steps.
    stepStart_.reserve(30 * static_cast<std::size_t>(m) + 1);
    stepCount_.reserve(30 * static_cast<std::size_t>(m) + 1);
    work_.setZero();
}

bool LeadingEigen::Compute(const double* g) {
    const Index m = m_;
    c_.clear();
    s_.clear();
    stepStart_.clear();
    stepCount_.clear();
    if (m == 1) {
        values_(0) = g[0];
        if (count_ > 0) vectors_(0, 0) = 1.0;
        return true;
    }
    // As Eigen's solver: the lower triangle mapped to [-1, 1] against over- and underflow.
    const Eigen::Map<const Eigen::MatrixXd> gm(g, m, m);
    work_.triangularView<Eigen::Lower>() = gm.triangularView<Eigen::Lower>();
    // (work_'s upper triangle stays zero.)
    double scale = work_.cwiseAbs().maxCoeff();
    if (scale == 0.0) scale = 1.0;
    work_.triangularView<Eigen::Lower>() /= scale;
    tri_.compute(work_);
    diag_ = tri_.diagonal();
    sub_ = tri_.subDiagonal();

    // Eigen's implicit QR iteration (its deflation rule, Wilkinson shift and bulge chase), each
    // step's rotations kept.
    const double considerAsZero = (std::numeric_limits<double>::min)();
    const double precisionInv = 1.0 / std::numeric_limits<double>::epsilon();
    double* diag = diag_.data();
    double* sub = sub_.data();
    Index end = m - 1, start = 0, iter = 0;
    const Index maxIterations = 30;
    bool converged = true;
    while (end > 0) {
        for (Index i = start; i < end; ++i) {
            if (std::abs(sub[i]) < considerAsZero) {
                sub[i] = 0.0;
            } else {
                const double scaled = precisionInv * sub[i];
                if (scaled * scaled <= (std::abs(diag[i]) + std::abs(diag[i + 1]))) sub[i] = 0.0;
            }
        }
        while (end > 0 && sub[end - 1] == 0.0) end--;
        if (end <= 0) break;
        iter++;
        if (iter > maxIterations * m) {
            converged = false;
            break;
        }
        start = end - 1;
        while (start > 0 && sub[start - 1] != 0.0) start--;

        // Wilkinson shift.
        const double td = (diag[end - 1] - diag[end]) * 0.5;
        const double e = sub[end - 1];
        double mu = diag[end];
        if (td == 0.0) {
            mu -= std::abs(e);
        } else if (e != 0.0) {
            const double e2 = e * e;
            const double h = std::hypot(td, e);
            if (e2 == 0.0)
                mu -= e / ((td + (td > 0.0 ? h : -h)) / e);
            else
                mu -= e2 / (td + (td > 0.0 ? h : -h));
        }
        double x = diag[start] - mu;
        double z = sub[start];
        if (stepStart_.size() == stepStart_.capacity()) return false;
        stepStart_.push_back(static_cast<int>(start));
        int rotations = 0;
        for (Index k = start; k < end && z != 0.0; ++k) {
            Eigen::JacobiRotation<double> rot;
            rot.makeGivens(x, z);
            const double c = rot.c(), s = rot.s();
            const double sdk = s * diag[k] + c * sub[k];
            const double dkp1 = s * sub[k] + c * diag[k + 1];
            diag[k] = c * (c * diag[k] - s * sub[k]) - s * (c * sub[k] - s * diag[k + 1]);
            diag[k + 1] = s * sdk + c * dkp1;
            sub[k] = c * sdk - s * dkp1;
            if (k > start) sub[k - 1] = c * sub[k - 1] - s * z;
            x = sub[k];
            if (k < end - 1) {
                z = -s * sub[k + 1];
                sub[k + 1] = c * sub[k + 1];
            }
            if (c_.size() == c_.capacity()) return false;
            c_.push_back(c);
            s_.push_back(s);
            ++rotations;
        }
        stepCount_.push_back(rotations);
    }
    if (!converged) return false;

    // Descending, ties in index order: a total order, so the choice does not depend on the sort.
    for (Index i = 0; i < m; ++i) order_[static_cast<std::size_t>(i)] = static_cast<int>(i);
    std::sort(order_.begin(), order_.end(), [diag](int a, int b) {
        return diag[a] > diag[b] || (diag[a] == diag[b] && a < b);
    });
    for (Index i = 0; i < m; ++i) values_(i) = diag[order_[static_cast<std::size_t>(i)]] * scale;

    // The basis of the QR iteration is Z = G_1 G_2 ... G_N (each rotation applied on the right
    // as the iteration ran); its wanted columns are Z E, formed as G_1 (G_2 (... (G_N E))).
    e_.setZero();
    for (int c = 0; c < count_; ++c) e_(order_[static_cast<std::size_t>(c)], c) = 1.0;
    std::size_t r = c_.size();
    for (std::size_t step = stepStart_.size(); step-- > 0;) {
        const int first = stepStart_[step];
        for (int k = first + stepCount_[step]; k-- > first;) {
            --r;
            e_.applyOnTheLeft(k, k + 1, Eigen::JacobiRotation<double>(c_[r], s_[r]));
        }
    }
    // Then the tridiagonalisation's Q = H_0 H_1 ... H_{m-2}, H_i = I - h_i v vᵀ on rows i+1 ..
    // m-1, v = (1, the packed column i below its subdiagonal): last first.
    const Eigen::MatrixXd& packed = tri_.packedMatrix();
    const Eigen::VectorXd& h = tri_.householderCoefficients();
    for (Index i = m - 2; i >= 0; --i) {
        const double hi = h(i);
        if (hi == 0.0) continue;
        const Index top = i + 1;
        // w = h vᵀ E over rows top .., then E -= v w.
        Eigen::RowVectorXd& w = w_;
        w = e_.row(top);
        for (Index row = top + 1; row < m; ++row) w += packed(row, i) * e_.row(row);
        w *= hi;
        e_.row(top) -= w;
        for (Index row = top + 1; row < m; ++row) e_.row(row) -= packed(row, i) * w;
    }
    vectors_ = e_;
    return true;
}

}  // namespace solvers
}  // namespace lxa
