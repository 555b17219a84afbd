// Dense kernels on flat arrays of doubles. Matrices are row-major (element (i, j) of an r x c
// matrix at i*c + j). Every sum is one running total that starts at 0 and takes its terms in
// ascending index order; kernels allocate nothing and write only into the caller's arrays.
// Counts are 32-bit signed; nothing is read or written along a dimension whose count is <= 0.
#pragma once

namespace lx {

// destination (cols x rows) := transpose of source (rows x cols). Nothing is written when
// source and destination are the same array.
void Transpose(const double* source, int rows, int cols, double* destination);

// R (n x m) := A (n x k) * B (k x m); with k <= 0 every element of R is 0.
// Returns 1, or 0 without writing when any two of A, B and R are the same array.
int MatMul(const double* a, const double* b, int n, int k, int m, double* r);

// destination[x] := source[x] / divisor for all rows*cols elements (a true division).
void DivideByScalar(const double* source, int rows, int cols, double divisor, double* destination);

// sqrt(sum of v[i]^2); 0 for n <= 0.
double EuclideanNorm(const double* v, int n);

// sum of p[i]*q[i]; 0 for n <= 0.
double Dot(const double* p, const double* q, int n);

// destination[x] := source[x] for rows*cols elements; the arrays never overlap.
void CopyMatrix(const double* source, int rows, int cols, double* destination);

// *xNorm := largest over columns of X (rows x xCols) of the column's sum of |values|, and
// *yNorm the same for Y (rows x yCols). A running maximum from 0 that a column replaces only
// when strictly greater, so a not-a-number column sum never counts.
void MaxColumnAbsSum(const double* x, const double* y, int rows, int xCols, int yCols,
                     double* xNorm, double* yNorm);

// t (n) := X (n x m) * p (m): t[i] = sum over j of X[i][j]*p[j].
void MultiplyMatrixVector(const double* x, int n, int m, const double* p, double* t);

// v (m) := X^T t: v[j] = sum over i ascending of X[i][j]*t[i]. The same bits as a product with
// an explicit transposed copy, without forming it.
void MultiplyTransposedVector(const double* x, int n, int m, const double* t, double* v);

// X (n x m) := X - t p^T: X[i][j] = X[i][j] - t[i]*p[j], one product and one subtraction each.
void SubtractOuterProduct(double* x, int n, int m, const double* t, const double* p);

// The largest column sum of |values| of X (rows x cols), as MaxColumnAbsSum gives for one matrix.
double LargestColumnAbsSum(const double* x, int rows, int cols);

// One read (and, with t, one write) of X (n x m): when t is given, first X := X - t p^T as
// SubtractOuterProduct does; then *largest := LargestColumnAbsSum of the result (columnSums, m
// doubles, holds the column sums) and, when v is given, v (m) := X^T u as
// MultiplyTransposedVector. Rows are taken in ascending order, so every sum has the bits of the
// separate sweeps.
void DeflateSumAndMultiply(double* x, int n, int m, const double* t, const double* p,
                           const double* u, double* v, double* columnSums, double* largest);

// t (n) := X p and v (m) := X^T t in one read of X: each row's score t[i] is finished (a sum over
// j ascending) before the row joins v, so t has the bits of MultiplyMatrixVector and v those of
// MultiplyTransposedVector applied to that t.
void MultiplyBothWays(const double* x, int n, int m, const double* p, double* t, double* v);

// The same bits as MultiplyBothWays, on one thread, with xt = X's transpose (m x n) for the
// scores: vector lanes then hold different rows' sums (each still over j ascending from 0), where
// rows of X would give one chain of additions per row. For X in cache, where a pass is bound by
// its arithmetic rather than by reading X.
void MultiplyBothWaysByColumns(const double* x, const double* xt, int n, int m, const double* p,
                               double* t, double* v);

}  // namespace lx
