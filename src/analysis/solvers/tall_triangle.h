// The triangle of a QR factorisation of a tall product Y = X V, Y = Q R, without Q or Y: each
// block of rows of Y is formed from X's rows (every entry one running sum over X's columns in
// ascending order) into the block's working space, then the blocks get a Householder QR
// side by side on the team's threads, then their stacked triangles get one
// (a two-level tall-skinny QR). The cut into blocks depends only on the shape, each block's
// reflections run in one fixed order and the stack is reduced on the calling thread in block
// order, so R has the same bits at every thread count. Backward stable as one Householder QR
// of Y: R's rows may differ from that QR's in sign only.
#pragma once

#include <Eigen/Dense>

namespace lxa {
namespace solvers {

// x: n x m row-major, v: m x b row-major (both read only), n >= b >= 1. Returns R of X V,
// b x b upper triangular; v null: R of X itself (b = m). Throws Failure (kMemory).
Eigen::MatrixXd TallTriangleOfProduct(const double* x, int n, int m, const double* v, int b);

// The triangle of [X_rows, 1]: the listed rows of x (n x m row-major, `count` >= m + 1 of them,
// in the order listed) and a column of ones; (m + 1) x (m + 1).
Eigen::MatrixXd TallTriangleOfRows(const double* x, int m, const int* rows, int count);

// t := (X P)ᵀ: x n x m row-major, p m x c row-major, t c x n (component-major); each entry one
// running sum over X's columns in ascending order, rows side by side on the team's threads.
void ProductTransposed(const double* x, int n, int m, const double* p, int c, double* t);

}  // namespace solvers
}  // namespace lxa
