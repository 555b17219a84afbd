// The wide kernels of kernels.h, once per vector path, and the choice between them. sse2:: is
// the code as compiled for the build's baseline (SSE2 on x86); avx2:: is the same source compiled
// for AVX2 (without FMA), used when the processor and the operating system support it. Both give
// the same bits: the wider registers hold more columns' sums side by side, never parts of one sum.
#pragma once

namespace lx {

#define LX_WIDE_KERNEL_DECLARATIONS                                                             \
    void MaxColumnAbsSum(const double* x, const double* y, int rows, int xCols, int yCols,       \
                         double* xNorm, double* yNorm);                                          \
    double LargestColumnAbsSum(const double* x, int rows, int cols);                             \
    void DeflateSumAndMultiply(double* x, int n, int m, const double* t, const double* p,         \
                               const double* u, double* v, double* columnSums, double* largest); \
    void MultiplyMatrixVector(const double* x, int n, int m, const double* p, double* t);        \
    void MultiplyTransposedVector(const double* x, int n, int m, const double* t, double* v);    \
    void SubtractOuterProduct(double* x, int n, int m, const double* t, const double* p);        \
    void MultiplyBothWays(const double* x, int n, int m, const double* p, double* t, double* v);

namespace sse2 {
LX_WIDE_KERNEL_DECLARATIONS
}
namespace avx2 {
LX_WIDE_KERNEL_DECLARATIONS
}
#undef LX_WIDE_KERNEL_DECLARATIONS

// True when the avx2:: kernels serve: the processor and the system support AVX2 and no test has
// asked for the baseline path.
bool UseAvx2();
// True when this processor and system support AVX2 at all.
bool Avx2Available();

// Test hook: 1 forces the baseline (SSE2) path, 2 the AVX2 path where available, 0 restores the
// automatic choice.
void SetVectorPathForTesting(int path);

}  // namespace lx
