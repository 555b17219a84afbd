#include <atomic>

#include "numeric/wide_kernels.h"

namespace lx {
namespace {

std::atomic<int> g_forcedPath{0};
// -1 until first asked, then 0 or 1. Threads that ask at once all compute the same answer; no
// function-local static, whose initialisation guard would pull exception support (and its
// never-freed pool) into the DLLs.
std::atomic<int> g_avx2{-1};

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
    int known = g_avx2.load(std::memory_order_relaxed);
    if (known < 0) {
        known = DetectAvx2() ? 1 : 0;
        g_avx2.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

bool UseAvx2() {
    const int forced = g_forcedPath.load(std::memory_order_relaxed);
    if (forced == 1) return false;
    return Avx2Available();
}

void SetVectorPathForTesting(int path) { g_forcedPath.store(path == 1 || path == 2 ? path : 0); }

}  // namespace lx
