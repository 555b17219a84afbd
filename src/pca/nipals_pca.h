// NIPALS principal components of an autoscaled matrix, one component at a time: an inner
// iteration between scores t = X p and unit loadings p = X^T t / |X^T t| from the column with the
// largest absolute sum, until every score moves by at most 1e-10 |t|; then deflation
// X := X - t p^T. Extraction stops early once the residual's stop measure falls strictly below
// 1e-15 times that of the autoscaled matrix; components not extracted are zero.
// The thresholds are those of nipals/convergence.h.
#pragma once

#include "nipals/stop_check.h"

namespace lx {

// Index of the column of X (rows x cols, row-major) with the largest sum of |values|; the lowest
// index wins a tie and a not-a-number sum never wins. sums: cols values of scratch.
int StartColumn(const double* x, int rows, int cols, double* sums);

// The largest strand sum of |values| of the flat buffer x of rows*cols values, read as rows
// interleaved strands (strand i: positions i, i + rows, i + 2 rows, ...). 0 for rows <= 0.
// sums: rows values of scratch.
double PcaStopMeasure(const double* x, int rows, int cols, double* sums);

// Decomposes x (n x m, row-major, deflated in place) into `components` components written to
// t (components x n) and p (components x m), both component-major and zero on entry.
// Returns 1 when every component was extracted, -1 after an early stop, 0 when memory ran out.
// passes, when not null, receives per component the inner passes it took (0 for a component
// not extracted). stop, when it asks, is asked between passes and components (stop_check.h);
// its stop returns kStopped.
int NipalsPca(double* x, int n, int m, int components, double* t, double* p,
              int* passes = nullptr, const StopCheck& stop = StopCheck{});

}  // namespace lx
