#include "pls2_run.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "latentix.h"

namespace pls2test {

Pls2Run RunPls2(const Matrix& x, const Matrix& y, int components, int xValidation,
                const Matrix& testX, int yValidation, const Matrix& testY, Switches s) {
    const std::vector<LxCell> xc = lxtest::HostCells(x), yc = lxtest::HostCells(y);
    const std::vector<LxCell> txc = lxtest::HostCells(testX), tyc = lxtest::HostCells(testY);
    Pls2Run run;
    const int n = x.rows, m = x.cols, k = y.cols, a = components;
    const int validationRows = std::max(n, testX.rows);
    run.t = lxtest::Sentinels(static_cast<size_t>(a) * n + 1);
    run.u = lxtest::Sentinels(static_cast<size_t>(a) * n + 1);
    run.p = lxtest::Sentinels(static_cast<size_t>(a) * m + 1);
    run.w = lxtest::Sentinels(static_cast<size_t>(a) * m + 1);
    run.q = lxtest::Sentinels(static_cast<size_t>(a) * k + 1);
    run.tNew = lxtest::Sentinels(static_cast<size_t>(a) * validationRows + 1);
    run.uNew = lxtest::Sentinels(static_cast<size_t>(a) * validationRows + 1);
    run.status = GetMatrixPLS2(xc.data(), yc.data(), n, m, k, a, s.centerX, s.scaleX, s.centerY,
                               s.scaleY, xValidation, txc.empty() ? nullptr : txc.data(),
                               yValidation, tyc.empty() ? nullptr : tyc.data());
    OutPLS2(run.t.data(), run.p.data(), run.w.data(), run.u.data(), run.q.data(),
            run.tNew.data(), run.uNew.data());
    return run;
}

namespace {

Eigen::MatrixXd Autoscaled(const Matrix& m, int center, int scale) {
    Eigen::MatrixXd e(m.rows, m.cols);
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) e(i, j) = m.at(i, j);
    for (int j = 0; j < m.cols; ++j) {
        const double mean = e.col(j).mean();
        const double deviation =
            std::sqrt((e.col(j).array() - mean).square().sum() / (m.rows - 1));
        if (center) e.col(j).array() -= mean;
        if (scale) e.col(j) /= deviation;
    }
    return e;
}

void Append(std::vector<double>& table, const Eigen::VectorXd& v) {
    for (Eigen::Index i = 0; i < v.size(); ++i) table.push_back(v(i));
}

}  // namespace

Pls2Reference ReferencePls2(const Matrix& x, const Matrix& y, int components, Switches s) {
    Eigen::MatrixXd xa = Autoscaled(x, s.centerX, s.scaleX);
    Eigen::MatrixXd fa = Autoscaled(y, s.centerY, s.scaleY);
    Pls2Reference ref;
    for (int a = 0; a < components; ++a) {
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(xa.transpose() * fa, Eigen::ComputeFullU);
        const Eigen::VectorXd w = svd.matrixU().col(0);
        const Eigen::VectorXd t = xa * w;
        const double tt = t.squaredNorm();
        const Eigen::VectorXd p = xa.transpose() * t / tt;
        const Eigen::VectorXd q = fa.transpose() * t / tt;
        const Eigen::VectorXd u = fa * q / q.squaredNorm();
        Append(ref.t, t);
        Append(ref.p, p);
        Append(ref.w, w);
        Append(ref.u, u);
        Append(ref.q, q);
        xa -= t * p.transpose();
        fa -= t * q.transpose();
    }
    return ref;
}

double MaxDifference(const std::vector<double>& a, const std::vector<double>& b, size_t count) {
    double largest = 0.0;
    for (size_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

}  // namespace pls2test
