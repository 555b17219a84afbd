#include "analysis/solvers/krylov_products.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/solvers/krylov_products_paths.h"
#include "numeric/thread_team.h"
#include "numeric/wide_kernels.h"

namespace lxa {
namespace solvers {
namespace krylov_baseline {

typedef double Vec __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 2;
constexpr std::size_t kVecs = 2;
constexpr std::size_t kRows = 4;
#include "analysis/solvers/krylov_products.inc"

}  // namespace krylov_baseline

using std::size_t;

namespace {

enum class Path { kBaseline, kAvx2, kAvx512 };

// The widest build this processor and system run; the baseline wherever the engine's vector
// path is forced to it (tests compare the builds' bits that way).
Path PathNow() {
    if (!lx::UseAvx2()) return Path::kBaseline;
#if defined(__i386__) || defined(__x86_64__)
    // GCC's test includes the operating system's saving of the wide registers (XCR0).
    if (__builtin_cpu_supports("avx512f")) return Path::kAvx512;
#endif
    return Path::kAvx2;
}

void Rows(Path path, const double* a, size_t lda, size_t m, const double* b, size_t c, size_t i0,
          size_t i1, double* out) {
    if (path == Path::kAvx512)
        krylov_avx512::TimesRows(a, lda, m, b, c, i0, i1, out);
    else if (path == Path::kAvx2)
        krylov_avx2::TimesRows(a, lda, m, b, c, i0, i1, out);
    else
        krylov_baseline::TimesRows(a, lda, m, b, c, i0, i1, out);
}

void Columns(Path path, const double* a, size_t lda, size_t n, const double* b, size_t c,
             size_t j0, size_t j1, double* out) {
    if (path == Path::kAvx512)
        krylov_avx512::TransposedColumns(a, lda, n, b, c, j0, j1, out);
    else if (path == Path::kAvx2)
        krylov_avx2::TransposedColumns(a, lda, n, b, c, j0, j1, out);
    else
        krylov_baseline::TransposedColumns(a, lda, n, b, c, j0, j1, out);
}

}  // namespace

void BlockTimes(const double* a, size_t n, size_t m, size_t lda, const double* b, size_t c,
                double* out) {
    const double work = static_cast<double>(n) * static_cast<double>(m) * static_cast<double>(c) / 4.0;
    const Path path = PathNow();
    // Chunks of whole tiles of rows: placement only, every entry is its own sum.
    lx::ForChunks(n, 32, work, [=](size_t i0, size_t i1) { Rows(path, a, lda, m, b, c, i0, i1, out); });
}

// Rows per slab of a transposed product: each slab's sums are their own, then the slabs' sums
// are added in ascending order. The cut depends on n alone, so the bits do not depend on the
// thread count, and tall thin operands (the big side's basis) spread over the team. Slabs of
// 256 rows let the members read whole stretches of rows of a square table (2000 x 2000: X'U
// in about two thirds of the time of column stripes down all its rows).
constexpr size_t kSlabRows = 256;
// Columns of a slab one member takes at a time where there are several slabs: 2048 keep the
// piece's sums (2048 x c) in the second-level cache.
constexpr size_t kSlabColumns = 2048;

void BlockTransposedTimes(const double* a, size_t n, size_t m, size_t lda, const double* b,
                          size_t c, double* out) {
    const double work = static_cast<double>(n) * static_cast<double>(m) * static_cast<double>(c) / 4.0;
    const Path path = PathNow();
    const size_t slabs = n <= kSlabRows ? 1 : (n + kSlabRows - 1) / kSlabRows;
    // One slab: chunks of at most 64 columns (512 bytes of each row of A, the chunk's sums,
    // 64 x c, in cache), about four per member so that the team's members finish together.
    // Placement only: every entry is its own sum within its slab.
    const size_t kChunk = slabs > 1 ? std::min(m, kSlabColumns) : std::min<size_t>(64, lx::ChunkFor(m, 8, 16, work));
    const size_t chunks = (m + kChunk - 1) / kChunk;
    std::vector<double> partial(slabs > 1 ? slabs * m * c : 0);
    lx::ForChunks(slabs * chunks, 1, work, [&](size_t w0, size_t w1) {
        for (size_t w = w0; w < w1; ++w) {
            const size_t slab = w / chunks, j0 = (w % chunks) * kChunk, j1 = std::min(m, j0 + kChunk);
            const size_t r0 = slab * kSlabRows, rows = std::min(n, r0 + kSlabRows) - r0;
            double* to = slabs > 1 ? partial.data() + slab * m * c : out;
            Columns(path, a + r0 * lda, lda, rows, b + r0 * c, c, j0, j1, to);
        }
    });
    if (slabs == 1) return;
    lx::ForChunks(m * c, 4096, static_cast<double>(slabs * m * c), [&](size_t e0, size_t e1) {
        for (size_t e = e0; e < e1; ++e) {
            double sum = partial[e];
            for (size_t slab = 1; slab < slabs; ++slab) sum = sum + partial[slab * m * c + e];
            out[e] = sum;
        }
    });
}

}  // namespace solvers
}  // namespace lxa
