// Scores of objects that took no part in building a PLS model, by running the model's deflation
// sequence on each object's row: t_a = w_a . (x - t_0 p_0 - ... - t_(a-1) p_(a-1)).
// Shared by the PLS1 and PLS2 validations; both leave W and P component-major (A x m).
#pragma once

namespace lx {

// x: one autoscaled row of m values (not modified); w, p: A x m component-major; out: A scores.
// r: m values of scratch, overwritten.
void ProjectNewObject(const double* x, int m, int components, const double* w, const double* p,
                      double* r, double* out);

// Projects the h rows of the row-major h x m matrix x into the object-major h x A table scores
// (object k, component a at k*A + a). Returns 1, or 0 when its scratch cannot be obtained.
int ProjectNewObjects(const double* x, int h, int m, int components, const double* w,
                      const double* p, double* scores);

}  // namespace lx
