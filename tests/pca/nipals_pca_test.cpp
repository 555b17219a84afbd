#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pca/nipals_pca.h"
#include "pca_run.h"

namespace {

using Vec = std::vector<double>;
using lxtest::MakeMatrix;
using lxtest::RunPca;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(StartColumn, LargestAbsoluteSumLowestIndexOnTiesNeverNaN) {
    Vec sums(3);
    const Vec tie = {1, -2, 2, 3, 1, -1};  // 2 x 3: sums 4, 3, 3
    EXPECT_EQ(lx::StartColumn(tie.data(), 2, 3, sums.data()), 0);
    const Vec later = {1, -2, 5, 3, 1, -1};  // sums 4, 3, 6
    EXPECT_EQ(lx::StartColumn(later.data(), 2, 3, sums.data()), 2);
    const Vec nan = {1, kNaN, 0, 1, 5, 0};  // column 1 sums to NaN
    EXPECT_EQ(lx::StartColumn(nan.data(), 2, 3, sums.data()), 0);
}

TEST(PcaStopMeasure, LargestStrandSumOfTheFlatBuffer) {
    // 3 x 2 flat 1..6: strands {1,4}, {2,5}, {3,6} give 9, while the largest row sum is 11 and
    // the largest column sum 12.
    const Vec x = {1, -2, 3, 4, -5, 6};
    Vec sums(3);
    EXPECT_EQ(lx::PcaStopMeasure(x.data(), 3, 2, sums.data()), 9.0);
    const Vec withNaN = {kNaN, 1, 1, 1};  // strand 0 is NaN and never counts
    EXPECT_EQ(lx::PcaStopMeasure(withNaN.data(), 2, 2, sums.data()), 2.0);
    EXPECT_EQ(lx::PcaStopMeasure(x.data(), 0, 2, sums.data()), 0.0);
}

TEST(NipalsPca, SingleVariableGivesItsScaledColumnThenZeros) {
    const lxtest::Matrix x = MakeMatrix(4, 1, {1, 2, 4, 8});
    const lxtest::PcaRun run = RunPca(x, 2);
    ASSERT_EQ(run.status, 1);
    EXPECT_EQ(run.p[0], 1.0);
    EXPECT_EQ(run.p[1], 0.0);
    const double mean = 15.0 / 4.0;
    double ss = 0;
    for (double v : {1.0, 2.0, 4.0, 8.0}) ss += (v - mean) * (v - mean);
    const double sd = std::sqrt(ss / 3.0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(run.t[i], (x.v[i] - mean) / sd);
        EXPECT_EQ(run.t[4 + i], 0.0);
    }
}

TEST(NipalsPca, StopsEarlyWhenTheResidualVanishes) {
    // Rank one after centring: every later component is exactly zero; the call still succeeds.
    lxtest::Matrix x = MakeMatrix(6, 3, {});
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 3; ++j) x.at(i, j) = (i - 2.5) * (j + 1);
    const lxtest::PcaRun run = RunPca(x, 3, 0, nullptr, 1, 0);
    ASSERT_EQ(run.status, 1);
    for (int k = 6; k < 18; ++k) EXPECT_EQ(run.t[k], 0.0);
    for (int k = 3; k < 9; ++k) EXPECT_EQ(run.p[k], 0.0);
    EXPECT_NEAR(std::fabs(run.p[0]), 1 / std::sqrt(14.0), 1e-15);
}

TEST(NipalsPca, AllConstantColumnsGiveNotANumberComponents) {
    const lxtest::Matrix x = MakeMatrix(3, 2, {2, 7, 2, 7, 2, 7});
    const lxtest::PcaRun run = RunPca(x, 2);
    ASSERT_EQ(run.status, 1);
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(std::isnan(run.t[k]));
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(run.p[k]));
}

}  // namespace
