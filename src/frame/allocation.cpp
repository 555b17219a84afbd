#include "frame/allocation.h"

#include <cstdint>
#include <cstdlib>

namespace lx {
namespace {

long g_requests = 0;
long g_live = 0;
long g_failAt = -1;
bool g_failPersistent = false;
bool g_injected = false;

bool InjectFailure(long request) {
    if (g_failAt < 0) return false;
    return g_failPersistent ? request >= g_failAt : request == g_failAt;
}

}  // namespace

bool CheckedMultiply(std::size_t a, std::size_t b, std::size_t* out) {
    if (a != 0 && b > SIZE_MAX / a) return false;
    *out = a * b;
    return true;
}

double* AllocateDoubles(std::size_t count) {
    const long request = g_requests++;
    if (InjectFailure(request)) {
        g_injected = true;
        return nullptr;
    }
    std::size_t bytes = 0;
    if (!CheckedMultiply(count, sizeof(double), &bytes) || bytes > PTRDIFF_MAX) return nullptr;
    // calloc(0) may return nullptr; one element keeps an empty block distinguishable from failure.
    void* block = std::calloc(count == 0 ? 1 : count, sizeof(double));
    if (block == nullptr) return nullptr;
    ++g_live;
    return static_cast<double*>(block);
}

void ReleaseDoubles(double* block) {
    if (block == nullptr) return;
    --g_live;
    std::free(block);
}

void SetAllocationFailure(long failAt, bool persistent) {
    g_failAt = failAt;
    g_failPersistent = persistent;
}

void ResetAllocationCounters() {
    g_requests = 0;
    g_injected = false;
}

long AllocationRequests() { return g_requests; }
long LiveBlocks() { return g_live; }
bool AllocationFailureInjected() { return g_injected; }

}  // namespace lx
