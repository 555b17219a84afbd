#include "frame/allocation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lx {
namespace {

long g_requests = 0;
long g_live = 0;
long g_failAt = -1;
bool g_failPersistent = false;
bool g_injected = false;
std::size_t g_liveBytes = 0;
std::size_t g_peakBytes = 0;

// Every block is preceded by a header that records its size in bytes, so a release can lower the
// live byte count; two doubles keep the caller's array at calloc's alignment.
constexpr std::size_t kHeaderDoubles = 2;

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
    if (count > SIZE_MAX - kHeaderDoubles ||
        !CheckedMultiply(count + kHeaderDoubles, sizeof(double), &bytes) || bytes > PTRDIFF_MAX)
        return nullptr;
    // The header also keeps an empty block distinguishable from failure.
    double* block = static_cast<double*>(std::calloc(count + kHeaderDoubles, sizeof(double)));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    ++g_live;
    g_liveBytes += bytes;
    if (g_liveBytes > g_peakBytes) g_peakBytes = g_liveBytes;
    return block + kHeaderDoubles;
}

void ReleaseDoubles(double* block) {
    if (block == nullptr) return;
    double* start = block - kHeaderDoubles;
    std::size_t bytes = 0;
    std::memcpy(&bytes, start, sizeof bytes);
    --g_live;
    g_liveBytes -= bytes;
    std::free(start);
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
std::size_t LiveBytes() { return g_liveBytes; }
std::size_t PeakBytes() { return g_peakBytes; }
void ResetPeakBytes() { g_peakBytes = g_liveBytes; }

}  // namespace lx
