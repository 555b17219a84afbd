// The kernels whose loops run across many values at once (rows of X, columns of X), compiled
// once for each vector path: as it stands (SSE2 on x86), and with AVX2 for processors that have
// it (never FMA: -ffp-contract=off holds in both, and a product and a sum stay two roundings).
// Both compilations are the same C++ with the same order of every sum, so the paths give the
// same bits; the wider one only puts more columns in a register.
#include <cmath>
#include <cstddef>

#include "numeric/count.h"
#include "numeric/kernels.h"
#include "numeric/thread_team.h"
#include "numeric/wide_kernels.h"

#ifndef LX_VECTOR_PATH
#define LX_VECTOR_PATH sse2
#endif

// Only this file's own code takes the wider target: the headers above (and whatever inline code
// they bring) stay compiled for the baseline, so no AVX2 instance of a shared inline function
// can stand in for the baseline one elsewhere.
#ifdef LX_VECTOR_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace lx {
namespace LX_VECTOR_PATH {

using std::size_t;

// Rows per block of X·p (see DotEightRows).
constexpr size_t kRowBlock = 8;

// Doubles in a 64-byte cache line: column ranges of different members start on line boundaries
// so no two members write the same line.
constexpr size_t kLineDoubles = 8;



// Columns are taken in blocks held in a fixed array of running sums, so X is read row by row
// (contiguously) while every column's sum still adds its rows in ascending order.
static double BlockedColumnAbsSum(const double* x, size_t rows, size_t cols) {
    constexpr size_t kBlock = 512;
    double sums[kBlock];
    double best = 0.0;
    for (size_t first = 0; first < cols; first += kBlock) {
        const size_t width = cols - first < kBlock ? cols - first : kBlock;
        for (size_t k = 0; k < width; ++k) sums[k] = 0.0;
        for (size_t i = 0; i < rows; ++i) {
            const double* row = x + i * cols + first;
            for (size_t k = 0; k < width; ++k) sums[k] += std::fabs(row[k]);
        }
        for (size_t k = 0; k < width; ++k)
            if (sums[k] > best) best = sums[k];
    }
    return best;
}

void MaxColumnAbsSum(const double* x, const double* y, int rows, int xCols, int yCols,
                     double* xNorm, double* yNorm) {
    *xNorm = BlockedColumnAbsSum(x, Count(rows), Count(xCols));
    *yNorm = BlockedColumnAbsSum(y, Count(rows), Count(yCols));
}

double LargestColumnAbsSum(const double* x, int rows, int cols) {
    return BlockedColumnAbsSum(x, Count(rows), Count(cols));
}

// Four rows at a time in one loop over the columns: each row element is deflated, stored and
// joins its column's |sum| and v[j] in ascending row order while it is still in a register, so
// columnSums and v are loaded and stored once per four rows instead of once per row.
// Columns [jb, je) of every row; a member of a team takes one such range.
template <bool kDeflate, bool kMultiply>
static void DeflateRows(double* x, size_t rn, size_t rm, size_t jb, size_t je, const double* t,
                        const double* p, const double* u, double* v, double* columnSums) {
    size_t i = 0;
    for (; i + 4 <= rn; i += 4) {
        double* r0 = x + i * rm;
        double* r1 = r0 + rm;
        double* r2 = r1 + rm;
        double* r3 = r2 + rm;
        const double t0 = kDeflate ? t[i] : 0.0, t1 = kDeflate ? t[i + 1] : 0.0;
        const double t2 = kDeflate ? t[i + 2] : 0.0, t3 = kDeflate ? t[i + 3] : 0.0;
        const double u0 = kMultiply ? u[i] : 0.0, u1 = kMultiply ? u[i + 1] : 0.0;
        const double u2 = kMultiply ? u[i + 2] : 0.0, u3 = kMultiply ? u[i + 3] : 0.0;
        for (size_t j = jb; j < je; ++j) {
            double a0 = r0[j], a1 = r1[j], a2 = r2[j], a3 = r3[j];
            if (kDeflate) {
                const double pj = p[j];
                a0 = a0 - t0 * pj;
                a1 = a1 - t1 * pj;
                a2 = a2 - t2 * pj;
                a3 = a3 - t3 * pj;
                r0[j] = a0;
                r1[j] = a1;
                r2[j] = a2;
                r3[j] = a3;
            }
            double c = columnSums[j];
            c += std::fabs(a0);
            c += std::fabs(a1);
            c += std::fabs(a2);
            c += std::fabs(a3);
            columnSums[j] = c;
            if (kMultiply) {
                double sv = v[j];
                sv += a0 * u0;
                sv += a1 * u1;
                sv += a2 * u2;
                sv += a3 * u3;
                v[j] = sv;
            }
        }
    }
    for (; i < rn; ++i) {
        double* row = x + i * rm;
        const double ti = kDeflate ? t[i] : 0.0, ui = kMultiply ? u[i] : 0.0;
        for (size_t j = jb; j < je; ++j) {
            double a = row[j];
            if (kDeflate) {
                a = a - ti * p[j];
                row[j] = a;
            }
            columnSums[j] += std::fabs(a);
            if (kMultiply) v[j] += a * ui;
        }
    }
}

void DeflateSumAndMultiply(double* x, int n, int m, const double* t, const double* p,
                           const double* u, double* v, double* columnSums, double* largest) {
    const size_t rn = Count(n), rm = Count(m);
    const int parts = MembersFor(static_cast<double>(rn) * static_cast<double>(rm));
    if (parts <= 1 || rm < kLineDoubles * 2) {
        for (size_t j = 0; j < rm; ++j) columnSums[j] = 0.0;
        if (v != nullptr)
            for (size_t j = 0; j < rm; ++j) v[j] = 0.0;
        if (t != nullptr && v != nullptr)
            DeflateRows<true, true>(x, rn, rm, 0, rm, t, p, u, v, columnSums);
        else if (t != nullptr)
            DeflateRows<true, false>(x, rn, rm, 0, rm, t, p, u, v, columnSums);
        else if (v != nullptr)
            DeflateRows<false, true>(x, rn, rm, 0, rm, t, p, u, v, columnSums);
        else
            DeflateRows<false, false>(x, rn, rm, 0, rm, t, p, u, v, columnSums);
    } else {
        // Each member takes chunks of columns: their deflation, sums and share of v, down all
        // rows in ascending order.
        const double work = static_cast<double>(rn) * static_cast<double>(rm);
        ForChunks(rm, ChunkFor(rm, kLineDoubles, 8 * kLineDoubles, work), work,
                  [=](size_t jb, size_t je) {
                      for (size_t j = jb; j < je; ++j) columnSums[j] = 0.0;
                      if (v != nullptr)
                          for (size_t j = jb; j < je; ++j) v[j] = 0.0;
                      if (t != nullptr && v != nullptr)
                          DeflateRows<true, true>(x, rn, rm, jb, je, t, p, u, v, columnSums);
                      else if (t != nullptr)
                          DeflateRows<true, false>(x, rn, rm, jb, je, t, p, u, v, columnSums);
                      else if (v != nullptr)
                          DeflateRows<false, true>(x, rn, rm, jb, je, t, p, u, v, columnSums);
                      else
                          DeflateRows<false, false>(x, rn, rm, jb, je, t, p, u, v, columnSums);
                  });
    }
    // A running maximum from 0 over columns ascending, replaced only when strictly greater.
    double best = 0.0;
    for (size_t j = 0; j < rm; ++j)
        if (columnSums[j] > best) best = columnSums[j];
    *largest = best;
}

// ---- Rows in vector lanes --------------------------------------------------------------------
//
// For X·p and the fused pass, vector lanes hold different rows' scores, kLanes rows side by side
// (four in an AVX2 register, two in an SSE2 one); each lane's sum still starts at 0.0 and adds
// x[i][j] * p[j] for j ascending, as DotRow does, so the lanes change how many sums advance at
// once, never the order within one. A block of kRowBlock rows holds kRowBlock / kLanes such
// registers.
#ifdef LX_VECTOR_AVX2
constexpr int kLanes = 4;
#else
constexpr int kLanes = 2;
#endif
constexpr int kBlockRegisters = static_cast<int>(kRowBlock) / kLanes;
typedef double RowLanes __attribute__((vector_size(kLanes * sizeof(double))));

// The helpers hand lanes over by reference: where this file is compiled without AVX (clang
// ignores the target pragma above), a four-double vector passed or returned by value would
// change the calling convention. Loads and stores go through memcpy, which makes no assumption
// about the alignment of the doubles (a vector typedef with a smaller alignment is not kept by
// every compiler through a reference).
static inline void LoadLanes(const double* a, RowLanes& l) { __builtin_memcpy(&l, a, sizeof l); }

static inline void StoreLanes(double* a, const RowLanes& l) { __builtin_memcpy(a, &l, sizeof l); }

static inline void Splat(double d, RowLanes& l) {
    l = RowLanes{};
    for (int k = 0; k < kLanes; ++k) l[k] = d;
}

// s (lane k: the row r + k*rm) += that row's products with p over columns 0 .. kLanes-1, one
// column after the other. The products are formed along each row (lane c: column c), then
// turned in registers so that one register holds one column of the kLanes rows.
static inline void AddColumnsOfRows(const double* r, size_t rm, const double* p, RowLanes& s) {
    RowLanes pl, a, b;
    LoadLanes(p, pl);
    LoadLanes(r, a);
    LoadLanes(r + rm, b);
    a = a * pl;
    b = b * pl;
#ifdef LX_VECTOR_AVX2
    RowLanes c, d;
    LoadLanes(r + 2 * rm, c);
    LoadLanes(r + 3 * rm, d);
    c = c * pl;
    d = d * pl;
    const RowLanes ab02 = __builtin_shufflevector(a, b, 0, 4, 2, 6);  // a0 b0 a2 b2
    const RowLanes ab13 = __builtin_shufflevector(a, b, 1, 5, 3, 7);  // a1 b1 a3 b3
    const RowLanes cd02 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
    const RowLanes cd13 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    s = s + __builtin_shufflevector(ab02, cd02, 0, 1, 4, 5);  // column 0
    s = s + __builtin_shufflevector(ab13, cd13, 0, 1, 4, 5);  // column 1
    s = s + __builtin_shufflevector(ab02, cd02, 2, 3, 6, 7);  // column 2
    s = s + __builtin_shufflevector(ab13, cd13, 2, 3, 6, 7);  // column 3
#else
    s = s + __builtin_shufflevector(a, b, 0, 2);  // column 0
    s = s + __builtin_shufflevector(a, b, 1, 3);  // column 1
#endif
}

// s += one column (value pj of p) of the kLanes rows from r.
static inline void AddColumnOfRows(const double* r, size_t rm, double pj, RowLanes& s) {
    RowLanes c;
    for (int k = 0; k < kLanes; ++k) c[k] = r[static_cast<size_t>(k) * rm] * pj;
    s = s + c;
}

// Eight rows at a time: eight independent running sums, each over j ascending, so the additions
// of different rows overlap instead of waiting on one another. With AVX2 they sit in
// kBlockRegisters registers of kLanes rows; on the baseline path (two lanes, where turning the
// products costs as much as it saves) in eight scalar registers, written out: with the sums in
// an array and a loop over rows, GCC 12 keeps them in memory and the pass runs 1.7x slower.
static void DotEightRows(const double* x, size_t rm, const double* p, double* out) {
#ifdef LX_VECTOR_AVX2
    RowLanes s[kBlockRegisters];
    for (int g = 0; g < kBlockRegisters; ++g) Splat(0.0, s[g]);
    const size_t laneRows = static_cast<size_t>(kLanes) * rm;
    size_t j = 0;
    for (; j + kLanes <= rm; j += kLanes)
        for (int g = 0; g < kBlockRegisters; ++g)
            AddColumnsOfRows(x + static_cast<size_t>(g) * laneRows + j, rm, p + j, s[g]);
    for (; j < rm; ++j)
        for (int g = 0; g < kBlockRegisters; ++g)
            AddColumnOfRows(x + static_cast<size_t>(g) * laneRows + j, rm, p[j], s[g]);
    for (int g = 0; g < kBlockRegisters; ++g) StoreLanes(out + g * kLanes, s[g]);
#else
    const double* r0 = x;
    const double* r1 = r0 + rm;
    const double* r2 = r1 + rm;
    const double* r3 = r2 + rm;
    const double* r4 = r3 + rm;
    const double* r5 = r4 + rm;
    const double* r6 = r5 + rm;
    const double* r7 = r6 + rm;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
    for (size_t j = 0; j < rm; ++j) {
        const double pj = p[j];
        s0 += r0[j] * pj;
        s1 += r1[j] * pj;
        s2 += r2[j] * pj;
        s3 += r3[j] * pj;
        s4 += r4[j] * pj;
        s5 += r5[j] * pj;
        s6 += r6[j] * pj;
        s7 += r7[j] * pj;
    }
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    out[3] = s3;
    out[4] = s4;
    out[5] = s5;
    out[6] = s6;
    out[7] = s7;
#endif
}

// Four rows (a tail of four to seven) with four scalar running sums.
static void DotFourRows(const double* x, size_t rm, const double* p, double* out) {
    const double* r0 = x;
    const double* r1 = r0 + rm;
    const double* r2 = r1 + rm;
    const double* r3 = r2 + rm;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (size_t j = 0; j < rm; ++j) {
        const double pj = p[j];
        s0 += r0[j] * pj;
        s1 += r1[j] * pj;
        s2 += r2[j] * pj;
        s3 += r3[j] * pj;
    }
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    out[3] = s3;
}

static double DotRow(const double* row, size_t rm, const double* p) {
    double sum = 0.0;
    for (size_t j = 0; j < rm; ++j) sum += row[j] * p[j];
    return sum;
}

// t[i] for rows [0, rows) of x (rows x rm).
static void DotRows(const double* x, size_t rows, size_t rm, const double* p, double* t) {
    size_t i = 0;
    for (; i + kRowBlock <= rows; i += kRowBlock) DotEightRows(x + i * rm, rm, p, t + i);
    if (i + 4 <= rows) {
        DotFourRows(x + i * rm, rm, p, t + i);
        i += 4;
    }
    for (; i < rows; ++i) t[i] = DotRow(x + i * rm, rm, p);
}

// v[jb..je) += rows [0, rows) of x (rows x rm) times t, the rows joining each v[j] in
// ascending order, eight at a time so v is loaded and stored once per eight rows.
static void AddRows(const double* x, size_t rows, size_t rm, size_t jb, size_t je,
                    const double* t, double* v) {
    size_t i = 0;
    for (; i + kRowBlock <= rows; i += kRowBlock) {
        const double* r0 = x + i * rm;
        const double* r1 = r0 + rm;
        const double* r2 = r1 + rm;
        const double* r3 = r2 + rm;
        const double* r4 = r3 + rm;
        const double* r5 = r4 + rm;
        const double* r6 = r5 + rm;
        const double* r7 = r6 + rm;
        const double t0 = t[i], t1 = t[i + 1], t2 = t[i + 2], t3 = t[i + 3];
        const double t4 = t[i + 4], t5 = t[i + 5], t6 = t[i + 6], t7 = t[i + 7];
        for (size_t j = jb; j < je; ++j) {
            double s = v[j];
            s += r0[j] * t0;
            s += r1[j] * t1;
            s += r2[j] * t2;
            s += r3[j] * t3;
            s += r4[j] * t4;
            s += r5[j] * t5;
            s += r6[j] * t6;
            s += r7[j] * t7;
            v[j] = s;
        }
    }
    for (; i < rows; ++i) {
        const double* row = x + i * rm;
        const double ti = t[i];
        for (size_t j = jb; j < je; ++j) v[j] += row[j] * ti;
    }
}

void MultiplyMatrixVector(const double* x, int n, int m, const double* p, double* t) {
    const size_t rn = Count(n), rm = Count(m);
    // Each score is its own row's sum: members take chunks of rows.
    const double work = static_cast<double>(rn) * static_cast<double>(rm);
    ForChunks(rn, ChunkFor(rn, kRowBlock, kRowBlock, work), work,
              [=](size_t ib, size_t ie) { DotRows(x + ib * rm, ie - ib, rm, p, t + ib); });
}

static void MultiplyTransposedVectorAlone(const double* x, size_t rn, size_t rm, const double* t,
                                          double* v) {
    for (size_t j = 0; j < rm; ++j) v[j] = 0.0;
    for (size_t i = 0; i < rn; ++i) {
        const double* row = x + i * rm;
        const double ti = t[i];
        for (size_t j = 0; j < rm; ++j) v[j] += row[j] * ti;
    }
}

void MultiplyTransposedVector(const double* x, int n, int m, const double* t, double* v) {
    const size_t rn = Count(n), rm = Count(m);
    const int parts = MembersFor(static_cast<double>(rn) * static_cast<double>(rm));
    if (parts <= 1 || rm < kLineDoubles * 2) {
        MultiplyTransposedVectorAlone(x, rn, rm, t, v);
        return;
    }
    // Each v[j] is its own column's sum over rows ascending: members take chunks of columns.
    const double work = static_cast<double>(rn) * static_cast<double>(rm);
    ForChunks(rm, ChunkFor(rm, kLineDoubles, 8 * kLineDoubles, work), work,
              [=](size_t jb, size_t je) {
                  for (size_t j = jb; j < je; ++j) v[j] = 0.0;
                  AddRows(x, rn, rm, jb, je, t, v);
              });
}

void SubtractOuterProduct(double* x, int n, int m, const double* t, const double* p) {
    const size_t rn = Count(n), rm = Count(m);
    const double work = static_cast<double>(rn) * static_cast<double>(rm);
    ForChunks(rn, ChunkFor(rn, 1, 4, work), work,
              [=](size_t ib, size_t ie) {
                  for (size_t i = ib; i < ie; ++i) {
                      double* row = x + i * rm;
                      const double ti = t[i];
                      for (size_t j = 0; j < rm; ++j) row[j] = row[j] - ti * p[j];
                  }
              });
}

// ---- The fused pass on one thread ----------------------------------------------------------

// Cells of X from which the pass prefetches the next block of rows: below it X stays in the
// caches between passes and the prefetches only cost instructions.
constexpr size_t kPrefetchCells = 1048576;
// Rows shorter than this (in doubles) make contiguous blocks that the hardware's own prefetch
// follows.
constexpr size_t kPrefetchColumns = 64;

// v[j] += row k of `done` (a block of kRowBlock rows) times its score, k ascending, for the
// kLanes columns from j; tb[k] holds row k's score in every lane.
static inline void AddBlockColumns(const double* done, size_t rm, size_t j, const RowLanes* tb,
                                   double* v) {
    RowLanes a, row;
    LoadLanes(v + j, a);
    for (size_t k = 0; k < kRowBlock; ++k) {
        LoadLanes(done + k * rm + j, row);
        a = a + row * tb[k];
    }
    StoreLanes(v + j, a);
}

static inline void AddBlockColumn(const double* done, size_t rm, size_t j, const RowLanes* tb,
                                  double* v) {
    double a = v[j];
    for (size_t k = 0; k < kRowBlock; ++k) a += done[k * rm + j] * tb[k][0];
    v[j] = a;
}

// Each of a block's scores (lane k % kLanes of register k / kLanes) in every lane of its own
// register, taken from the registers that found them: reading them back from memory right after
// the sweep stored them would wait on the store.
static inline void SpreadScores(const RowLanes* s, RowLanes* tb) {
    for (size_t k = 0; k < kRowBlock; ++k) Splat(s[k / kLanes][k % kLanes], tb[k]);
}

// One sweep over the columns for two blocks of kRowBlock rows: the scores of block `next` into
// s (and tNext) and, with kAdd, block `done`'s share of v (its rows with the scores sDone, found
// by the previous sweep). A block's rows join each v[j] in ascending order and after every
// earlier block's, as in one sweep row by row. The scores' chains of additions and v's then
// overlap, where either alone would wait on its own additions. `ahead`, when given, is the block
// after `next`: one prefetch per line of its rows keeps memory busy while this sweep's arithmetic
// runs from cache.
template <bool kAdd>
static inline __attribute__((always_inline)) void ScoreAndAddBlocks(
    const double* next, const double* done, size_t rm, const double* p, const RowLanes* sDone,
    double* v, const double* ahead, RowLanes* s) {
    RowLanes tb[kRowBlock];
    if (kAdd) SpreadScores(sDone, tb);
    for (int g = 0; g < kBlockRegisters; ++g) Splat(0.0, s[g]);
    const size_t laneRows = static_cast<size_t>(kLanes) * rm;
    size_t j = 0;
    for (; j + kLanes <= rm; j += kLanes) {
        if (ahead != nullptr && j % kLineDoubles == 0)
            for (size_t k = 0; k < kRowBlock; ++k) __builtin_prefetch(ahead + k * rm + j);
        for (int g = 0; g < kBlockRegisters; ++g)
            AddColumnsOfRows(next + static_cast<size_t>(g) * laneRows + j, rm, p + j, s[g]);
        if (kAdd) AddBlockColumns(done, rm, j, tb, v);
    }
    for (; j < rm; ++j) {
        for (int g = 0; g < kBlockRegisters; ++g)
            AddColumnOfRows(next + static_cast<size_t>(g) * laneRows + j, rm, p[j], s[g]);
        if (kAdd) AddBlockColumn(done, rm, j, tb, v);
    }
}

// v += block `done`'s rows times their scores sDone, on its own (the last block of a pass).
static void AddBlock(const double* done, size_t rm, const RowLanes* sDone, double* v) {
    RowLanes tb[kRowBlock];
    SpreadScores(sDone, tb);
    size_t j = 0;
    for (; j + kLanes <= rm; j += kLanes) AddBlockColumns(done, rm, j, tb, v);
    for (; j < rm; ++j) AddBlockColumn(done, rm, j, tb, v);
}

// Blocks of kRowBlock rows in a pipeline: the sweep that finds block b's scores also adds block
// b - 1 to v; then four rows, then single rows, as before.
static void MultiplyBothWaysAlone(const double* x, size_t rn, size_t rm, const double* p,
                                  double* t, double* v) {
    for (size_t j = 0; j < rm; ++j) v[j] = 0.0;
    const size_t blocks = rn / kRowBlock, stride = kRowBlock * rm;
    const bool prefetch = rn * rm >= kPrefetchCells && rm >= kPrefetchColumns;
    RowLanes scores[kBlockRegisters], scoresDone[kBlockRegisters];
    for (size_t b = 0; b < blocks; ++b) {
        const double* next = x + b * stride;
        const double* ahead = prefetch && b + 1 < blocks ? next + stride : nullptr;
        if (b == 0)
            ScoreAndAddBlocks<false>(next, nullptr, rm, p, nullptr, v, ahead, scores);
        else
            ScoreAndAddBlocks<true>(next, next - stride, rm, p, scoresDone, v, ahead, scores);
        for (int g = 0; g < kBlockRegisters; ++g) {
            StoreLanes(t + b * kRowBlock + g * kLanes, scores[g]);
            scoresDone[g] = scores[g];
        }
    }
    if (blocks > 0) AddBlock(x + (blocks - 1) * stride, rm, scoresDone, v);
    size_t i = blocks * kRowBlock;
    if (i + 4 <= rn) {
        const double* r0 = x + i * rm;
        const double* r1 = r0 + rm;
        const double* r2 = r1 + rm;
        const double* r3 = r2 + rm;
        DotFourRows(r0, rm, p, t + i);
        const double t0 = t[i], t1 = t[i + 1], t2 = t[i + 2], t3 = t[i + 3];
        for (size_t j = 0; j < rm; ++j) {
            double s = v[j];
            s += r0[j] * t0;
            s += r1[j] * t1;
            s += r2[j] * t2;
            s += r3[j] * t3;
            v[j] = s;
        }
        i += 4;
    }
    for (; i < rn; ++i) {
        const double* row = x + i * rm;
        const double ti = DotRow(row, rm, p);
        t[i] = ti;
        for (size_t j = 0; j < rm; ++j) v[j] += row[j] * ti;
    }
}

// Four doubles side by side (two SSE2 registers on the baseline path, one AVX2 register on the
// wider one); every operation on it is four independent IEEE operations.
typedef double Lanes4 __attribute__((vector_size(4 * sizeof(double))));


// Scores of kGroups * 4 consecutive rows starting at row ib, from X's transpose xt (m x rn):
// lane k of group g holds row ib + 4g + k's running sum, which adds x[i][j] * p[j] for j
// ascending from 0.0, as DotRow does; the groups' sums stay in registers across the loop over j.
template <int kGroups>
static void DotRowsByColumns(const double* xt, size_t rn, size_t rm, size_t ib, const double* p,
                             double* t) {
    Lanes4 s[kGroups];
    for (int g = 0; g < kGroups; ++g) s[g] = Lanes4{0.0, 0.0, 0.0, 0.0};
    const double* column = xt + ib;
    for (size_t j = 0; j < rm; ++j, column += rn) {
        const double pj = p[j];
        const Lanes4 pl = Lanes4{pj, pj, pj, pj};
        for (int g = 0; g < kGroups; ++g) {
            Lanes4 xl;
            __builtin_memcpy(&xl, column + 4 * g, sizeof xl);
            s[g] = s[g] + xl * pl;
        }
    }
    for (int g = 0; g < kGroups; ++g) __builtin_memcpy(t + ib + 4 * g, &s[g], sizeof s[g]);
}

void MultiplyBothWaysByColumns(const double* x, const double* xt, int n, int m, const double* p,
                               double* t, double* v) {
    const size_t rn = Count(n), rm = Count(m);
    // Up to eight groups of four rows at a time: 32 running sums in registers, enough
    // independent additions to keep both adders busy.
    size_t i = 0;
    for (; i + 32 <= rn; i += 32) DotRowsByColumns<8>(xt, rn, rm, i, p, t);
    switch ((rn - i) / 4) {
        case 7: DotRowsByColumns<7>(xt, rn, rm, i, p, t); break;
        case 6: DotRowsByColumns<6>(xt, rn, rm, i, p, t); break;
        case 5: DotRowsByColumns<5>(xt, rn, rm, i, p, t); break;
        case 4: DotRowsByColumns<4>(xt, rn, rm, i, p, t); break;
        case 3: DotRowsByColumns<3>(xt, rn, rm, i, p, t); break;
        case 2: DotRowsByColumns<2>(xt, rn, rm, i, p, t); break;
        case 1: DotRowsByColumns<1>(xt, rn, rm, i, p, t); break;
        default: break;
    }
    i += (rn - i) / 4 * 4;
    for (; i < rn; ++i) {
        double sum = 0.0;
        for (size_t j = 0; j < rm; ++j) sum += xt[j * rn + i] * p[j];
        t[i] = sum;
    }
    for (size_t j = 0; j < rm; ++j) v[j] = 0.0;
    AddRows(x, rn, rm, 0, rm, t, v);
}

void MultiplyBothWays(const double* x, int n, int m, const double* p, double* t, double* v) {
    const size_t rn = Count(n), rm = Count(m);
    const int parts = MembersFor(static_cast<double>(rn) * static_cast<double>(rm));
    if (parts <= 1 || rm < kLineDoubles * 2) {
        MultiplyBothWaysAlone(x, rn, rm, p, t, v);
        return;
    }
    // Two sweeps on the team: every score (chunks of rows), then v from those scores (chunks
    // of columns, each column's rows ascending). One read of X alone is worth more than two
    // sweeps with a barrier per block of rows between them: a member that the system holds up
    // would stall every block.
    MultiplyMatrixVector(x, n, m, p, t);
    MultiplyTransposedVector(x, n, m, t, v);
}

}  // namespace LX_VECTOR_PATH
}  // namespace lx

#ifdef LX_VECTOR_AVX2
#pragma GCC pop_options
#endif
