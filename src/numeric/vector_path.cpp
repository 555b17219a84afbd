#include <atomic>

#include "numeric/wide_kernels.h"

namespace lx {
namespace {

std::atomic<int> g_forcedPath{0};

bool DetectAvx2() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    // GCC's test includes the operating system's saving of the wide registers (OSXSAVE, XCR0).
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}  // namespace

bool Avx2Available() {
    static const bool available = DetectAvx2();
    return available;
}

bool UseAvx2() {
    const int forced = g_forcedPath.load(std::memory_order_relaxed);
    if (forced == 1) return false;
    return Avx2Available();
}

void SetVectorPathForTesting(int path) { g_forcedPath.store(path == 1 || path == 2 ? path : 0); }

}  // namespace lx
