#include "analysis/solvers/krylov_pca.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/solvers/krylov_products.h"
#include "analysis/solvers/pca_solvers.h"

namespace lxa {
namespace solvers {
namespace {

using std::size_t;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr double kEps = std::numeric_limits<double>::epsilon();
// The rounding of the explicit relations, in units of eps s_1.
constexpr double kRoundingFloor = 4.0;
// Ritz values closer than this fraction of the largest are a tie: the data fix only their
// plane, which the Rayleigh-Ritz step resolves as an SVD does; they are not each other's gap.
constexpr double kTie = 1e-12;
constexpr int kKrylovBlock = 8;
constexpr int kKeepPerComponent = 4;
constexpr int kBlocksPerRestart = 6;
// A Gram-Schmidt pass that keeps every column's norm above this leaves the block as it was:
// the block is orthogonal to the basis to rounding (Daniel, Gragg, Kaufman and Stewart's test).
constexpr double kCleanPass = 0.5;
constexpr int kMostPasses = 4;

size_t Z(int v) { return static_cast<size_t>(v); }

// Orthonormal d-vectors as the first k columns of a d x capacity row-major array.
struct Basis {
    int d, capacity, k = 0;
    std::vector<double> q;
    Basis(int rows, int cap) : d(rows), capacity(cap), q(Z(rows) * Z(cap), 0.0) {}

    // Appends the c columns of w (d x c row-major).
    void Append(const double* w, int c) {
        for (int i = 0; i < d; ++i)
            std::copy(w + Z(i) * Z(c), w + Z(i + 1) * Z(c), q.data() + Z(i) * Z(capacity) + Z(k));
        k += c;
    }
    // out (d x c row-major) := Q s, s k x c row-major.
    void Combine(const double* s, int c, double* out) const {
        BlockTimes(q.data(), Z(d), Z(k), Z(capacity), s, Z(c), out);
    }
    // The basis becomes Q s (s k x r row-major, orthonormal columns): a restart.
    void Rotate(const double* s, int r, std::vector<double>& scratch) {
        scratch.resize(Z(d) * Z(r));
        Combine(s, r, scratch.data());
        for (int i = 0; i < d; ++i)
            std::copy(scratch.data() + Z(i) * Z(r), scratch.data() + Z(i + 1) * Z(r), q.data() + Z(i) * Z(capacity));
        k = r;
    }
};

struct Scratch {
    std::vector<double> projected, back;
};

// w (d x c row-major, d = the basis's) := an orthonormal block orthogonal to the basis, of
// `width` <= c columns (the leading ones of a pivoted QR: fewer only where the basis leaves
// fewer dimensions, so the dropped ones are rounding). On return w_in = Q h + w_out t, h k x c,
// t width x c. Block classical Gram-Schmidt, each projection followed by a pivoted Householder
// QR of the block, until a pass after the first leaves the block as it was; false when
// kMostPasses do not (the caller gives up).
bool Orthonormalise(const Basis& basis, std::vector<double>& w, int c, int width, MatrixXd& h,
                    MatrixXd& t, Scratch& s) {
    const int d = basis.d, k = basis.k;
    h = MatrixXd::Zero(k, c);
    t = MatrixXd::Identity(c, c);
    int cols = c;
    for (int pass = 0; pass < kMostPasses; ++pass) {
        if (k > 0) {
            s.projected.resize(Z(k) * Z(cols));
            s.back.resize(Z(d) * Z(cols));
            BlockTransposedTimes(basis.q.data(), Z(d), Z(k), Z(basis.capacity), w.data(), Z(cols),
                                 s.projected.data());
            basis.Combine(s.projected.data(), cols, s.back.data());
            for (size_t e = 0; e < Z(d) * Z(cols); ++e) w[e] -= s.back[e];
            h += Eigen::Map<const RowMatrix>(s.projected.data(), k, cols) * t;
        }
        const MatrixXd block = Eigen::Map<const RowMatrix>(w.data(), d, cols);
        const Eigen::ColPivHouseholderQR<MatrixXd> qr(block);
        const int kept = pass == 0 ? std::min(cols, width) : cols;
        const MatrixXd q = qr.householderQ() * MatrixXd::Identity(d, kept);
        const MatrixXd r = qr.matrixR().topLeftCorner(cols, cols).triangularView<Eigen::Upper>();
        const MatrixXd rp = r * qr.colsPermutation().transpose();  // block = Q rp
        t = rp.topRows(kept) * t;
        double least = std::numeric_limits<double>::infinity();
        for (int i = 0; i < kept; ++i) least = std::min(least, std::fabs(r(i, i)));
        w.resize(Z(d) * Z(kept));
        Eigen::Map<RowMatrix>(w.data(), d, kept) = q;
        cols = kept;
        // A Householder QR alone is orthonormal to rounding: with no basis one pass serves.
        if (k == 0 || (pass > 0 && least >= kCleanPass)) return true;
    }
    return false;
}

// The table in its tall orientation: A = X (big = n, small = m) or Xᵀ (big = m, small = n).
// Blocks are row-major, as the kernels take them.
struct Oriented {
    const double* x;
    int n, m;
    bool wide;
    int big() const { return wide ? m : n; }
    int small() const { return wide ? n : m; }

    // out (big x c) := A v, v small x c.
    void Times(const double* v, int c, double* out) const {
        if (wide)
            BlockTransposedTimes(x, Z(n), Z(m), Z(m), v, Z(c), out);
        else
            BlockTimes(x, Z(n), Z(m), Z(m), v, Z(c), out);
    }
    // out (small x c) := Aᵀ u, u big x c.
    void TimesTransposed(const double* u, int c, double* out) const {
        if (wide)
            BlockTimes(x, Z(n), Z(m), Z(m), u, Z(c), out);
        else
            BlockTransposedTimes(x, Z(n), Z(m), Z(m), u, Z(c), out);
    }
};

// The start block: SplitMix64 from the fixed seed, uniform in [-1, 1), row after row.
void StartBlock(int rows, int c, double* out) {
    std::uint64_t state = kKrylovSeed;
    for (size_t e = 0; e < Z(rows) * Z(c); ++e) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        out[e] = static_cast<double>(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
}

// The Rayleigh-Ritz step over K basis vectors: the SVD of C (K x K) and, for the first `count`
// Ritz triples, the residual |Aᵀ u - theta v| = |T w_last|, T (rows x cLast) the coefficients of
// the part of Aᵀ U_j outside V on its orthonormal block, w_last the last cLast entries of the
// left Ritz vector's coefficients; zero when V spans the small side (T has no rows).
struct Ritz {
    VectorXd theta, residual;
    MatrixXd left, right;
};

Ritz RayleighRitz(const MatrixXd& c, const MatrixXd& rest, int cLast, int count) {
    Eigen::BDCSVD<MatrixXd> svd(c, Eigen::ComputeThinU | Eigen::ComputeThinV);
    Ritz out;
    out.theta = svd.singularValues();
    out.left = svd.matrixU();
    out.right = svd.matrixV();
    const Eigen::Index K = c.rows();
    out.residual = VectorXd::Zero(count);
    for (int a = 0; a < count; ++a) {
        double ss = 0.0;
        for (Eigen::Index i = 0; i < rest.rows(); ++i) {
            double v = 0.0;
            for (int q = 0; q < cLast; ++q) v += rest(i, q) * out.left(K - cLast + q, a);
            ss += v * v;
        }
        out.residual[a] = std::sqrt(ss);
    }
    return out;
}

// The count of leading Ritz values above the rank threshold s_1 max(n, m) eps.
int RankOf(const VectorXd& theta, int count, int n, int m) {
    if (count == 0 || !(theta[0] > 0.0)) return 0;
    const double floor = theta[0] * static_cast<double>(std::max(n, m)) * kEps;
    int r = 0;
    while (r < count && theta[r] > floor) ++r;
    return r;
}

// The bound of a component below the rank, the larger of two ratios: its residual over its
// room, the distance to the other Ritz values of the window (the A reported and the next), less
// their own residuals; and its residual plus the rounding of the relations A V = U C, Aᵀ U = V Cᵀ + V' T over its
// own size (scores t = X p carry about eps s_1 / s_a of it). The rounding is not added against
// the neighbours: it is a dense SVD's backward error, which the Rayleigh-Ritz step shares, and
// adding it would refuse close neighbours (1e-5 s_1 apart on 1200 x 1200 random-like tables)
// that it resolves to 1e-11 of numpy.linalg.svd. The largest bound over the reported components
// (infinite where one has no room yet): the bidiagonalisation has converged when it is at most
// kGramBound.
double WorstBound(const Ritz& z, int A, int rank, int window) {
    const double top = z.theta[0];
    const double floor = kRoundingFloor * kEps * top;
    double worst = 0.0;
    for (int a = 0; a < std::min(A, rank); ++a) {
        double room = z.theta[a];
        for (int b = 0; b < window; ++b) {
            if (b == a) continue;
            const double apart = std::fabs(z.theta[a] - z.theta[b]);
            if (apart <= kTie * top) continue;
            room = std::min(room, apart - z.residual[b]);
        }
        const double own = std::max(z.residual[a] / room, (z.residual[a] + floor) / z.theta[a]);
        if (!(room > 0.0) || !(own <= std::numeric_limits<double>::max())) return std::numeric_limits<double>::infinity();
        worst = std::max(worst, own);
    }
    return worst;
}

// When to run the stop test next. The Rayleigh-Ritz step costs about as much as a pass pair
// (an SVD of up to capacity x capacity on one thread), and the bound falls geometrically once
// the Ritz values have room: from the last two tests' bounds the steps still needed are
// estimated and the next test comes after half of them (at most kMostSkipped), so the test
// runs about log2 of the remaining steps times rather than after every block. Where the bound
// has not fallen (or has no room yet) the test runs every other step. A restart's
// Rayleigh-Ritz step is a test too.
constexpr int kMostSkipped = 6;
struct StopSchedule {
    int due = 0;  // the step of the next test
    int lastStep = -1;
    double lastBound = std::numeric_limits<double>::infinity();

    void After(int step, double bound) {
        int skip = 2;
        if (bound < lastBound && lastStep >= 0 && lastBound <= std::numeric_limits<double>::max()) {
            const double perStep = std::log(lastBound / bound) / static_cast<double>(step - lastStep);
            const double toGo = std::log(bound / kGramBound) / perStep;
            skip = static_cast<int>(std::min(static_cast<double>(kMostSkipped), std::max(1.0, std::floor(toGo / 2.0))));
        }
        if (bound <= std::numeric_limits<double>::max()) {
            lastStep = step;
            lastBound = bound;
        }
        due = step + skip;
    }
};

// Columns [0, count) of an Eigen matrix as a row-major array (rows x count).
std::vector<double> RowMajorColumns(const MatrixXd& s, int count) {
    std::vector<double> out(Z(static_cast<int>(s.rows())) * Z(count));
    Eigen::Map<RowMatrix>(out.data(), s.rows(), count) = s.leftCols(count);
    return out;
}

}  // namespace

KrylovShape KrylovShapeFor(int small, int A) {
    KrylovShape s;
    s.block = std::min(small, kKrylovBlock);
    s.keep = std::min(small, std::max(kKeepPerComponent * A, A + s.block));
    s.capacity = std::min(small, s.keep + kBlocksPerRestart * s.block);
    // Twice the smaller side: beyond it a dense SVD costs less than the passes still to come.
    s.budget = std::max<long>(4L * s.capacity, 2L * small);
    return s;
}

bool KrylovPca(const double* x, int n, int m, int A, double* t, double* p, int* rankOut,
               const Progress& progress) {
    const Oriented ax{x, n, m, n < m};
    const int big = ax.big(), small = ax.small();
    const KrylovShape shape = KrylovShapeFor(small, A);
    Basis us(big, shape.capacity), vs(small, shape.capacity);
    MatrixXd c = MatrixXd::Zero(shape.capacity, shape.capacity);  // Uᵀ A V
    std::vector<double> block(Z(small) * Z(shape.block)), wide(Z(big) * Z(shape.block)), scratch;
    Scratch s;
    MatrixXd h, tu, rest;
    StartBlock(small, shape.block, block.data());
    Orthonormalise(vs, block, shape.block, shape.block, h, rest, s);
    int cv = shape.block;  // columns of the next V block (in `block`)
    int K = 0;             // basis vectors on each side in C
    long made = 0;
    Ritz z;
    bool done = false;
    StopSchedule schedule;
    int step = 0;
    for (;;) {
        // U_j from A V_j: its coefficients on the earlier U are column block j of C.
        vs.Append(block.data(), cv);
        wide.resize(Z(big) * Z(cv));
        ax.Times(block.data(), cv, wide.data());
        if (!Orthonormalise(us, wide, cv, cv, h, tu, s)) return false;
        c.block(0, K, K, cv) = h;
        c.block(K, K, cv, cv) = tu;
        us.Append(wide.data(), cv);
        K += cv;
        made += cv;
        // Aᵀ U_j against V: what lies outside it is the Ritz triples' residual and V_{j+1}.
        block.resize(Z(small) * Z(cv));
        ax.TimesTransposed(wide.data(), cv, block.data());
        const int room = small - K;
        int next = 0;
        rest.resize(0, cv);
        if (room > 0) {
            if (!Orthonormalise(vs, block, cv, std::min(cv, room), h, rest, s)) return false;
            next = static_cast<int>(rest.rows());
        }
        const bool last = next == 0 || made >= shape.budget;
        const bool restart = !last && K + next > shape.capacity;
        const bool testable = K > A || K == small;
        if (restart || last || (testable && step >= schedule.due)) {
            const int window = std::min(A + 1, K);
            z = RayleighRitz(c.topLeftCorner(K, K), rest, cv, window);
            if (testable) {
                const int rank = RankOf(z.theta, std::min(A, K), n, m);
                const double bound = WorstBound(z, A, rank, window);
                if (bound <= kGramBound) {
                    done = true;
                    break;
                }
                schedule.After(step, bound);
            }
        }
        ++step;
        if (last) break;
        progress.Report(static_cast<double>(made) / static_cast<double>(shape.budget));
        if (restart) {
            // Thick restart: the leading Ritz vectors span the new bases, A V R = U L diag(theta);
            // the latest block stays orthogonal to them (it is to all of V).
            const int keep = std::min(shape.keep, K);
            const std::vector<double> right = RowMajorColumns(z.right, keep), left = RowMajorColumns(z.left, keep);
            vs.Rotate(right.data(), keep, scratch);
            us.Rotate(left.data(), keep, scratch);
            c.setZero();
            for (int a = 0; a < keep; ++a) c(a, a) = z.theta[a];
            K = keep;
        }
        cv = next;
    }
    if (!done) return false;
    const int rank = RankOf(z.theta, std::min(A, K), n, m);
    *rankOut = rank;
    const int r1 = std::max(rank, 1);
    // Loadings (m side) from their basis, scores t = X p in one pass.
    std::vector<double> coef(Z(K) * Z(r1), 0.0), pr(Z(m) * Z(r1), 0.0), tr(Z(n) * Z(r1), 0.0);
    for (int i = 0; i < K; ++i)
        for (int a = 0; a < rank; ++a) coef[Z(i) * Z(r1) + Z(a)] = ax.wide ? z.left(i, a) : z.right(i, a);
    if (rank > 0) (ax.wide ? us : vs).Combine(coef.data(), r1, pr.data());
    for (int a = 0; a < rank; ++a) {
        double ss = 0.0;
        for (int j = 0; j < m; ++j) ss += pr[Z(j) * Z(r1) + Z(a)] * pr[Z(j) * Z(r1) + Z(a)];
        const double norm = std::sqrt(ss);
        for (int j = 0; j < m; ++j) pr[Z(j) * Z(r1) + Z(a)] /= norm;
    }
    if (rank > 0) BlockTimes(x, Z(n), Z(m), Z(m), pr.data(), Z(r1), tr.data());
    for (int a = 0; a < A; ++a) {
        double* pa = p + Z(a) * Z(m);
        double* ta = t + Z(a) * Z(n);
        for (int j = 0; j < m; ++j) pa[j] = a < rank ? pr[Z(j) * Z(r1) + Z(a)] : 0.0;
        for (int i = 0; i < n; ++i) ta[i] = a < rank ? tr[Z(i) * Z(r1) + Z(a)] : 0.0;
    }
    return true;
}

}  // namespace solvers
}  // namespace lxa
