// The wide kernels compiled for AVX2 (see wide_kernels.h); on other processors than x86 the
// baseline code serves under this name too.
#define LX_VECTOR_PATH avx2
#if defined(__i386__) || defined(__x86_64__)
#define LX_VECTOR_AVX2 1
#endif
#include "numeric/wide_kernels.cpp"
