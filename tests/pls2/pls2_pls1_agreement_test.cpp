// With one response PLS2's inner iteration starts from the response itself and reproduces the
// closed form of PLS1, so both give the same T, P, W and q up to the iteration's tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "latentix.h"
#include "pls2_run.h"

namespace {

using lxtest::Matrix;

struct Pls1Run {
    std::vector<double> t, u, p, w, q, tNew, uNew;
};

Pls1Run RunPls1(const Matrix& x, const Matrix& y, int components) {
    const std::vector<LxCell> xc = lxtest::HostCells(x), yc = lxtest::HostCells(y);
    const size_t n = x.rows, m = x.cols, a = components;
    Pls1Run run{std::vector<double>(a * n), std::vector<double>(a * n), std::vector<double>(a * m),
                std::vector<double>(a * m), std::vector<double>(a), std::vector<double>(1),
                std::vector<double>(1)};
    EXPECT_EQ(GetMatrixPLS1(xc.data(), yc.data(), x.rows, x.cols, components, 1, 1, 1, 1, 0,
                            nullptr, 0, nullptr),
              1);
    OutPLS1(run.t.data(), run.u.data(), run.p.data(), run.w.data(), run.q.data(),
            run.tNew.data(), run.uNew.data());
    return run;
}

double RelativeDifference(const std::vector<double>& a, const std::vector<double>& b,
                          size_t count) {
    double scale = 1.0;
    for (size_t i = 0; i < count; ++i) scale = std::max(scale, std::fabs(b[i]));
    return pls2test::MaxDifference(a, b, count) / scale;
}

TEST(Pls2WithOneResponse, AgreesWithPls1) {
    const lxtest::DataSet linnerud = lxtest::LoadDataSet("linnerud.csv");
    const lxtest::DataSet gasoline = lxtest::LoadDataSet("gasoline.csv");
    std::vector<int> spectrum;
    for (int j = 1; j < gasoline.values.cols; ++j) spectrum.push_back(j);
    struct Case {
        const char* name;
        Matrix x, y;
        int components;
    };
    const Case cases[] = {
        {"linnerud, weight", lxtest::Columns(linnerud.values, {0, 1, 2}),
         lxtest::Columns(linnerud.values, {3}), 3},
        {"gasoline, octane", lxtest::Columns(gasoline.values, spectrum),
         lxtest::Columns(gasoline.values, {0}), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = c.x.rows, m = c.x.cols, a = c.components;
        const Pls1Run pls1 = RunPls1(c.x, c.y, c.components);
        const pls2test::Pls2Run pls2 = pls2test::RunPls2(c.x, c.y, c.components);
        ASSERT_EQ(pls2.status, 1);
        EXPECT_LE(RelativeDifference(pls2.t, pls1.t, a * n), 1e-9);
        EXPECT_LE(RelativeDifference(pls2.p, pls1.p, a * m), 1e-9);
        EXPECT_LE(RelativeDifference(pls2.w, pls1.w, a * m), 1e-9);
        EXPECT_LE(RelativeDifference(pls2.q, pls1.q, a), 1e-9);
    }
}

}  // namespace
