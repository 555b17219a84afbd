// Running whole models through the six exports as a host would: exact-size output arrays with a
// guard band behind each, so a write past what the host sized is seen.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "test_support.h"

namespace lxtest {

enum class Kind { kPca, kPls1, kPls2 };
const char* KindName(Kind kind);

// One model-building call. y is rows x yVars (PLS1: one column); testX is N x cols and testY
// M x yVars, passed when the validation codes are positive.
struct ModelCall {
    Kind kind = Kind::kPca;
    Matrix x, y;
    int components = 2;
    int centerX = 1, scaleX = 1, centerY = 1, scaleY = 1;
    int xValidation = 0, yValidation = 0;
    Matrix testX, testY;
};

// The seven tables in a fixed logical order, whatever the Out... call's argument order.
enum Table { kT, kU, kP, kW, kQ, kTNew, kUNew, kTableCount };

// The size the host gives each output array for the model the call builds (at least 1, the
// placeholder). PCA uses T, P and Tnew only.
std::vector<size_t> OutputSizes(const ModelCall& call);

struct ModelResult {
    int status = -1;                         // GetMatrix... result
    int outStatus = -1;                      // Out... result (-1 when not called)
    std::vector<std::vector<double>> tables; // kTableCount arrays, of OutputSizes each
    bool guardsIntact = true;                // nothing written past any array
    double seconds = 0.0;                    // time of both calls
};

// GetMatrix... only; returns its result.
int BuildModel(const ModelCall& call);
// Out... of `kind` into arrays of the given sizes (plus guards).
ModelResult CopyOut(Kind kind, const std::vector<size_t>& sizes);
// GetMatrix... followed, on success, by its Out....
ModelResult RunModel(const ModelCall& call);

// Bitwise equality of two results (status, every table).
bool SameResult(const ModelResult& a, const ModelResult& b);

// True when the model kind is built by this library (the PLS drivers may be stubs that refuse
// every call); probed with a small well-posed model.
bool ModelAvailable(Kind kind);

}  // namespace lxtest
