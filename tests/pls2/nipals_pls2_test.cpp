// The decomposition on its own: the start column and the early stop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pls2/nipals_pls2.h"

namespace {

struct StartCase {
    const char* name;
    int rows, cols;
    std::vector<double> m;
    int expected;
};

TEST(StartResponseColumn, PicksTheLargestSumOfSquares) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const StartCase cases[] = {
        // |.| sums 4 and 3, squares 4 and 5: squares decide.
        {"squares not absolute values", 4, 2, {1, 2, 1, 1, 1, 0, 1, 0}, 1},
        {"tie keeps the lowest index", 2, 3, {1, 2, 2, 0, 0, 0}, 1},
        {"all equal gives column 0", 2, 2, {1, -1, 1, 1}, 0},
        {"nan never wins", 2, 3, {1, nan, 3, 0, 1, 0}, 2},
        {"nan in column 0 is never replaced", 2, 2, {nan, 1, 0, 1}, 0},
        {"single column", 3, 1, {5, 6, 7}, 0},
    };
    for (const StartCase& c : cases)
        EXPECT_EQ(lx::StartResponseColumn(c.m.data(), c.rows, c.cols), c.expected) << c.name;
}

// X holds two orthogonal centred columns, the response equals the first: the first component
// takes the response exactly (w = e0, q = 1), F becomes exactly 0 while X still carries x1, and
// the Y stop level ends the decomposition.
TEST(NipalsPls2, StopsOnAVanishedResponseResidual) {
    const double s = 1.0 / std::sqrt(4.0 / 3.0);
    std::vector<double> x = {s, s, -s, s, s, -s, -s, -s};  // row-major 4 x 2
    const std::vector<double> y = {s, -s, s, -s};
    const std::vector<double> yBefore = y;
    const int n = 4, m = 2, k = 1, components = 3;
    std::vector<double> t(components * n, 9.0), u(components * n, 9.0), p(components * m, 9.0),
        w(components * m, 9.0), q(components * k, 9.0);
    const lx::Pls2Tables tables{t.data(), u.data(), p.data(), w.data(), q.data()};
    EXPECT_EQ(lx::NipalsPls2(x.data(), y.data(), n, m, k, components, tables), -1);
    EXPECT_EQ(q[0], 1.0);
    EXPECT_EQ(w[0], 1.0);
    EXPECT_EQ(w[1], 0.0);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(t[i], y[i]);
        EXPECT_EQ(u[i], y[i]);
    }
    // X kept its second column, so only the response residual stopped the extraction.
    for (int i = 0; i < n; ++i) EXPECT_NE(x[i * m + 1], 0.0);
    for (int a = 1; a < components; ++a) {
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(t[a * n + i], 0.0);
            EXPECT_EQ(u[a * n + i], 0.0);
        }
        for (int j = 0; j < m; ++j) {
            EXPECT_EQ(p[a * m + j], 0.0);
            EXPECT_EQ(w[a * m + j], 0.0);
        }
        EXPECT_EQ(q[a], 0.0);
    }
    EXPECT_EQ(y, yBefore) << "the responses are read only; the decomposition deflates a copy";
}

}  // namespace
