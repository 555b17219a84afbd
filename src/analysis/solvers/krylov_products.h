// Products of a row-major block with a thin block, for the Krylov bases and passes over the
// table: every entry one running sum in a fixed order (a multiply, then an add: no
// contraction), formed by one thread, so the bits depend neither on the thread count nor on the
// instruction set (entries side by side in vector lanes, AVX2 where the processor has it).
// Strides let the bases (d x capacity, k columns in use) enter without copies.
#pragma once

#include <cstddef>

namespace lxa {
namespace solvers {

// out (n x c, row-major) := A B; A n x m with row stride lda, B m x c row-major.
void BlockTimes(const double* a, std::size_t n, std::size_t m, std::size_t lda, const double* b,
                std::size_t c, double* out);

// out (m x c, row-major) := Aᵀ B; A n x m with row stride lda, B n x c row-major; each entry a
// sum over the n rows in ascending order within slabs of 256 rows, the slabs' sums then added
// in ascending order (a cut fixed by n alone).
void BlockTransposedTimes(const double* a, std::size_t n, std::size_t m, std::size_t lda,
                          const double* b, std::size_t c, double* out);

}  // namespace solvers
}  // namespace lxa
