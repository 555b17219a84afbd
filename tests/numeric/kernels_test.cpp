#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "numeric/kernels.h"

namespace {

using Vec = std::vector<double>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Kernels, MatMulFormsTheProductInAscendingOrder) {
    const Vec a = {1, 2, 3, 4, 5, 6};
    const Vec ones = {1, 1, 1};
    Vec r(2, -1);
    EXPECT_EQ(lx::MatMul(a.data(), ones.data(), 2, 3, 1, r.data()), 1);
    EXPECT_EQ(r, (Vec{6, 15}));

    // Outer product (inner dimension 1) and a 2 x 2 product.
    const Vec col = {2, 3}, row = {1, -1, 4};
    Vec outer(6);
    lx::MatMul(col.data(), row.data(), 2, 1, 3, outer.data());
    EXPECT_EQ(outer, (Vec{2, -2, 8, 3, -3, 12}));

    // Inner dimension 0 gives zeros.
    Vec zeros(4, 7);
    lx::MatMul(a.data(), ones.data(), 2, 0, 2, zeros.data());
    EXPECT_EQ(zeros, (Vec{0, 0, 0, 0}));
}

TEST(Kernels, MatMulAndTransposeRefuseAliasedArrays) {
    Vec a = {1, 2, 3, 4};
    const Vec b = {1, 1};
    EXPECT_EQ(lx::MatMul(a.data(), b.data(), 2, 2, 1, a.data()), 0);
    EXPECT_EQ(a, (Vec{1, 2, 3, 4}));
    lx::Transpose(a.data(), 2, 2, a.data());
    EXPECT_EQ(a, (Vec{1, 2, 3, 4}));
}

TEST(Kernels, TransposeNormDotCopyDivide) {
    const Vec a = {1, 2, 3, 4, 5, 6};
    Vec t(6);
    lx::Transpose(a.data(), 2, 3, t.data());
    EXPECT_EQ(t, (Vec{1, 4, 2, 5, 3, 6}));

    const Vec v = {3, 4};
    EXPECT_EQ(lx::EuclideanNorm(v.data(), 2), 5.0);
    EXPECT_EQ(lx::EuclideanNorm(v.data(), 0), 0.0);
    EXPECT_EQ(lx::Dot(a.data(), a.data() + 3, 3), 1 * 4 + 2 * 5 + 3 * 6);
    EXPECT_EQ(lx::Dot(a.data(), a.data(), -1), 0.0);

    // A true division: 1/3 by division differs in the last bit from 1 * (1/3) for some values;
    // check against the quotients themselves.
    const Vec num = {1, 10, 0.7};
    Vec q(3);
    lx::DivideByScalar(num.data(), 3, 1, 3.0, q.data());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q[k], num[k] / 3.0);
    Vec copy(6);
    lx::CopyMatrix(a.data(), 2, 3, copy.data());
    EXPECT_EQ(copy, a);
}

TEST(Kernels, MaxColumnAbsSumIgnoresNotANumberColumns) {
    const Vec x = {1, -2, -3, 4};
    const Vec y = {kNaN, 1, 2, 1};
    double xn = -1, yn = -1;
    lx::MaxColumnAbsSum(x.data(), y.data(), 2, 2, 2, &xn, &yn);
    EXPECT_EQ(xn, 6.0);
    EXPECT_EQ(yn, 2.0);  // column 0 sums to NaN and never becomes the maximum
    lx::MaxColumnAbsSum(x.data(), y.data(), 2, 0, 1, &xn, &yn);
    EXPECT_EQ(xn, 0.0);
    const Vec allNaN = {kNaN, kNaN};
    lx::MaxColumnAbsSum(allNaN.data(), allNaN.data(), 1, 2, 2, &xn, &yn);
    EXPECT_EQ(xn, 0.0);
}

TEST(Kernels, MatrixVectorProductsMatchTheGeneralProduct) {
    // X (3 x 4) times p and X^T times t, against MatMul with an explicit transpose.
    const Vec x = {0.1, -2.5, 3.25, 1e-3, 7, 0.3, -0.7, 2, 1.5, 1.5, -9, 0.25};
    const Vec p = {0.3, -0.1, 0.7, 2.0}, t = {1.25, -0.5, 3.0};
    Vec got(3), want(3);
    lx::MultiplyMatrixVector(x.data(), 3, 4, p.data(), got.data());
    lx::MatMul(x.data(), p.data(), 3, 4, 1, want.data());
    EXPECT_EQ(got, want);

    Vec xt(12), v(4), vWant(4);
    lx::Transpose(x.data(), 3, 4, xt.data());
    lx::MultiplyTransposedVector(x.data(), 3, 4, t.data(), v.data());
    lx::MatMul(xt.data(), t.data(), 4, 3, 1, vWant.data());
    EXPECT_EQ(v, vWant);

    Vec deflated = x, outer(12);
    lx::SubtractOuterProduct(deflated.data(), 3, 4, t.data(), p.data());
    lx::MatMul(t.data(), p.data(), 3, 1, 4, outer.data());
    for (int k = 0; k < 12; ++k) EXPECT_EQ(deflated[k], x[k] - outer[k]);
}

}  // namespace
