// One read of a row-major matrix (rows x cols) by a team, in blocks of rows small enough to stay
// in the shared cache. For each block, in row order:
//   1. by rows: each member takes a range of the block's rows (rowPart(begin, end), global row
//      indices) — the work whose results are per row (scores, deflation);
//   2. a barrier;
//   3. by columns: each member adds the block's rows to sums of its own columns
//      (columnPart(first, count, member, parts), rows first .. first + count - 1).
// A member keeps the same columns for every block and blocks follow one another in row order,
// so every column sum still takes its rows in ascending order, as one thread would. One barrier
// per block suffices: the next block's row work touches neither the rows nor the sums that the
// current block's column work uses.
#pragma once

#include <cstddef>

#include "numeric/thread_team.h"

namespace lx {

// Bytes of X in one block: the block stays in the shared cache between its two halves.
constexpr std::size_t kSweepBlockBytes = std::size_t{1} << 20;
constexpr double kSharedCacheBytes = 32.0 * 1048576.0;
constexpr int kMembersPastCache = 8;

template <typename RowPart, typename ColumnPart>
void SweepRowBlocks(Team* team, int parts, std::size_t rows, std::size_t cols, std::size_t rowAlign,
                    RowPart rowPart, ColumnPart columnPart) {
    const std::size_t perMember = 16;
    // Past the shared cache the sweep is bound by memory, which about eight members already
    // saturate; more only wait on one another at the barriers (measured on 10000 x 1000).
    if (static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double) > kSharedCacheBytes &&
        parts > kMembersPastCache)
        parts = kMembersPastCache;
    std::size_t blockRows = kSweepBlockBytes / (cols * sizeof(double) + 1);
    const std::size_t least = perMember * static_cast<std::size_t>(parts);
    if (blockRows < least) blockRows = least;
    blockRows -= blockRows % rowAlign;
    auto job = [&](int member, int) {
        for (std::size_t first = 0; first < rows; first += blockRows) {
            const std::size_t count = rows - first < blockRows ? rows - first : blockRows;
            if (member < parts) {
                std::size_t ib = 0, ie = 0;
                ShareOf(count, rowAlign, member, parts, &ib, &ie);
                if (ib < ie) rowPart(first + ib, first + ie);
            }
            team->Barrier();
            if (member < parts) columnPart(first, count, member, parts);
        }
    };
    team->Run(job);
}

}  // namespace lx
