// Row-wise preprocessing of spectra, applied in the order given before centring and scaling:
//   SNV  each row centred on its own mean and divided by its own standard deviation (m - 1).
//   MSC  each row regressed on a reference (the mean of the training rows, kept in the step):
//        x ~ intercept + slope * reference; corrected row = (x - intercept) / slope.
//   SG   Savitzky-Golay smoothing or derivative along the variables: a polynomial of the given
//        order fitted by least squares to a window of odd width around each variable; the
//        first and last window/2 variables take the polynomial fitted to the first (last)
//        whole window, evaluated at their own positions (SciPy's savgol_filter, mode "interp").
//        Unit spacing: a derivative is per variable index.
#pragma once

#include <string>
#include <vector>

#include "analysis/dense.h"

namespace lxa {

struct Step {
    enum Kind { kSnv, kMsc, kSavitzkyGolay } kind = kSnv;
    int window = 0, order = 0, derivative = 0;  // Savitzky-Golay
    std::vector<double> reference;              // MSC, once fitted (m values)
};

// Parses "snv,msc,sg:15:2:1" (spaces around items ignored); "" gives no steps. Fails with
// kArgument naming the item.
std::vector<Step> ParseSteps(const std::string& text);

// The list in the same text form.
std::string StepsText(const std::vector<Step>& steps);

// Checks the steps against m variables (window fits, SNV needs two variables) with kModel.
void CheckSteps(const std::vector<Step>& steps, int m);

// Fits the data-dependent steps (MSC references) to the training rows while applying every step
// to them in order, then applies the fitted steps to the other rows. rowIndex maps a row of x
// (or other) to the caller's row number for messages (nullptr: the row itself).
void FitAndApply(std::vector<Step>& steps, Matrix& x, const int* rowIndex, Matrix* other,
                 const int* otherIndex);

// Applies fitted steps to rows (new objects).
void ApplySteps(const std::vector<Step>& steps, Matrix& x, const int* rowIndex);

// Weights of the Savitzky-Golay filter for the value at offset `at` from the centre of a window
// of the given odd width: out[i] multiplies the i-th value of the window (i = 0 .. window - 1).
std::vector<double> SavitzkyGolayWeights(int window, int order, int derivative, int at);

}  // namespace lxa
