// The host's cells as a row source: a rows x cols column-major matrix of 16-byte cells, read in
// 32 x 32 tiles into row-major rows.
#pragma once

#include "latentix.h"
#include "model/row_source.h"

namespace lx {

class HostCellRows final : public RowSource {
public:
    HostCellRows(const LxCell* cells, int rows, int cols) : RowSource(rows, cols), cells_(cells) {}
    void ReadAll(double* out) const override;
    // A fold whose rows form one range (every contiguous plan) takes the range split.
    void ReadSplit(const int* foldOf, int fold, double* train, double* held) const override;

private:
    const LxCell* cells_;
};

}  // namespace lx
