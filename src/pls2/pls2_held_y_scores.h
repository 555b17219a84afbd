// Y scores of validation objects from their own responses, by the deflation sequence that gives
// the training Y scores: u_a = F_a q_a / (q_a^T q_a), F_0 the scaled responses and
// F_(a+1) = F_a - t_a q_a^T, with the objects' own X scores t_a.
#pragma once

namespace lx {

// scores: n x A object-major X scores (object i, component a at i*A + a); responses: k blocks of
// n scaled values (response r of object i at r*n + i); q: A x k component-major Y loadings.
// Writes component a of object i to out[a*stride + i] (stride >= n), so a table of n objects can
// land inside a longer one. A component with q_a = 0 (an early stop) gets 0 / 0 for every object.
// Returns 1, or 0 when its storage cannot be obtained.
int Pls2HeldYScores(const double* scores, const double* responses, const double* q, int n, int k,
                    int components, int stride, double* out);

}  // namespace lx
