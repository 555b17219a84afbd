// The Krylov product loops compiled with AVX2 (four lanes; no FMA: -ffp-contract=off holds).
#include <cstring>

#include "analysis/solvers/krylov_products_paths.h"

namespace lxa {
namespace solvers {
namespace krylov_avx2 {

typedef double Vec __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 4;
constexpr std::size_t kVecs = 2;
constexpr std::size_t kRows = 4;
#include "analysis/solvers/krylov_products.inc"

}  // namespace krylov_avx2
}  // namespace solvers
}  // namespace lxa
