#include "model/row_source.h"

#include <cstddef>

#include "numeric/count.h"

namespace lx {

using std::ptrdiff_t;
using std::size_t;

StridedRows::StridedRows(const double* data, int rows, int cols, ptrdiff_t rowStride,
                         ptrdiff_t colStride)
    : RowSource(rows, cols), data_(data), rowStride_(rowStride), colStride_(colStride) {}

namespace {

// Rows are copied a block at a time: with unit column stride each row is one contiguous read;
// otherwise (a column-major array, say) the block's rows are filled column by column, so each
// column's values for the block are read together instead of one strided pass per row.
constexpr size_t kRowBlock = 32;

// Copies every row i of the array (r x c) to rowOf(i), called once per row in ascending order.
template <typename RowOf>
void CopyRows(const double* data, size_t r, size_t c, ptrdiff_t rs, ptrdiff_t cs, RowOf rowOf) {
    for (size_t i0 = 0; i0 < r; i0 += kRowBlock) {
        const size_t i1 = r - i0 < kRowBlock ? r : i0 + kRowBlock;
        double* rows[kRowBlock];
        for (size_t i = i0; i < i1; ++i) rows[i - i0] = rowOf(i);
        if (cs == 1) {
            for (size_t i = i0; i < i1; ++i) {
                const double* source = data + static_cast<ptrdiff_t>(i) * rs;
                for (size_t j = 0; j < c; ++j) rows[i - i0][j] = source[j];
            }
            continue;
        }
        for (size_t j = 0; j < c; ++j) {
            const double* column = data + static_cast<ptrdiff_t>(j) * cs;
            for (size_t i = i0; i < i1; ++i)
                rows[i - i0][j] = column[static_cast<ptrdiff_t>(i) * rs];
        }
    }
}

}  // namespace

void StridedRows::ReadAll(double* out) const {
    const size_t c = Count(cols());
    CopyRows(data_, Count(rows()), c, rowStride_, colStride_,
             [=](size_t i) { return out + i * c; });
}

void StridedRows::ReadSplit(const int* foldOf, int fold, double* train, double* held) const {
    const size_t c = Count(cols());
    size_t nTrain = 0, nHeld = 0;
    CopyRows(data_, Count(rows()), c, rowStride_, colStride_, [&](size_t i) {
        return foldOf[i] == fold ? held + c * nHeld++ : train + c * nTrain++;
    });
}

}  // namespace lx
