// PLS1 and PLS2 by the kernel algorithm on XᵀX and XᵀY (modified kernel algorithm #1 of Dayal
// and MacGregor, 1997): the cross-products are formed once in one pass over the autoscaled
// tables (fixed order), and every component costs O(m^2) instead of passes over X. The weights
// w (of the deflated X), loadings p, Y loadings q and scores t, u are those of NIPALS in exact
// arithmetic and fill the same tables; PLS2's w is the dominant direction of XᵀY (an exact
// eigenvector instead of NIPALS's iteration). Signs as NIPALS's: PLS1's w along Xᵀy, PLS2's q
// positive at the response column with the largest residual sum of squares.
#pragma once

#include "analysis/solvers/progress.h"
#include "model/fitted_model.h"

namespace lxa {
namespace solvers {

// The sign of component a (+1 or -1) by NIPALS's rule: q positive at the response with the
// largest residual sum of squares; yy[l * stride] is diag(YᵀY)'s entry l, tts and qPrev (a x k)
// the earlier components' tᵀt and q. The tall and the wide kernel share it.
double ComponentSign(const double* q, const double* yy, std::size_t stride, const double* tts,
                     const double* qPrev, int a, std::size_t rk);

// x: n x m and y: n x k autoscaled, row-major (read only); the tables of fit (t, u: A x n;
// p, w: A x m; q: A x k) filled. Returns the status (1, or -1 after an early stop, the later
// components zero).
int KernelPls(const double* x, const double* y, int n, int m, int k, int components,
              lx::FittedModel& fit, const Progress& progress);

// The tables of fit after the extraction of `extracted` components with t, p, w and q filled:
// the later components zeroed, u from Y (n x k, autoscaled) deflated by t qᵀ component by
// component (PLS1: the residual response; PLS2: Y_a q / qᵀq).
void FinishPlsTables(const double* y, int n, int m, int k, int components, int extracted,
                     lx::FittedModel& fit);

// XᵀX as the extraction below sees it: its trace (X's sum of squares) and its product with a
// vector. The kernel forms XᵀX; the products side (product_pls.h) never does, applying it as
// Xᵀ (X r) in two passes over X.
struct CrossProductOperator {
    virtual ~CrossProductOperator() = default;
    virtual double Total() const = 0;
    // gr := XᵀX r for component a's weights r (m); returns tᵀt with t = X r.
    virtual double Apply(int a, const double* r, double* gr) = 0;
    // Component a's sign is fixed (+1 or -1): whatever Apply kept of it follows it.
    virtual void Signed(int a, double sign) { (void)a; (void)sign; }
};

// The components from XᵀX (through op), c = XᵀY (m x k, overwritten: deflated as the
// components are taken) and yy = YᵀY (k x k) of the autoscaled tables. Fills p, w (A x m),
// q (A x k), r (A x m: the weights on the undeflated X, t_a = X r_a) and tt (A: t_aᵀt_a) for
// the components extracted, leaving the later entries as given; progress is told (a + 1) / A
// after component a. Returns the count extracted.
int KernelPlsComponents(CrossProductOperator& op, double* c, const double* yy, int m, int k,
                        int components, double* p, double* w, double* q, double* r, double* tt,
                        const Progress& progress);

// The same from g = XᵀX (m x m) formed; progress told 0.7 + 0.2 (a + 1) / A.
int KernelPlsComponents(const double* g, double* c, const double* yy, int m, int k, int components,
                        double* p, double* w, double* q, double* r, double* tt,
                        const Progress& progress);

}  // namespace solvers
}  // namespace lxa
