// PCA of an autoscaled table by thick-restarted block Golub-Kahan (Lanczos) bidiagonalisation:
// a few leading components of a large table without forming a cross-product or decomposing it
// whole. In the table's tall orientation A (X, or Xᵀ for wide tables: big x s, big >= s), a
// start block of kKrylovBlock columns on the small side (fixed SplitMix64 stream, seed
// kKrylovSeed, uniform in [-1, 1)) grows two orthonormal bases, V (small side) and U (big side),
// one block per pass pair: U_j from A V_j, V_{j+1} from Aᵀ U_j, each block orthogonalised
// against the basis by classical Gram-Schmidt twice (a third or fourth pass where the second
// still changed it) with a pivoted Householder QR of the block after each pass, so the bases
// stay orthonormal to rounding where the table is rank-deficient too. A V = U C with C = Uᵀ A V
// known from the coefficients; the Rayleigh-Ritz step is the SVD of C, and Aᵀ u - sigma v =
// V_{j+1} T_j w (w the last block of the Ritz vector u's coefficients, T_j the new block's
// coefficients) gives every Ritz triple's residual without another pass.
//
// The bases are bounded: when the next block would pass the capacity, the leading Ritz vectors
// (keep of them) become the new bases (V R_keep, U L_keep, C = diag(sigma)) and the
// bidiagonalisation goes on from the latest block, which is orthogonal to them: a thick
// restart, so the work per block stays that of a basis of at most `capacity` vectors.
//
// Products with the table and the bases are the fixed-order kernels of krylov_products.h
// (every entry one running sum in ascending order, formed by one thread); the small QRs, the
// SVD of C and the Gram-Schmidt coefficients run on the calling thread. So the bits do not
// depend on the thread count.
#pragma once

#include <cstdint>

#include "analysis/solvers/progress.h"

namespace lxa {
namespace solvers {

constexpr std::uint64_t kKrylovSeed = 0x4c61746e4b72796cULL;

// The shape of the iteration for A components of a table whose smaller side is `small`.
// Measured on 2000 x 2000 random-like tables (10 components, close eigenvalues; README
// "Solvers"): blocks of 8 (one tile of the products; 16 cost about twice as much per pair of
// passes and saved only a tenth of them), 4 A vectors kept (3 A took 15 % more passes, 2 A 30 %)
// and six blocks between restarts.
struct KrylovShape {
    int block, keep, capacity;
    long budget;  // the most vectors the bidiagonalisation makes before it gives up (then svd)
};
KrylovShape KrylovShapeFor(int small, int components);

// x: n x m autoscaled, row-major (read only). t: A x n, p: A x m component-major, unsigned (the
// caller applies the sign rule). rank: the components above the rank threshold
// (s_a > s_1 max(n, m) eps); the later ones are written as zero. False when some component
// below the rank did not reach the accuracy bound within the budget (nothing written that
// counts: the caller refits by svd).
bool KrylovPca(const double* x, int n, int m, int components, double* t, double* p, int* rank,
               const Progress& progress);

}  // namespace solvers
}  // namespace lxa
