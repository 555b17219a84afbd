#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "frame/workspace.h"
#include "numeric/scaling.h"
#include "pca_run.h"

namespace {

using Vec = std::vector<double>;
using lxtest::Matrix;
using lxtest::RunPca;

// The autoscaled matrix, computed here independently of the engine.
Eigen::MatrixXd Autoscaled(const Matrix& x) {
    Eigen::MatrixXd m(x.rows, x.cols);
    for (int i = 0; i < x.rows; ++i)
        for (int j = 0; j < x.cols; ++j) m(i, j) = x.at(i, j);
    const Eigen::RowVectorXd mean = m.colwise().mean();
    m.rowwise() -= mean;
    for (int j = 0; j < x.cols; ++j) m.col(j) /= std::sqrt(m.col(j).squaredNorm() / (x.rows - 1));
    return m;
}

// The loadings are the leading right singular vectors and the scores X v, up to sign.
void ExpectPrincipalComponents(const Matrix& x, int components, double tolerance) {
    const lxtest::PcaRun run = RunPca(x, components);
    ASSERT_EQ(run.status, 1);
    const Eigen::MatrixXd z = Autoscaled(x);
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(z, Eigen::ComputeThinU | Eigen::ComputeThinV);
    for (int a = 0; a < components; ++a) {
        const Eigen::Map<const Eigen::VectorXd> p(run.p.data() + a * x.cols, x.cols);
        const Eigen::Map<const Eigen::VectorXd> t(run.t.data() + a * x.rows, x.rows);
        const Eigen::VectorXd v = svd.matrixV().col(a);
        const double sign = p.dot(v) < 0 ? -1.0 : 1.0;
        EXPECT_LT((p - sign * v).lpNorm<Eigen::Infinity>(), tolerance) << "component " << a;
        const Eigen::VectorXd u = svd.matrixU().col(a) * svd.singularValues()(a);
        EXPECT_LT((t - sign * u).lpNorm<Eigen::Infinity>(), tolerance * u.norm()) << "component " << a;
        EXPECT_NEAR(p.norm(), 1.0, 1e-14);
        for (int b = 0; b < a; ++b) {
            const Eigen::Map<const Eigen::VectorXd> tb(run.t.data() + b * x.rows, x.rows);
            EXPECT_LT(std::fabs(t.dot(tb)), 1e-8 * t.norm() * tb.norm());
        }
    }
}

TEST(PcaModel, LoadingsAreTheLeadingSingularVectors) {
    ExpectPrincipalComponents(lxtest::RandomMatrix(40, 7, 11), 4, 1e-7);
    ExpectPrincipalComponents(lxtest::RandomMatrix(9, 30, 12), 3, 1e-7);
    const lxtest::DataSet gasoline = lxtest::LoadDataSet("gasoline.csv");
    std::vector<int> spectra;
    for (int j = 1; j < gasoline.values.cols; ++j) spectra.push_back(j);
    ExpectPrincipalComponents(lxtest::Columns(gasoline.values, spectra), 3, 1e-6);
}

TEST(PcaModel, AllComponentsReconstructTheAutoscaledMatrix) {
    const Matrix x = lxtest::RandomMatrix(12, 4, 5);
    const lxtest::PcaRun run = RunPca(x, 4);
    ASSERT_EQ(run.status, 1);
    const Eigen::MatrixXd z = Autoscaled(x);
    Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(12, 4);
    for (int a = 0; a < 4; ++a)
        sum += Eigen::Map<const Eigen::VectorXd>(run.t.data() + a * 12, 12) *
               Eigen::Map<const Eigen::RowVectorXd>(run.p.data() + a * 4, 4);
    EXPECT_LT((sum - z).lpNorm<Eigen::Infinity>(), 1e-12);
}

TEST(PcaModel, OutWritesExactlyTheTablesInComponentMajorOrder) {
    const Matrix x = lxtest::RandomMatrix(10, 3, 8);
    const lxtest::PcaRun run = RunPca(x, 2);
    ASSERT_EQ(run.status, 1);
    for (size_t k = 20; k < run.t.size(); ++k) EXPECT_EQ(run.t[k], lxtest::kSentinel);
    for (size_t k = 6; k < run.p.size(); ++k) EXPECT_EQ(run.p[k], lxtest::kSentinel);
    EXPECT_EQ(run.tNew[0], 1.0);
    EXPECT_EQ(run.tNew[1], lxtest::kSentinel);
    EXPECT_NE(run.t[0], lxtest::kSentinel);

    const lxtest::PcaRun none = RunPca(x, 0);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.t[0], lxtest::kSentinel);
    EXPECT_EQ(none.p[0], lxtest::kSentinel);
    EXPECT_EQ(none.tNew[0], 1.0);
}

TEST(PcaModel, RunsGiveTheSameBits) {
    const Matrix x = lxtest::RandomMatrix(33, 17, 21);
    const Matrix test = lxtest::RandomMatrix(5, 17, 22);
    for (int validation : {0, 5, LX_CROSS_VALIDATION}) {
        const lxtest::PcaRun first = RunPca(x, 4, validation, &test);
        const lxtest::PcaRun second = RunPca(x, 4, validation, &test);
        ASSERT_EQ(first.status, 1);
        EXPECT_EQ(lxtest::FirstBitDifference(first.t, second.t), -1);
        EXPECT_EQ(lxtest::FirstBitDifference(first.p, second.p), -1);
        EXPECT_EQ(lxtest::FirstBitDifference(first.tNew, second.tNew), -1);
    }
}

// Fail every allocation of a call in turn, once and from then on, in every mode.
TEST(PcaModel, EveryAllocationFailureReleasesEverything) {
    const Matrix x = lxtest::RandomMatrix(13, 4, 31);
    const Matrix test = lxtest::RandomMatrix(3, 4, 32);
    const std::vector<LxCell> cells = lxtest::HostCells(x), testCells = lxtest::HostCells(test);
    const lxtest::PcaRun reference = RunPca(x, 3, LX_CROSS_VALIDATION);
    for (int validation : {0, 3, LX_CROSS_VALIDATION}) {
        Vec t(64), p(64), tNew(64);
        const lxtest::SweepResult sweep = lxtest::SweepAllocationFailures(
            [&] { return GetMatrixPCA(cells.data(), 13, 4, 3, 1, 1, validation, testCells.data()); },
            [&] { OutPCA(t.data(), p.data(), tNew.data()); },
            [] { return lx::Workspace().kind == lx::ModelKind::kNone; });
        EXPECT_GT(sweep.failurePoints, 3) << "validation " << validation;
        for (const std::string& problem : sweep.problems) ADD_FAILURE() << problem;
    }
    // The next call on good data works and gives the same bits as before.
    const lxtest::PcaRun after = RunPca(x, 3, LX_CROSS_VALIDATION);
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(lxtest::FirstBitDifference(after.tNew, reference.tNew), -1);
}

}  // namespace
