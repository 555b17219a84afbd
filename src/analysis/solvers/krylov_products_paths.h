// The three builds of the Krylov product loops (krylov_products.inc): baseline, AVX2, AVX-512.
#pragma once

#include <cstddef>

namespace lxa {
namespace solvers {

#define LXA_KRYLOV_DECLARATIONS                                                                   \
    void TimesRows(const double* a, std::size_t lda, std::size_t m, const double* b,             \
                   std::size_t c, std::size_t i0, std::size_t i1, double* out);                  \
    void TransposedColumns(const double* a, std::size_t lda, std::size_t n, const double* b,     \
                           std::size_t c, std::size_t j0, std::size_t j1, double* out);

namespace krylov_baseline {
LXA_KRYLOV_DECLARATIONS
}
namespace krylov_avx2 {
LXA_KRYLOV_DECLARATIONS
}
namespace krylov_avx512 {
LXA_KRYLOV_DECLARATIONS
}
#undef LXA_KRYLOV_DECLARATIONS

}  // namespace solvers
}  // namespace lxa
