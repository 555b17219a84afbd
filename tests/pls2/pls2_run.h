// One GetMatrixPLS2/OutPLS2 pair through the exports, with every output array sized for any
// mode plus one sentinel element, and a PLS2 reference computed by singular vectors with Eigen.
#pragma once

#include <vector>

#include "test_support.h"

namespace pls2test {

using lxtest::Matrix;

struct Switches {
    int centerX = 1, scaleX = 1, centerY = 1, scaleY = 1;
};

struct Pls2Run {
    int status = 0;
    std::vector<double> t, p, w, u, q, tNew, uNew;
};

// xValidation / yValidation as the export takes them; testX and testY are read only when the
// codes ask for them (testY holds the responses of the first yValidation test objects).
Pls2Run RunPls2(const Matrix& x, const Matrix& y, int components, int xValidation = 0,
                const Matrix& testX = Matrix(), int yValidation = 0,
                const Matrix& testY = Matrix(), Switches s = Switches());

// Component-major tables as the model's OutPLS2 arrays lay them out.
struct Pls2Reference {
    std::vector<double> t, p, w, u, q;
};

// Autoscales x and y as the switches say (n - 1 deviations) and extracts each component from the dominant left
// singular vector w of X_a^T F_a of the deflated matrices: t = X w, p = X^T t / t^T t,
// q = F^T t / t^T t, u = F q / q^T q.
Pls2Reference ReferencePls2(const Matrix& x, const Matrix& y, int components,
                            Switches s = Switches());

// Largest |a - b| over the first count values.
double MaxDifference(const std::vector<double>& a, const std::vector<double>& b, size_t count);

}  // namespace pls2test
