#include "frame/host_rows.h"

#include "frame/host_cells.h"

namespace lx {

void HostCellRows::ReadAll(double* out) const { ReadHostMatrix(cells_, rows(), cols(), out); }

void HostCellRows::ReadSplit(const int* foldOf, int fold, double* train, double* held) const {
    const int n = rows();
    int first = -1, last = -1, count = 0;
    for (int i = 0; i < n; ++i) {
        if (foldOf[i] != fold) continue;
        if (first < 0) first = i;
        last = i;
        ++count;
    }
    if (count == 0 || last - first + 1 == count)
        ReadHostMatrixSplit(cells_, n, cols(), count, count == 0 ? 0 : first, train, held);
    else
        ReadHostMatrixByFold(cells_, n, cols(), foldOf, fold, train, held);
}

}  // namespace lx
