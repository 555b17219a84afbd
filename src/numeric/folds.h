// Ten contiguous cross-validation folds in the given object order: no shuffling, no random
// source. The first rem folds hold size + 1 objects, the others size; fold j starts where fold
// j - 1 ends. With fewer than ten objects the later folds are empty (train on all, predict none).
#pragma once

namespace lx {

constexpr int kFoldCount = 10;

// size := n / 10 (truncated), rem := n - 10 * size.
void FoldPlan(int n, int* size, int* rem);

// *start := first object of fold j; returns its length.
int FoldBounds(int size, int j, int rem, int* start);

// full is row-major rows x cols. Rows start .. start + length - 1 go in order to held
// (length x cols); all other rows in order to train ((rows - length) x cols).
void SplitRows(const double* full, int rows, int cols, int length, int start, double* train,
               double* held);

}  // namespace lx
