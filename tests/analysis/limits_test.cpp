// The Q limit's traces from the blocked, threaded cross-products against the plain loops that
// define their bits: each entry of E'E (or EE') and of G^2 one running total in ascending order.
#include <gtest/gtest.h>

#include <utility>

#include "analysis/limits.h"
#include "analysis_helpers.h"

namespace {

lxa::Matrix Random(int rows, int cols, unsigned seed) {
    const lxtest::Matrix r = lxtest::RandomMatrix(rows, cols, seed);
    lxa::Matrix m(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) m.at(i, j) = r.at(i, j);
    return m;
}

// trace G, G^2, G^3 by the definition, G given.
lxa::QTraceSums PlainTraces(const lxa::Matrix& g) {
    const int s = g.rows;
    lxa::Matrix g2(s, s);
    for (int a = 0; a < s; ++a)
        for (int b = 0; b < s; ++b)
            for (int l = 0; l < s; ++l) g2.at(a, b) += g.at(a, l) * g.at(l, b);
    lxa::QTraceSums t;
    for (int a = 0; a < s; ++a) t.t1 += g.at(a, a);
    for (int a = 0; a < s; ++a) t.t2 += g2.at(a, a);
    for (int a = 0; a < s; ++a)
        for (int b = 0; b < s; ++b) t.t3 += g2.at(a, b) * g.at(a, b);
    return t;
}

// The residual covariance on the smaller side: E'E / (n - 1), or EE' / (n - 1) when wide.
lxa::Matrix PlainCovariance(const lxa::Matrix& e) {
    const bool wide = e.cols > e.rows;
    const int s = wide ? e.rows : e.cols, n = wide ? e.cols : e.rows;
    const auto at = [&](int i, int a) { return wide ? e.at(a, i) : e.at(i, a); };
    lxa::Matrix g(s, s);
    for (int a = 0; a < s; ++a)
        for (int b = a; b < s; ++b) {
            double sum = 0.0;
            for (int i = 0; i < n; ++i) sum += at(i, a) * at(i, b);
            g.at(a, b) = g.at(b, a) = sum / (e.rows - 1.0);
        }
    return g;
}

void ExpectSameTraces(const lxa::QTraceSums& a, const lxa::QTraceSums& b, const char* what) {
    EXPECT_TRUE(lxtest::SameBits(a.t1, b.t1)) << what;
    EXPECT_TRUE(lxtest::SameBits(a.t2, b.t2)) << what;
    EXPECT_TRUE(lxtest::SameBits(a.t3, b.t3)) << what;
}

TEST(QLimitTraces, BlockedCrossProductsKeepThePlainLoopsBits) {
    // Tall, wide, square; sizes off the 4 x 4 blocks and the 128-row chunks, and large enough
    // to split over threads.
    for (auto shape : {std::make_pair(7, 3), std::make_pair(301, 13), std::make_pair(19, 257),
                       std::make_pair(259, 258), std::make_pair(400, 130)}) {
        const lxa::Matrix e = Random(shape.first, shape.second, 11);
        const lxa::QTraceSums plain = PlainTraces(PlainCovariance(e));
        for (int threads : {1, 3, 8}) {
            ExpectSameTraces(lxa::QTraces(e, threads), plain, "residuals");
            EXPECT_TRUE(lxtest::SameBits(lxa::QLimit(e, threads), lxa::QLimitFromTraces(plain, 0.95)));
        }
    }
}

TEST(QLimitTraces, ACovarianceNotEqualToItsTransposeTakesThePlainProduct) {
    lxa::Matrix c = PlainCovariance(Random(90, 70, 3));
    c.at(2, 5) += 1e-3;  // not symmetric: G^2 is not G'G
    for (int threads : {1, 4}) ExpectSameTraces(lxa::TracesOfCovariance(c, threads), PlainTraces(c), "c");
}

}  // namespace
