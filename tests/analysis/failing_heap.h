// The test program's own heap, failed on request: linking failing_heap.cpp replaces every
// operator new and delete of the program. While a thread is armed, its requests are numbered
// and the chosen one (or, when persistent, every one from it on) throws std::bad_alloc; blocks
// obtained while armed are counted until released, so a sweep can check nothing leaked.
#pragma once

#include <atomic>
#include <functional>

namespace failing_heap {

extern std::atomic<long> g_requests, g_failAt, g_live;
extern std::atomic<bool> g_persistent, g_injected;
extern thread_local bool t_armed;
extern bool g_sweeping;  // a session arms its thread around its calls while this is set

// Runs `session` with the k-th request of the program's heap failed (persistent: every request
// from k on), k = 0, 1, ... until a run meets no failure. Each run must end LXA_OK, or
// LXA_ERROR_MEMORY where a failure was injected, and leave no counted block (a gtest failure
// says which request, labelled with `label`). Returns how many runs had a failure injected.
long SweepHeap(const std::function<int()>& session, bool persistent, const char* label = "");

// The same on the engine's blocks (the allocation choke point under src/memory).
long SweepEngineBlocks(const std::function<int()>& session, bool persistent, const char* label = "");

}  // namespace failing_heap
