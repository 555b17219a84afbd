// One GetMatrixPLS1 / OutPLS1 round trip through the exports, with output arrays that carry
// sentinels past the sizes each mode may write, so the tests can see what was written.
#pragma once

#include <vector>

#include "test_support.h"

namespace lxtest {

struct Pls1Request {
    Matrix x;
    std::vector<double> y;
    int components = 2;
    int centerX = 1, scaleX = 1, centerY = 1, scaleY = 1;
    int xValidation = 0;
    Matrix testX;  // read when xValidation > 0
    int yValidation = 0;
    std::vector<double> testY;  // read when yValidation > 0
};

struct Pls1Result {
    int status = 0;
    // Raw output arrays (sentinels where nothing was written); empty when status is 0.
    std::vector<double> t, u, p, w, q, tNew, uNew;
};

// Extra sentinel elements after the largest table any mode writes to each array.
constexpr size_t kSpare = 3;

Pls1Result RunPls1(const Pls1Request& request);

// The status of GetMatrixPLS1 alone; the model (if any) stays in the workspace.
int CallGetMatrixPls1(const Pls1Request& request);

// OutPLS1 into throw-away arrays large enough for the request.
void ReleasePls1(const Pls1Request& request);

// Column j of a response matrix as a vector.
std::vector<double> Column(const Matrix& m, int j);

}  // namespace lxtest
