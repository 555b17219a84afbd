#include "analysis/calibration_residuals.h"

#include <algorithm>
#include <limits>

#include "analysis/job_sums.h"
#include "numeric/thread_team.h"

namespace lxa {
namespace {

using std::size_t;

// Cells per block of rows when the sums are blocked: small enough for a block's rows to stay
// in cache while the components pass over them, large enough that the blocks' sums are few.
constexpr size_t kBlockCells = 16384;
// Components whose running sums are kept side by side (locals of a member, which may not
// allocate); more components go through the row in groups, the residual row carrying the
// values from one group to the next.
constexpr int kGroup = 16;

}  // namespace

CalibrationResiduals ResidualsOfCalibration(const Matrix& xs, const Matrix& p, const Matrix& t,
                                            int A, const std::vector<double>& variance,
                                            bool blocked) {
    const int n = xs.rows, m = xs.cols;
    const size_t rn = static_cast<size_t>(n), rm = static_cast<size_t>(m);
    const size_t rowsPer = blocked ? std::max<size_t>(1, kBlockCells / std::max<size_t>(rm, 1)) : std::max<size_t>(rn, 1);
    const size_t blocks = (rn + rowsPer - 1) / rowsPer;
    const size_t ra = static_cast<size_t>(A);
    CalibrationResiduals out;
    out.residual = Matrix(n, m);
    out.statistics = Matrix(n, 3, std::numeric_limits<double>::quiet_NaN());
    // Per block: the total, then the sum after each component.
    const JobSums partial(blocks, ra + 1);
    const JobSums* const part = &partial;
    double* res = out.residual.v.data();
    double* stats = out.statistics.v.data();
    const double* x = xs.v.data();
    const double* pv = p.v.data();
    const double* tv = t.v.data();
    const double* var = variance.data();
    const double work = static_cast<double>(rn) * static_cast<double>(rm) * static_cast<double>(A + 1);
    lx::ForChunks(blocks, 1, work, [=](size_t first, size_t last) {
        for (size_t b = first; b < last; ++b) {
            double* sums = (*part)[b];
            double total = 0.0;
            double acc[kGroup];
            const size_t i0 = b * rowsPer, i1 = std::min(rn, i0 + rowsPer);
            for (size_t i = i0; i < i1; ++i) {
                const double* xi = x + i * rm;
                double* ri = res + i * rm;
                for (size_t j = 0; j < rm; ++j) {
                    ri[j] = xi[j];
                    total += xi[j] * xi[j];
                }
                for (size_t a0 = 0; a0 < ra; a0 += kGroup) {
                    const size_t an = std::min<size_t>(kGroup, ra - a0);
                    double ti[kGroup];
                    for (size_t g = 0; g < an; ++g) {
                        ti[g] = tv[(a0 + g) * rn + i];
                        acc[g] = sums[1 + a0 + g];
                    }
                    // j outside, the group's components inside: the group's sums are
                    // independent chains side by side.
                    for (size_t j = 0; j < rm; ++j) {
                        double v = ri[j];
                        for (size_t g = 0; g < an; ++g) {
                            v -= ti[g] * pv[(a0 + g) * rm + j];
                            acc[g] += v * v;
                        }
                        ri[j] = v;
                    }
                    for (size_t g = 0; g < an; ++g) sums[1 + a0 + g] = acc[g];
                }
                double q = 0.0, t2 = 0.0;
                for (size_t j = 0; j < rm; ++j)
                    if (ri[j] == ri[j]) q += ri[j] * ri[j];  // not-a-number adds nothing
                for (size_t a = 0; a < ra; ++a)
                    if (var[a] > 0.0) t2 += tv[a * rn + i] * tv[a * rn + i] / var[a];
                stats[i * 3] = t2;
                stats[i * 3 + 1] = q;
            }
            sums[0] = total;
        }
    });
    out.ss.assign(ra, 0.0);
    for (size_t b = 0; b < blocks; ++b) {
        out.total += partial[b][0];
        for (size_t a = 0; a < ra; ++a) out.ss[a] += partial[b][1 + a];
    }
    return out;
}

}  // namespace lxa
