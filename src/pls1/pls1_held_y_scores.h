// The response table of new objects: the counterpart of the u table for objects that took no part
// in building the model. Block 0 holds the scaled responses; block a holds each object's response
// residual before component a: y - q_0 t_0 - ... - q_(a-1) t_(a-1), with the object's own scores.
#pragma once

namespace lx {

// y: the n scaled responses; scores: the objects' scores, object-major (object k, component a
// at k*A + a); q: the model's A inner coefficients. Writes component a of object k to
// out[a*stride + k] (stride >= n), so a table of n objects can land inside a longer one.
void Pls1HeldYScores(const double* y, const double* scores, const double* q, int n, int components,
                     int stride, double* out);

}  // namespace lx
