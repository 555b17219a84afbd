// Classification figures from actual and assigned classes: confusion matrices, per-class
// sensitivity, specificity and precision, accuracy and the balanced error rate, and the
// recommended component count by the balanced error rate.
#pragma once

#include <vector>

#include "analysis/classes.h"

namespace lxa {

// actual: per object its confusion row (0 .. rows-1: the model's classes first, then unknown
// classes); assigned: per component count a (A entries), per object the assigned model class
// (0 .. classes-1).
ClassFigures CountClassFigures(const std::vector<int>& actual,
                               const std::vector<std::vector<int>>& assigned, int rows,
                               int classes);

// The recommended component count (1-based; 0 when no count has a finite rate): the fewest
// components whose balanced error rate lies within one standard error of the smallest rate,
// the standard error that of the count considered (ClassFigures::berError): BER(a) - SE(a) <=
// min BER. (The standard error at the smallest rate would be zero whenever that count
// misclassifies nothing, and then no smaller count could ever be within it.)
int RecommendByBer(const ClassFigures& f);

// Index of the largest of values[0 .. count-1], the first on ties (NaN never wins; 0 when all
// are NaN).
int LargestIndex(const double* values, int count);

}  // namespace lxa
