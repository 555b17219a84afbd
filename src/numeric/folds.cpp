#include "numeric/folds.h"

#include <cstddef>

namespace lx {

void FoldPlan(int n, int* size, int* rem) {
    *size = n / kFoldCount;
    *rem = n - kFoldCount * *size;
}

int FoldBounds(int size, int j, int rem, int* start) {
    *start = j <= rem ? (size + 1) * j : size * j + rem;
    return j < rem ? size + 1 : size;
}

void SplitRows(const double* full, int rows, int cols, int length, int start, double* train,
               double* held) {
    if (rows <= 0 || cols <= 0) return;
    const std::size_t total = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    const std::size_t heldBegin = static_cast<std::size_t>(start) * static_cast<std::size_t>(cols);
    const std::size_t heldEnd = heldBegin + static_cast<std::size_t>(length) * static_cast<std::size_t>(cols);
    std::size_t nTrain = 0, nHeld = 0;
    for (std::size_t k = 0; k < total; ++k) {
        if (k >= heldBegin && k < heldEnd)
            held[nHeld++] = full[k];
        else
            train[nTrain++] = full[k];
    }
}

}  // namespace lx
