// The library's one source of heap memory. Every block is a zero-filled array of doubles; the
// element count is checked for overflow (size_t is 32 bits in the Windows build), and a
// zero-length request yields a valid empty block. Live blocks are counted, and tests can make the
// k-th request fail, once or from then on.
#pragma once

#include <cstddef>

namespace lx {

// Returns a zero-filled block of count doubles, or nullptr when the size in bytes cannot be
// represented or the memory cannot be obtained. count == 0 gives a non-null empty block.
double* AllocateDoubles(std::size_t count);

// Releases a block from AllocateDoubles; nullptr is ignored.
void ReleaseDoubles(double* block);

// *out = a * b when the product fits in size_t; false otherwise (out untouched).
bool CheckedMultiply(std::size_t a, std::size_t b, std::size_t* out);

// Test hooks. Requests are numbered from 0 since the last ResetAllocationCounters().
// failAt < 0 switches injection off; with persistent set, every request from failAt on fails.
void SetAllocationFailure(long failAt, bool persistent);
void ResetAllocationCounters();
long AllocationRequests();   // requests since the last reset, failed ones included
long LiveBlocks();           // blocks obtained and not yet released
bool AllocationFailureInjected();  // some request failed by injection since the last reset

// Heap held in blocks, headers included: now, and the most since the last ResetPeakBytes()
// (which sets the mark to the bytes held now). For the benchmark's peak-memory figure.
std::size_t LiveBytes();
std::size_t PeakBytes();
void ResetPeakBytes();

}  // namespace lx
