#include "frame/host_cells.h"

#include <cstring>

#include "frame/buffer.h"

namespace lx {

static double CellValue(const LxCell& cell) {
    double value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&cell) + 8, sizeof value);
    return value;
}

void ReadHostCells(const LxCell* cells, std::size_t count, double* destination) {
    for (std::size_t k = 0; k < count; ++k) destination[k] = CellValue(cells[k]);
}

void ReadHostMatrix(const LxCell* cells, int rows, int cols, double* destination) {
    if (rows <= 0 || cols <= 0) return;
    const std::size_t r = static_cast<std::size_t>(rows);
    const std::size_t c = static_cast<std::size_t>(cols);
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = 0; j < c; ++j) destination[i * c + j] = CellValue(cells[i + r * j]);
}

void ReadHostMatrixSplit(const LxCell* cells, int rows, int cols, int length, int start,
                         double* train, double* held) {
    if (rows <= 0 || cols <= 0) return;
    const std::size_t r = static_cast<std::size_t>(rows);
    const std::size_t c = static_cast<std::size_t>(cols);
    const std::size_t begin = static_cast<std::size_t>(start);
    const std::size_t end = begin + static_cast<std::size_t>(length);
    std::size_t nTrain = 0, nHeld = 0;
    for (std::size_t i = 0; i < r; ++i) {
        double* row = (i >= begin && i < end) ? held + c * nHeld++ : train + c * nTrain++;
        for (std::size_t j = 0; j < c; ++j) row[j] = CellValue(cells[i + r * j]);
    }
}

int ColumnMajorToRowMajor(const double* source, double* destination, int rows, int cols) {
    if (rows <= 0 || cols <= 0) return 1;
    const std::size_t r = static_cast<std::size_t>(rows);
    const std::size_t c = static_cast<std::size_t>(cols);
    Buffer temporary;
    if (!temporary.Obtain(r, c)) return 0;
    std::memcpy(temporary.data(), source, r * c * sizeof(double));
    const double* tmp = temporary.data();
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = 0; j < c; ++j) destination[i * c + j] = tmp[i + r * j];
    return 1;
}

}  // namespace lx
