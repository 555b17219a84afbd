#include "analysis/solvers/tall_triangle.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "analysis/failure.h"
#include "analysis/solvers/row_products.h"
#include "memory/buffer.h"
#include "numeric/thread_team.h"

namespace lxa {
namespace solvers {
namespace {

using std::size_t;

// Rows per block: enough that the blocks' triangles stack to a small fraction of Y and a
// block's columns stay in the second-level cache.
constexpr int kBlockRows = 1024;
// Columns of a product formed side by side (a member's locals: members may not allocate).
constexpr size_t kGroup = 32;

// A dot product in four interleaved partial sums (entries i mod 4), added as (s0 + s1) +
// (s2 + s3): a fixed order, and four independent chains where one would wait on each add.
double Dot4(const double* a, const double* b, size_t count) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < count; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// In-place Householder QR of a column-major rows x b block (rows >= b): R in the upper
// triangle.
void BlockQr(double* w, size_t rows, size_t b) {
    for (size_t k = 0; k < b; ++k) {
        double* col = w + k * rows;
        const double norm2 = Dot4(col + k, col + k, rows - k);
        const double norm = std::sqrt(norm2);
        if (!(norm > 0.0)) continue;  // a zero column: R_kk = 0, nothing to reflect
        const double head = col[k];
        const double alpha = head < 0.0 ? norm : -norm;
        // v = (head - alpha, col[k+1..]); vᵀv / 2 = norm² - head alpha.
        const double beta = 1.0 / (norm2 - head * alpha);
        col[k] = head - alpha;
        for (size_t c = k + 1; c < b; ++c) {
            double* other = w + c * rows;
            const double f = beta * Dot4(col + k, other + k, rows - k);
            for (size_t i = k; i < rows; ++i) other[i] -= f * col[i];
        }
        col[k] = alpha;
    }
}

}  // namespace

namespace {

// The triangle of Y: X V (v given, b columns), or the rows of X listed in `list` (all n when
// null), followed by a column of ones when `ones` (b = m + ones).
Eigen::MatrixXd Triangle(const double* x, int n, int m, const double* v, int b, const int* list,
                         bool ones) {
    const size_t rn = static_cast<size_t>(n), rm = static_cast<size_t>(m), rb = static_cast<size_t>(b);
    const size_t blockRows = std::max<size_t>(kBlockRows, 2 * rb);
    // The last block takes the rows left over (fewer than blockRows of them), so each block
    // has at least min(n, blockRows) >= b rows.
    const size_t blocks = std::max<size_t>(1, rn / blockRows);
    const double cost = static_cast<double>(rn) * static_cast<double>(rb) *
                        static_cast<double>(rb + (v ? rm : 0));
    // Each member works in a block's space of its own (the last block, the largest, has fewer
    // than 2 blockRows rows) and takes blocks one at a time from a shared counter, so a member
    // the system holds up delays only the block in its hands. Which member works a block
    // changes none of its arithmetic.
    const int parts = lx::CurrentTeam() == nullptr ? 1 : std::min<int>(lx::MembersFor(cost), static_cast<int>(blocks));
    const size_t laneRows = blocks == 1 ? rn : rn - (blocks - 1) * blockRows;
    lx::Buffer work;
    NeedMemory(work.Obtain(static_cast<size_t>(parts) * laneRows, rb));
    double* w = work.data();
    Eigen::MatrixXd stack(static_cast<Eigen::Index>(blocks * rb), b);
    double* s = stack.data();
    const size_t stackRows = blocks * rb;
    std::atomic<size_t> next{0};
    auto job = [&, w, s](int member, int) {
        if (member >= parts) return;
        double* block = w + static_cast<size_t>(member) * laneRows * rb;  // column-major rows x b
        for (;;) {
            const size_t k = next.fetch_add(1);
            if (k >= blocks) return;
            const size_t i0 = k * blockRows, i1 = k + 1 == blocks ? rn : i0 + blockRows;
            const size_t rows = i1 - i0;
            if (v == nullptr) {
                for (size_t i = 0; i < rows; ++i) {
                    const double* xi = x + (list ? static_cast<size_t>(list[i0 + i]) : i0 + i) * rm;
                    for (size_t c = 0; c < rm; ++c) block[c * rows + i] = xi[c];
                    if (ones) block[rm * rows + i] = 1.0;
                }
            } else {
                for (size_t i = 0; i < rows; ++i) {
                    const double* xi = x + (i0 + i) * rm;
                    for (size_t c0 = 0; c0 < rb; c0 += kGroup) {
                        const size_t cn = std::min(kGroup, rb - c0);
                        double acc[kGroup];
                        for (size_t c = 0; c < cn; ++c) acc[c] = 0.0;
                        for (size_t j = 0; j < rm; ++j) {
                            const double xv = xi[j];
                            const double* vj = v + j * rb + c0;
                            for (size_t c = 0; c < cn; ++c) acc[c] += xv * vj[c];
                        }
                        for (size_t c = 0; c < cn; ++c) block[(c0 + c) * rows + i] = acc[c];
                    }
                }
            }
            BlockQr(block, rows, rb);
            for (size_t c = 0; c < rb; ++c)
                for (size_t r = 0; r < rb; ++r)
                    s[c * stackRows + k * rb + r] = r <= c ? block[c * rows + r] : 0.0;
        }
    };
    if (parts > 1) lx::CurrentTeam()->Run(job);
    else job(0, 1);
    if (blocks == 1) return stack.triangularView<Eigen::Upper>();
    Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(stack);
    return qr.matrixQR().topRows(b).triangularView<Eigen::Upper>();
}

}  // namespace

Eigen::MatrixXd TallTriangleOfProduct(const double* x, int n, int m, const double* v, int b) {
    return Triangle(x, n, m, v, b, nullptr, false);
}

Eigen::MatrixXd TallTriangleOfRows(const double* x, int m, const int* rows, int count) {
    return Triangle(x, count, m, nullptr, m + 1, rows, true);
}

void ProductTransposed(const double* x, int n, int m, const double* p, int c, double* t) {
    TimesStrided(x, static_cast<size_t>(n), static_cast<size_t>(m), p, static_cast<size_t>(c), t, 1,
                 static_cast<size_t>(n));
}

}  // namespace solvers
}  // namespace lxa
