#include "pls1/pls1_held_y_scores.h"

#include <cstddef>

namespace lx {

using std::size_t;

void Pls1HeldYScores(const double* y, const double* scores, const double* q, int n, int components,
                     int stride, double* out) {
    if (components <= 0 || n <= 0) return;
    const size_t rn = static_cast<size_t>(n), ra = static_cast<size_t>(components);
    const size_t rs = stride > 0 ? static_cast<size_t>(stride) : 0;
    for (size_t k = 0; k < rn; ++k) out[k] = y[k];
    for (size_t a = 1; a < ra; ++a) {
        const double* previous = out + (a - 1) * rs;
        double* block = out + a * rs;
        for (size_t k = 0; k < rn; ++k)
            block[k] = previous[k] - q[a - 1] * scores[k * ra + (a - 1)];
    }
}

}  // namespace lx
