#include "pca/pca_projection.h"

#include <cstddef>

#include "numeric/count.h"

namespace lx {

void ProjectPcaRows(const double* rows, int h, int m, int components, const double* p,
                    double* scores) {
    const std::size_t rm = Count(m), ra = Count(components);
    for (std::size_t r = 0; r < Count(h); ++r) {
        const double* row = rows + r * rm;
        for (std::size_t a = 0; a < ra; ++a) {
            const double* pa = p + a * rm;
            double sum = 0.0;
            for (std::size_t j = 0; j < rm; ++j) sum += row[j] * pa[j];
            scores[r * ra + a] = sum;
        }
    }
}

}  // namespace lx
