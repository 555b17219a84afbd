// A fitted model as a plain value: the tables and statistics of one fit, owned by the caller.
// Nothing here touches the process-wide workspace or host cells; two fits on two threads share
// nothing.
#pragma once

#include "memory/buffer.h"
#include "model/model_options.h"
#include "model/row_source.h"

namespace lx {

struct FittedModel {
    ModelOptions options;
    int nObjects = 0, nXVars = 0, nYVars = 0;  // nYVars: 0 for PCA, 1 for PLS1
    int status = 0;  // 1 every component extracted, -1 early stop (later components zero)
    // Column statistics of the training rows (nXVars / nYVars values).
    Buffer xMean, xStd, yMean, yStd;
    // Component-major tables (component a, entry i at a*entries + i): t and u over objects,
    // p and w over X variables, q over responses (PLS1: the A inner coefficients). PCA fills
    // t and p only.
    Buffer tScores, uScores, pLoadings, wWeights, qLoadings;
    // The deflated X (n x m) and the scaled responses (n x k) the fit leaves behind.
    Buffer xResidual, responses;
};

// Fits options.kind to n rows: x (n x m) and, for PLS, y (n x k; k = 1 for PLS1), both
// row-major and taken over by the model (autoscaled, then deflated in place). Returns 1, or 0
// when memory runs out, or kStopped when options.stop asked the decomposition to stop (model
// then holds nothing it obtained).
int FitModel(const ModelOptions& options, Buffer&& x, Buffer&& y, int n, int m, int k,
             FittedModel* model);

// True when y suits the model: ignored for PCA; for PLS as many rows as x, one column for PLS1
// and at least one for PLS2.
bool ResponsesFit(const ModelOptions& options, const RowSource& x, const RowSource* y);

// The same as FitModel, reading every row of the sources (y is null for PCA). 0 also when y does
// not suit the model (ResponsesFit).
int FitFromSource(const ModelOptions& options, const RowSource& x, const RowSource* y,
                  FittedModel* model);

// Scales h new rows (row-major h x m, in place) with the model's X statistics and writes their
// scores, object-major (row r, component a at r*A + a), to scores. PCA: rows times loadings;
// PLS: the model's deflation sequence run on each row. Returns 1, or 0 (memory).
int ProjectRows(const FittedModel& model, double* rows, int h, double* scores);

// The Y scores of h objects that took no part in the fit, from their own responses (k blocks of
// h values, response r of object i at r*h + i; scaled in place with the model's Y statistics)
// and their object-major scores: PLS1 the response residual before each component, PLS2
// u_a = F_a q_a / (q_a'q_a). Component a of object i goes to out[a*stride + i]. 1, or 0 (memory).
int HeldYScores(const FittedModel& model, double* responses, const double* scores, int h,
                int stride, double* out);

// The two steps of HeldYScores on their own. ScaleHeldResponses brings k blocks of h responses
// onto the model's Y scale in place (nothing for PCA); ScaledHeldYScores forms the Y scores from
// responses already on that scale (read only), as HeldYScores does. 1, or 0 (memory).
void ScaleHeldResponses(const FittedModel& model, double* responses, int h);
int ScaledHeldYScores(const FittedModel& model, const double* responses, const double* scores,
                      int h, int stride, double* out);

}  // namespace lx
