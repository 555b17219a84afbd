// The Krylov product loops compiled with AVX-512 (eight lanes; no FMA: -ffp-contract=off holds).
#include <cstring>

#include "analysis/solvers/krylov_products_paths.h"

namespace lxa {
namespace solvers {
namespace krylov_avx512 {

typedef double Vec __attribute__((vector_size(64)));
constexpr std::size_t kLanes = 8;
constexpr std::size_t kVecs = 1;  // eight rows of one vector: eight independent sums in flight
constexpr std::size_t kRows = 8;
#include "analysis/solvers/krylov_products.inc"

}  // namespace krylov_avx512
}  // namespace solvers
}  // namespace lxa
