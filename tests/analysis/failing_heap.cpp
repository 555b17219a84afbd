#include "failing_heap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "latentix/analysis.h"
#include "memory/allocation.h"

namespace failing_heap {

std::atomic<long> g_requests{0}, g_failAt{-1}, g_live{0};
std::atomic<bool> g_persistent{false}, g_injected{false};
thread_local bool t_armed = false;
bool g_sweeping = false;

namespace {

// Each block carries a header whose first byte says whether it was counted.
constexpr std::size_t kHeader = 16;

void* Allocate(std::size_t size) {
    bool counted = false;
    if (t_armed) {
        const long k = g_requests++;
        const long at = g_failAt.load();
        if (at >= 0 && (g_persistent ? k >= at : k == at)) {
            g_injected = true;
            throw std::bad_alloc();
        }
        counted = true;
    }
    unsigned char* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!p) throw std::bad_alloc();
    p[0] = counted ? 1 : 0;
    if (counted) ++g_live;
    return p + kHeader;
}

void Release(void* block) noexcept {
    if (!block) return;
    unsigned char* p = static_cast<unsigned char*>(block) - kHeader;
    if (p[0] == 1) --g_live;
    std::free(p);
}

}  // namespace

long SweepHeap(const std::function<int()>& session, bool persistent, const char* label) {
    long points = 0;
    for (long k = 0;; ++k) {
        g_requests = 0;
        g_failAt = k;
        g_persistent = persistent;
        g_injected = false;
        g_sweeping = true;
        const int code = session();
        g_sweeping = false;
        g_failAt = -1;
        if (code != LXA_OK && code != LXA_ERROR_MEMORY) {
            ADD_FAILURE() << label << " request " << k << " gave " << code;
            return points;
        }
        if (g_live.load() != 0) {
            ADD_FAILURE() << label << " leak after failing request " << k;
            return points;
        }
        if (!g_injected) return points;
        EXPECT_EQ(code, LXA_ERROR_MEMORY) << label << " request " << k;
        ++points;
    }
}

long SweepEngineBlocks(const std::function<int()>& session, bool persistent, const char* label) {
    long points = 0;
    for (long k = 0;; ++k) {
        lx::AllocationScope scope;
        scope.FailAt(k, persistent);
        const int code = session();
        if (code != LXA_OK && code != LXA_ERROR_MEMORY) {
            ADD_FAILURE() << label << " block " << k << " gave " << code;
            return points;
        }
        if (scope.LiveBlocks() != 0) {
            ADD_FAILURE() << label << " engine blocks left after failing request " << k;
            return points;
        }
        if (!scope.FailureInjected()) return points;
        EXPECT_EQ(code, LXA_ERROR_MEMORY) << label << " block " << k;
        ++points;
    }
}

}  // namespace failing_heap

void* operator new(std::size_t size) { return failing_heap::Allocate(size); }
void* operator new[](std::size_t size) { return failing_heap::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return failing_heap::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return failing_heap::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { failing_heap::Release(p); }
void operator delete[](void* p) noexcept { failing_heap::Release(p); }
void operator delete(void* p, std::size_t) noexcept { failing_heap::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { failing_heap::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { failing_heap::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { failing_heap::Release(p); }
