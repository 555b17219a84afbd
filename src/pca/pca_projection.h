// Scores of objects that took no part in a PCA fit: each autoscaled row times every loading.
#pragma once

namespace lx {

// rows: h x m row-major, already on the model's scale (not modified); p: A x m component-major
// loadings. scores (h x A, object-major): score (r, a) = sum over j ascending of
// rows[r][j] * p[a][j]. The rows are not deflated; a component zeroed by an early stop gets zero
// scores.
void ProjectPcaRows(const double* rows, int h, int m, int components, const double* p,
                    double* scores);

}  // namespace lx
