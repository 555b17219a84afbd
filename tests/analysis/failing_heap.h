// The test program's own heap, failed on request: linking failing_heap.cpp replaces every
// operator new and delete of the program. While a thread is armed, its requests are numbered
// and the chosen one (or, when persistent, every one from it on) throws std::bad_alloc; blocks
// obtained while armed are counted until released, so a sweep can check nothing leaked.
#pragma once

#include <atomic>

namespace failing_heap {

extern std::atomic<long> g_requests, g_failAt, g_live;
extern std::atomic<bool> g_persistent, g_injected;
extern thread_local bool t_armed;
extern bool g_sweeping;  // a session arms its thread around its calls while this is set

}  // namespace failing_heap
