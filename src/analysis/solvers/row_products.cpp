#include "analysis/solvers/row_products.h"

#include <algorithm>

#include "numeric/thread_team.h"

namespace lxa {
namespace solvers {

using std::size_t;

// Columns of V in groups of up to 32, each row's group of sums in a local array (members of the
// team must not allocate).
void TimesStrided(const double* a, size_t n, size_t m, const double* v, size_t c, double* out,
                  size_t rowStride, size_t colStride) {
    const double work = static_cast<double>(n) * static_cast<double>(m) * static_cast<double>(c) / 4.0;
    lx::ForChunks(n, 64, work, [=](size_t i0, size_t i1) {
        constexpr size_t kGroup = 32;
        double acc[kGroup];
        for (size_t i = i0; i < i1; ++i) {
            const double* ai = a + i * m;
            for (size_t c0 = 0; c0 < c; c0 += kGroup) {
                const size_t cn = std::min(kGroup, c - c0);
                for (size_t k = 0; k < cn; ++k) acc[k] = 0.0;
                for (size_t j = 0; j < m; ++j) {
                    const double x = ai[j];
                    const double* vj = v + j * c + c0;
                    for (size_t k = 0; k < cn; ++k) acc[k] += x * vj[k];
                }
                for (size_t k = 0; k < cn; ++k) out[i * rowStride + (c0 + k) * colStride] = acc[k];
            }
        }
    });
}

void TimesRowMajor(const double* a, size_t n, size_t m, const double* v, size_t c, double* out) {
    TimesStrided(a, n, m, v, c, out, c, 1);
}

}  // namespace solvers
}  // namespace lxa
