// Where a fit reads its rows from. A source has rows x cols values; reads always deliver
// row-major copies (element (i, j) at i*cols + j) with the values exactly as stored, so the
// decomposition sees the same numbers whatever the source. The export layer reads host cells
// (column-major 16-byte cells, tiled reads); the analysis library reads strided doubles.
#pragma once

#include <cstddef>

namespace lx {

class RowSource {
public:
    RowSource(int rows, int cols) : rows_(rows), cols_(cols) {}
    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // Every row, in order, to out (rows x cols).
    virtual void ReadAll(double* out) const = 0;
    // The rows i with foldOf[i] == fold, in ascending order, to held; all other rows, in
    // ascending order, to train.
    virtual void ReadSplit(const int* foldOf, int fold, double* train, double* held) const = 0;

protected:
    ~RowSource() = default;

private:
    int rows_, cols_;
};

// A caller's array read in place: element (i, j) at data[i*rowStride + j*colStride] (strides
// in elements, so a row-major or column-major array is read without a copy).
class StridedRows final : public RowSource {
public:
    StridedRows(const double* data, int rows, int cols, std::ptrdiff_t rowStride,
                std::ptrdiff_t colStride);
    void ReadAll(double* out) const override;
    void ReadSplit(const int* foldOf, int fold, double* train, double* held) const override;

private:
    const double* data_;
    std::ptrdiff_t rowStride_, colStride_;
};

}  // namespace lx
