// PLS1 latent variables of an autoscaled X (n x m, row-major) and response y (n), each in closed
// form from the current residuals:
//   w = X^T y / |X^T y|,  t = X w,  q = (t . y) / (t . t),  p = X^T t / (t . t),  u = y,
// then deflation X := X - t p^T and y := y - q t. Extraction stops early once the largest column
// sum of |values| of either residual falls strictly below 1e-15 times that of the autoscaled data;
// components not extracted are zero in every table.
#pragma once

#include "nipals/stop_check.h"

namespace lx {

// The model tables, all zero on entry: t and u (A x n), p and w (A x m), component-major, and q
// (A values). u's component a is the response residual before component a was removed.
struct Pls1Tables {
    double* t;
    double* u;
    double* p;
    double* w;
    double* q;
};

// Writes component a (scores t of n objects, loadings p and weights w of m variables, inner
// coefficient q) into the tables when keep is set, and zeros in the same places otherwise.
// The u table is not touched.
void StorePls1Component(const double* t, const double* p, const double* w, double q, int n, int m,
                        int a, bool keep, const Pls1Tables& tables);

// Decomposes x (n x m) and y (n), both deflated in place, into `components` latent variables.
// Returns 1 when every component was extracted, -1 after an early stop, 0 when memory ran out,
// kStopped when stop (asked after each component but the last, stop_check.h) said so.
int NipalsPls1(double* x, double* y, int n, int m, int components, const Pls1Tables& tables,
               const StopCheck& stop = StopCheck{});

}  // namespace lx
