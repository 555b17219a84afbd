#include "pca/nipals_pca.h"

#include <cmath>
#include <cstddef>

#include "memory/buffer.h"
#include "nipals/convergence.h"
#include "nipals/stop_check.h"
#include "numeric/count.h"
#include "numeric/kernels.h"
#include "numeric/thread_team.h"

namespace lx {

using std::size_t;

// Cells of X (1 MB of doubles) up to which a one-thread fit keeps a transposed copy for its scores.
constexpr double kByColumnsCells = 131072.0;

// Index of the largest of sums[0..c); the lowest index wins a tie, a not-a-number never wins.
static int LargestColumn(const double* sums, size_t c) {
    int best = 0;
    double largest = c > 0 ? sums[0] : 0.0;
    for (size_t j = 1; j < c; ++j) {
        if (largest < sums[j]) {
            best = static_cast<int>(j);
            largest = sums[j];
        }
    }
    return best;
}

// The running maximum from 0 of sums[0..r), replaced only by a strictly greater value.
static double LargestStrand(const double* sums, size_t r) {
    double measure = 0.0;
    for (size_t i = 0; i < r; ++i)
        if (sums[i] > measure) measure = sums[i];
    return measure;
}

int StartColumn(const double* x, int rows, int cols, double* sums) {
    const size_t r = Count(rows), c = Count(cols);
    for (size_t j = 0; j < c; ++j) sums[j] = 0.0;
    for (size_t i = 0; i < r; ++i) {
        const double* row = x + i * c;
        for (size_t j = 0; j < c; ++j) sums[j] += std::fabs(row[j]);
    }
    return LargestColumn(sums, c);
}

double PcaStopMeasure(const double* x, int rows, int cols, double* sums) {
    const size_t r = Count(rows), c = Count(cols);
    if (r == 0) return 0.0;
    // Flat position i + r*k belongs to strand i; sweeping the buffer in order adds each strand's
    // terms in ascending k, as summing strand by strand would.
    for (size_t i = 0; i < r; ++i) sums[i] = 0.0;
    for (size_t k = 0; k < c; ++k) {
        const double* block = x + r * k;
        for (size_t i = 0; i < r; ++i) sums[i] += std::fabs(block[i]);
    }
    return LargestStrand(sums, r);
}

// One sweep over X (n x m) that, when t and p are given, first deflates each row
// (X[i][j] - t[i]*p[j]), then adds the row's |values| to the column sums of StartColumn and to
// the strand sums of PcaStopMeasure. Rows and their elements are visited in flat order, so every
// column sum takes its rows ascending and every strand (flat position mod n) its terms ascending:
// the bits of the separate passes.
static void DeflateAndSumAlone(double* x, size_t n, size_t m, const double* t, const double* p,
                               double* columnSums, double* strandSums) {
    for (size_t j = 0; j < m; ++j) columnSums[j] = 0.0;
    for (size_t i = 0; i < n; ++i) strandSums[i] = 0.0;
    size_t strand = 0;  // strand of the next flat position
    for (size_t i = 0; i < n; ++i) {
        double* row = x + i * m;
        if (t != nullptr) {
            const double ti = t[i];
            for (size_t j = 0; j < m; ++j) row[j] = row[j] - ti * p[j];
        }
        for (size_t j = 0; j < m; ++j) columnSums[j] += std::fabs(row[j]);
        // The row's positions fill strands strand, strand+1, ... wrapping at n.
        size_t j = 0;
        while (j < m) {
            const size_t length = (m - j < n - strand) ? m - j : n - strand;
            double* sums = strandSums + strand;
            const double* part = row + j;
            for (size_t k = 0; k < length; ++k) sums[k] += std::fabs(part[k]);
            j += length;
            strand += length;
            if (strand == n) strand = 0;
        }
    }
}

// The same on a team, in two sweeps: the deflation and column sums by chunks of columns (each
// column's rows ascending), then the strand sums by chunks of strands (strand i adds flat
// positions i, i + n, i + 2n, ... in ascending order).
static void DeflateAndSum(double* x, size_t n, size_t m, const double* t, const double* p,
                          double* columnSums, double* strandSums) {
    const double work = static_cast<double>(n) * static_cast<double>(m);
    if (MembersFor(work) <= 1) {
        DeflateAndSumAlone(x, n, m, t, p, columnSums, strandSums);
        return;
    }
    constexpr size_t kLine = 8;  // doubles in a cache line
    ForChunks(m, ChunkFor(m, kLine, 8 * kLine, work), work, [=](size_t jb, size_t je) {
        for (size_t j = jb; j < je; ++j) columnSums[j] = 0.0;
        for (size_t i = 0; i < n; ++i) {
            double* row = x + i * m;
            if (t != nullptr) {
                const double ti = t[i];
                for (size_t j = jb; j < je; ++j) row[j] = row[j] - ti * p[j];
            }
            for (size_t j = jb; j < je; ++j) columnSums[j] += std::fabs(row[j]);
        }
    });
    ForChunks(n, ChunkFor(n, kLine, 4 * kLine, work), work, [=](size_t sb, size_t se) {
        for (size_t i = sb; i < se; ++i) strandSums[i] = 0.0;
        for (size_t k = 0; k < m; ++k) {
            const double* block = x + n * k;
            for (size_t i = sb; i < se; ++i) strandSums[i] += std::fabs(block[i]);
        }
    });
}

int NipalsPca(double* x, int n, int m, int components, double* t, double* p, int* passes,
              const StopCheck& stop) {
    const size_t rn = Count(n), rm = Count(m);
    TeamScope team(static_cast<double>(rn) * static_cast<double>(rm));
    Buffer score, scoreOld, loadingRaw, loading, rowSums, columnSums;
    if (!score.Obtain(rn) || !scoreOld.Obtain(rn) || !loadingRaw.Obtain(rm) ||
        !loading.Obtain(rm) || !rowSums.Obtain(rn) || !columnSums.Obtain(rm))
        return 0;
    double* tv = score.data();
    double* tOld = scoreOld.data();
    double* v = loadingRaw.data();
    double* pv = loading.data();
    double* strandSums = rowSums.data();
    double* colSums = columnSums.data();
    // A small X on one thread is in cache and its pass is bound by arithmetic: a transposed copy,
    // refreshed after each deflation, lets vector lanes hold several rows' scores.
    const double cells = static_cast<double>(rn) * static_cast<double>(rm);
    const bool byColumns = rn >= 8 && cells <= kByColumnsCells && MembersFor(cells) <= 1;
    Buffer transposed;
    if (byColumns && !transposed.Obtain(rn * rm)) return 0;
    double* xt = byColumns ? transposed.data() : nullptr;

    // The sums of the first start column and of the stop level come from one sweep; later ones
    // from the deflation's sweep.
    DeflateAndSum(x, rn, rm, nullptr, nullptr, colSums, strandSums);
    const double stopLevel = LargestStrand(strandSums, rn) * kStopFraction;
    StopAsker asker(stop, components, cells);
    bool active = true;
    for (int a = 0; a < components; ++a) {
        double* ta = t + static_cast<size_t>(a) * rn;
        double* pa = p + static_cast<size_t>(a) * rm;
        if (passes != nullptr) passes[a] = 0;
        if (!active) {
            for (size_t i = 0; i < rn; ++i) ta[i] = 0.0;
            for (size_t j = 0; j < rm; ++j) pa[j] = 0.0;
            continue;
        }
        const size_t c = static_cast<size_t>(LargestColumn(colSums, rm));
        for (size_t i = 0; i < rn; ++i) tOld[i] = x[i * rm + c];
        MultiplyTransposedVector(x, n, m, tOld, v);
        if (xt != nullptr) Transpose(x, n, m, xt);
        // Each pass: p from v, then t = X p and the next v = X^T t in one read of X. The v of the
        // converging pass goes unused.
        int pass = 0;
        if (asker.on()) asker.StartComponent(a);
        while (pass < kMaxInnerPasses) {
            ++pass;
            DivideByScalar(v, m, 1, EuclideanNorm(v, m), pv);
            if (xt != nullptr)
                MultiplyBothWaysByColumns(x, xt, n, m, pv, tv, v);
            else
                MultiplyBothWays(x, n, m, pv, tv, v);
            const double tol = kConvergenceFactor * EuclideanNorm(tv, n);
            if (ScoresConverged(tv, tOld, rn, tol)) break;
            if (asker.on() && asker.Pass(LargestMove(tv, tOld, rn), tol) && asker.AskWithin())
                return kStopped;
            CopyMatrix(tv, n, 1, tOld);
        }
        if (passes != nullptr) passes[a] = pass;
        CopyMatrix(tv, n, 1, ta);
        CopyMatrix(pv, m, 1, pa);
        DeflateAndSum(x, rn, rm, tv, pv, colSums, strandSums);
        if (a < components - 1 && LargestStrand(strandSums, rn) < stopLevel) active = false;
        if (asker.on() && a < components - 1 && asker.AskAfter(a)) return kStopped;
    }
    return active ? 1 : -1;
}

}  // namespace lx
