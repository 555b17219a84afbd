// NIPALS PLS2 of autoscaled X (n x m) and responses Y (n x k), one latent variable at a time: an
// inner iteration between X scores t and Y scores u,
//   w = X^T u / |X^T u|,  t = X w,  p = X^T t / (t^T t),  q = F^T t / (t^T t),  u = F q / (q^T q),
// started from the response column with the largest sum of squares, until no score moves by more
// than 1e-10 t^T t; then X := X - t p^T and F := F - t q^T. F is a private copy of Y. Extraction
// stops early once the largest column absolute sum of X or of F falls strictly below 1e-15 times
// that of the autoscaled data; components not extracted are zero in every table.
#pragma once

#include "nipals/stop_check.h"

namespace lx {

// Index of the column of M (rows x cols, row-major) with the largest sum of squares; the lowest
// index wins a tie and a not-a-number sum never wins. -1 when its column sums cannot be obtained.
int StartResponseColumn(const double* matrix, int rows, int cols);

// The five tables of a PLS2 model, component-major (component a, entry i at a*entries + i):
// t, u: components x n; p, w: components x m; q: components x k.
struct Pls2Tables {
    double* t;
    double* u;
    double* p;
    double* w;
    double* q;
};

// Writes component a of every table from the vectors (keep) or as zeros (!keep).
void StorePls2Component(const double* t, const double* p, const double* w, const double* u,
                        const double* q, int n, int m, int k, int a, bool keep,
                        const Pls2Tables& tables);

// Decomposes x (n x m, row-major, deflated in place) against responses (n x k, row-major, read
// only) into `components` latent variables. Returns 1 when every component was extracted, -1
// after an early stop, 0 when memory ran out. When given, passes (components) receives each
// component's inner pass count (0 for a component not extracted). stop, when it asks, is asked
// between passes and components (stop_check.h); its stop returns kStopped.
int NipalsPls2(double* x, const double* responses, int n, int m, int k, int components,
               const Pls2Tables& tables, int* passes = nullptr,
               const StopCheck& stop = StopCheck{});

}  // namespace lx
