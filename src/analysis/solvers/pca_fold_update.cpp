#include "analysis/solvers/pca_fold_update.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "analysis/failure.h"
#include "analysis/solvers/cross_product.h"
#include "analysis/solvers/leading_eigen.h"
#include "analysis/solvers/pca_solvers.h"
#include "analysis/solvers/row_products.h"
#include "analysis/solvers/tall_triangle.h"
#include "memory/buffer.h"
#include "numeric/scaling.h"
#include "numeric/thread_team.h"

namespace lxa {
namespace solvers {
namespace {

using std::size_t;

// The held-out rows' cross-products of every fold are kept (folds m^2 doubles) up to this many
// bytes; beyond, the whole table's is kept and each fold's held-out one formed again.
constexpr size_t kHeldProductsBytes = size_t{256} << 20;
// The eigen-decompositions of a batch of folds are held at once (about 64 m^2 bytes each, the
// solver's rotations the most) up
// to this many bytes, and at most this many folds (enough for a team's members; the progress
// callback is asked between the folds' preparations).
constexpr size_t kEigenBatchBytes = size_t{256} << 20;
constexpr size_t kEigenBatchFolds = 32;

// What every fold's update starts from. x: the rows as read (copied into own, or the caller's
// row-major rows); z = x - mean (the whole table's
// column means); held[f]: fold f's rows, ascending; heldSums: folds x m, the column sums of z
// over each fold's rows, sums their sum in fold order; s = zᵀz of the whole table. heldProducts[f]: z_fᵀ z_f over fold f's
// rows (m x m) when kept (s is then their sum in fold order); otherwise formed per fold. triangles[f]: when gram's block spans every column,
// the triangle of [z_f, 1] over fold f's rows ((m + 1) x (m + 1); empty for an empty fold),
// from which every training set's is one small QR.
struct WholeTable {
    int n = 0, m = 0, folds = 0;
    const int* foldOf = nullptr;
    const double* x = nullptr;
    std::vector<double> own, mean, z, heldSums, sums, s;
    std::vector<std::vector<int>> held;
    std::vector<std::vector<double>> heldProducts;
    std::vector<Eigen::MatrixXd> triangles;
};

// Column blocks of a statistic formed side by side: each column's sums are its own running
// totals over the rows in ascending order, so the cut does not change a bit.
constexpr size_t kStatColumns = 32;

// The column means of x (n x m), each one running sum over the rows in ascending order.
void ColumnMeans(const double* x, size_t n, size_t m, double* mean) {
    const size_t blocks = (m + kStatColumns - 1) / kStatColumns;
    const double work = static_cast<double>(n) * static_cast<double>(m);
    lx::ForChunks(blocks, 1, work, [=](size_t b0, size_t b1) {
        for (size_t b = b0; b < b1; ++b) {
            const size_t first = b * kStatColumns, last = std::min(m, first + kStatColumns);
            for (size_t j = first; j < last; ++j) mean[j] = 0.0;
            for (size_t i = 0; i < n; ++i)
                for (size_t j = first; j < last; ++j) mean[j] += x[i * m + j];
            for (size_t j = first; j < last; ++j) mean[j] /= static_cast<double>(n);
        }
    });
}

// Mean and deviation of column j over the training rows (foldOf[i] != fold, count of them)
// when its plain sums overflowed: as the engine's statistics do, the values divided by a power
// of two near the largest magnitude, summed in the same order and multiplied back.
void RescaledTrainingStatistics(const double* x, size_t n, size_t m, const int* foldOf, int fold,
                                size_t count, size_t j, double* mean, double* sd) {
    double largest = 0.0;
    for (size_t i = 0; i < n; ++i)
        if (foldOf[i] != fold) largest = std::fmax(largest, std::fabs(x[i * m + j]));
    if (!std::isfinite(largest) || !(largest > 0.0)) return;
    const int exponent = std::ilogb(largest);
    double sum = 0.0, squares = 0.0;
    for (size_t i = 0; i < n; ++i)
        if (foldOf[i] != fold) sum += std::ldexp(x[i * m + j], -exponent);
    const double centre = sum / static_cast<double>(count);
    for (size_t i = 0; i < n; ++i)
        if (foldOf[i] != fold) {
            const double d = std::ldexp(x[i * m + j], -exponent) - centre;
            squares += d * d;
        }
    *mean = std::ldexp(centre, exponent);
    *sd = std::ldexp(std::sqrt(squares / (static_cast<double>(count) - 1.0)), exponent);
}

// The training rows' column means and deviations, read from the whole table: the same values
// the engine's Autoscale gives for the training rows copied out (the same sums in the same
// order, two or more equal values a deviation of exactly 0), column blocks side by side.
void TrainingStatistics(const WholeTable& w, int fold, int nTrain, double* mean, double* sd) {
    const size_t n = static_cast<size_t>(w.n), m = static_cast<size_t>(w.m), count = static_cast<size_t>(nTrain);
    const double* x = w.x;
    const int* foldOf = w.foldOf;
    const size_t blocks = (m + kStatColumns - 1) / kStatColumns;
    const double work = static_cast<double>(n) * static_cast<double>(m);
    lx::ForChunks(blocks, 1, work, [=](size_t b0, size_t b1) {
        double sums[kStatColumns], squares[kStatColumns], centre[kStatColumns], top[kStatColumns];
        bool equal[kStatColumns];
        for (size_t b = b0; b < b1; ++b) {
            const size_t first = b * kStatColumns, width = std::min(m - first, kStatColumns);
            size_t firstRow = 0;
            while (firstRow < n && foldOf[firstRow] == fold) ++firstRow;
            for (size_t k = 0; k < width; ++k) {
                sums[k] = squares[k] = 0.0;
                top[k] = firstRow < n ? x[firstRow * m + first + k] : 0.0;
                equal[k] = count >= 2;
            }
            for (size_t i = 0; i < n; ++i) {
                if (foldOf[i] == fold) continue;
                const double* row = x + i * m + first;
                for (size_t k = 0; k < width; ++k) sums[k] += row[k];
                for (size_t k = 0; k < width; ++k)
                    if (!(row[k] == top[k])) equal[k] = false;
            }
            for (size_t k = 0; k < width; ++k) centre[k] = sums[k] / static_cast<double>(count);
            for (size_t i = 0; i < n; ++i) {
                if (foldOf[i] == fold) continue;
                const double* row = x + i * m + first;
                for (size_t k = 0; k < width; ++k) {
                    const double d = row[k] - centre[k];
                    squares[k] += d * d;
                }
            }
            for (size_t k = 0; k < width; ++k) {
                mean[first + k] = equal[k] ? top[k] : centre[k];
                sd[first + k] = equal[k] ? 0.0 : std::sqrt(squares[k] / (static_cast<double>(count) - 1.0));
                if (!equal[k] && !(std::isfinite(sums[k]) && std::isfinite(squares[k])))
                    RescaledTrainingStatistics(x, n, m, foldOf, fold, count, first + k, &mean[first + k],
                                               &sd[first + k]);
            }
        }
    });
}

void Prepare(const lx::RowSource& x, const double* rowMajorX, const int* foldOf, int folds,
             bool triangles, WholeTable& w, const Progress& progress) {
    const int n = x.rows(), m = x.cols();
    const size_t rn = static_cast<size_t>(n), rm = static_cast<size_t>(m);
    w.n = n;
    w.m = m;
    w.folds = folds;
    w.foldOf = foldOf;
    if (rowMajorX != nullptr) {
        w.x = rowMajorX;
    } else {
        w.own.resize(rn * rm);
        x.ReadAll(w.own.data());
        w.x = w.own.data();
    }
    w.mean.assign(rm, 0.0);
    ColumnMeans(w.x, rn, rm, w.mean.data());
    w.z.resize(rn * rm);
    {
        const double* from = w.x;
        const double* mean = w.mean.data();
        double* to = w.z.data();
        const double work = static_cast<double>(rn) * static_cast<double>(rm);
        lx::ForChunks(rn, 256, work, [=](size_t i0, size_t i1) {
            for (size_t i = i0; i < i1; ++i)
                for (size_t j = 0; j < rm; ++j) to[i * rm + j] = from[i * rm + j] - mean[j];
        });
    }
    w.held.assign(static_cast<size_t>(folds), std::vector<int>());
    for (int i = 0; i < n; ++i) w.held[static_cast<size_t>(foldOf[i])].push_back(i);
    w.heldSums.assign(static_cast<size_t>(folds) * rm, 0.0);
    for (int f = 0; f < folds; ++f) {
        double* sum = w.heldSums.data() + static_cast<size_t>(f) * rm;
        for (int i : w.held[static_cast<size_t>(f)])
            for (size_t j = 0; j < rm; ++j) sum[j] += w.z[static_cast<size_t>(i) * rm + j];
    }
    w.sums.assign(rm, 0.0);
    for (int f = 0; f < folds; ++f)
        for (size_t j = 0; j < rm; ++j) w.sums[j] += w.heldSums[static_cast<size_t>(f) * rm + j];
    if (triangles) {
        w.triangles.assign(static_cast<size_t>(folds), Eigen::MatrixXd());
        for (int f = 0; f < folds; ++f) {
            const std::vector<int>& rows = w.held[static_cast<size_t>(f)];
            if (!rows.empty())
                w.triangles[static_cast<size_t>(f)] =
                    TallTriangleOfRows(w.z.data(), m, rows.data(), static_cast<int>(rows.size()));
            progress.Report(static_cast<double>(f + 1) / folds);
        }
        return;
    }
    // Every fold's held-out cross-product, in one pass over the table in all, and the whole
    // table's as their sum in fold order; or the whole table's alone.
    if (static_cast<double>(folds) * static_cast<double>(rm * rm) * sizeof(double) <=
        static_cast<double>(kHeldProductsBytes)) {
        w.heldProducts.assign(static_cast<size_t>(folds), std::vector<double>());
        w.s.assign(rm * rm, 0.0);
        for (int f = 0; f < folds; ++f) {
            const std::vector<int>& rows = w.held[static_cast<size_t>(f)];
            if (rows.empty()) continue;
            std::vector<double>& h = w.heldProducts[static_cast<size_t>(f)];
            h.resize(rm * rm);
            CrossProduct(w.z.data(), n, m, rows.data(), static_cast<int>(rows.size()), h.data());
            for (size_t k = 0; k < rm * rm; ++k) w.s[k] += h[k];
            progress.Report(static_cast<double>(f + 1) / folds);
        }
    } else {
        w.s.resize(rm * rm);
        CrossProduct(w.z.data(), n, m, nullptr, n, w.s.data(), &progress);
    }
}

// A fold's statistics and the correction of its centring: e = c - mean with c its training
// mean (or 0 without centring).
struct FoldStatistics {
    std::vector<double> mean, sd, e;
};

void StatisticsOf(const WholeTable& w, const lx::ModelOptions& o, int fold, int nTrain, FoldStatistics& st) {
    const size_t rm = static_cast<size_t>(w.m);
    st.mean.resize(rm);
    st.sd.resize(rm);
    st.e.resize(rm);
    TrainingStatistics(w, fold, nTrain, st.mean.data(), st.sd.data());
    for (size_t j = 0; j < rm; ++j) st.e[j] = (o.centerX ? st.mean[j] : 0.0) - w.mean[j];
}

// The fold's cross-product of its scaled training rows: the training rows' sum of
// (x - c)(x - c)ᵀ is, in z, C - e tᵀ - t eᵀ + nTrain e eᵀ, with C the training rows' zᵀz (the
// whole table's minus this fold's held-out one) and t the training rows' sum of z (the whole
// table's minus this fold's); then divided by the training deviations.
void FoldCrossProduct(const WholeTable& w, const lx::ModelOptions& o, int fold, int nTrain,
                      const FoldStatistics& st, std::vector<double>& g) {
    const size_t rm = static_cast<size_t>(w.m);
    g.assign(rm * rm, 0.0);
    if (!w.heldProducts.empty()) {
        const std::vector<double>& h = w.heldProducts[static_cast<size_t>(fold)];
        for (size_t k = 0; k < rm * rm; ++k) g[k] = w.s[k] - h[k];
    } else {
        const std::vector<int>& rows = w.held[static_cast<size_t>(fold)];
        CrossProduct(w.z.data(), w.n, w.m, rows.data(), static_cast<int>(rows.size()), g.data());
        for (size_t k = 0; k < rm * rm; ++k) g[k] = w.s[k] - g[k];
    }
    std::vector<double> t(rm);
    const double* heldSum = w.heldSums.data() + static_cast<size_t>(fold) * rm;
    for (size_t j = 0; j < rm; ++j) t[j] = w.sums[j] - heldSum[j];
    const double* e = st.e.data();
    const double* sd = st.sd.data();
    for (size_t j = 0; j < rm; ++j)
        for (size_t k = 0; k < rm; ++k) {
            double v = g[j * rm + k] - e[j] * t[k] - t[j] * e[k] + static_cast<double>(nTrain) * e[j] * e[k];
            if (o.scaleX) {
                if (sd[j] != 0.0) v /= sd[j];
                if (sd[k] != 0.0) v /= sd[k];
            }
            g[j * rm + k] = v;
        }
}

// The eigen-decompositions of the cross-products of folds [first, first + count), side by side
// on the team's threads: each the leading-eigenpairs solver on one thread (the same bits
// wherever it runs), with the memory it uses obtained here; a fold whose solver did not finish
// gets Eigen's full solver afterwards, on the calling thread.
void FoldEigens(const WholeTable& w, const lx::ModelOptions& o, int first, int count,
                const std::vector<FoldStatistics>& stats, std::vector<GramEigen>& out) {
    const int m = w.m;
    std::vector<std::vector<double>> g(static_cast<size_t>(count));
    std::vector<std::unique_ptr<LeadingEigen>> solvers(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) {
        const int fold = first + c;
        const int nHeld = static_cast<int>(w.held[static_cast<size_t>(fold)].size());
        if (nHeld == 0) continue;
        FoldCrossProduct(w, o, fold, w.n - nHeld, stats[static_cast<size_t>(c)], g[static_cast<size_t>(c)]);
        const int b = GramBlock(w.n - nHeld, m, o.components);
        if (b < m) solvers[static_cast<size_t>(c)].reset(new LeadingEigen(m, b));
    }
    std::vector<char> done(static_cast<size_t>(count), 0);
    std::unique_ptr<LeadingEigen>* solver = solvers.data();
    char* finished = done.data();
    const std::vector<double>* gs = g.data();
    const double work = static_cast<double>(m) * static_cast<double>(m) * static_cast<double>(m);
    lx::ForChunks(static_cast<size_t>(count), 1, work * count, [=](size_t c0, size_t c1) {
        for (size_t c = c0; c < c1; ++c)
            if (solver[c] && solver[c]->Compute(gs[c].data())) finished[c] = 1;
    });
    out.assign(static_cast<size_t>(count), GramEigen());
    for (size_t c = 0; c < static_cast<size_t>(count); ++c) {
        if (g[c].empty()) continue;
        if (done[c])
            GramEigenOf(*solvers[c], out[c]);
        else
            GramEigenFor(g[c].data(), m, m, out[c]);
        solvers[c].reset();
    }
}

// gram's Rayleigh-Ritz step for a fold from its eigen-decomposition, without the training
// rows copied out: their scaled rows times the block V_b are (z - 1 eᵀ) D⁻¹ V_b = z W - 1 eᵀW
// with W = D⁻¹ V_b, formed from the whole table's z; the triangle of that product and the SVD
// of the triangle give the loadings. False when gram's rules ask for svd.
bool FoldLoadings(const WholeTable& w, const lx::ModelOptions& o, int fold, int nTrain,
                  const FoldStatistics& st, const GramEigen& e, double* p) {
    const int m = w.m, A = o.components;
    const int b = GramCheckedBlock(e, nTrain, m, A);
    if (b == 0) return false;
    const size_t rm = static_cast<size_t>(m), rb = static_cast<size_t>(b), rn = static_cast<size_t>(w.n);
    std::vector<double> wv(rm * rb), c(rb, 0.0);
    for (size_t j = 0; j < rm; ++j) {
        const double d = o.scaleX && st.sd[j] != 0.0 ? st.sd[j] : 1.0;
        for (size_t k = 0; k < rb; ++k) wv[j * rb + k] = e.vectors(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k)) / d;
    }
    for (size_t j = 0; j < rm; ++j)
        for (size_t k = 0; k < rb; ++k) c[k] += st.e[j] * wv[j * rb + k];
    lx::Buffer all, train;
    NeedMemory(all.Obtain(rn, rb) && train.Obtain(static_cast<size_t>(nTrain), rb));
    TimesRowMajor(w.z.data(), rn, rm, wv.data(), rb, all.data());
    size_t at = 0;
    for (size_t i = 0; i < rn; ++i) {
        if (w.foldOf[i] == fold) continue;
        const double* from = all.data() + i * rb;
        double* to = train.data() + at * rb;
        for (size_t k = 0; k < rb; ++k) to[k] = from[k] - c[k];
        ++at;
    }
    const Eigen::MatrixXd r = TallTriangleOfProduct(train.data(), nTrain, b, nullptr, b);
    GramLoadingsFromTriangle(e, r, m, A, p);
    return true;
}

// The fold's components from the other folds' triangles: stacked in fold order, one QR gives
// T = [R c; 0 rho] with [z_T, 1] = Q T over the training rows, so the rows centred on c_T
// (z_T - 1 eᵀ, e = c_T - the whole mean) are Q T [I; -eᵀ], and scaled, Q T [I; -eᵀ] D⁻¹:
// the SVD of that small matrix is the training rows' own. False when gram's rank rule asks
// for svd.
bool FoldFromTriangles(const WholeTable& w, int fold, int nTrain, const FoldStatistics& st,
                       bool scale, int A, double* p) {
    const int m = w.m;
    const Eigen::Index b = m + 1;
    Eigen::Index count = 0;
    for (size_t f = 0; f < w.triangles.size(); ++f)
        if (static_cast<int>(f) != fold && w.triangles[f].size() > 0) ++count;
    Eigen::MatrixXd stack(count * b, b);
    Eigen::Index at = 0;
    for (size_t f = 0; f < w.triangles.size(); ++f)
        if (static_cast<int>(f) != fold && w.triangles[f].size() > 0) {
            stack.middleRows(at * b, b) = w.triangles[f];
            ++at;
        }
    Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(stack);
    const Eigen::MatrixXd t = qr.matrixQR().topRows(b).triangularView<Eigen::Upper>();
    Eigen::MatrixXd r(b, m);
    for (Eigen::Index i = 0; i < b; ++i)
        for (int j = 0; j < m; ++j) {
            double v = t(i, j) - t(i, m) * st.e[static_cast<size_t>(j)];
            if (scale && st.sd[static_cast<size_t>(j)] != 0.0) v /= st.sd[static_cast<size_t>(j)];
            r(i, j) = v;
        }
    return GramFromTriangle(r, nTrain, m, A, p);
}

// The rows of fold `fold` to held (raw), the others to train, each in ascending order.
void SplitRows(const WholeTable& w, int fold, double* train, double* held) {
    const size_t rm = static_cast<size_t>(w.m);
    size_t h = 0, t = 0;
    for (size_t i = 0; i < static_cast<size_t>(w.n); ++i) {
        const double* from = w.x + i * rm;
        double* to = w.foldOf[i] == fold ? held + rm * h++ : train + rm * t++;
        std::copy(from, from + rm, to);
    }
}

// The fold model: its statistics, then its loadings from the update, or svd's refit of its
// training rows when gram's rules ask for it.
void FitFold(const WholeTable& w, const lx::ModelOptions& o, int fold, int nTrain,
             const FoldStatistics& st, const GramEigen* eigen, lx::FittedModel& fit) {
    const size_t rm = static_cast<size_t>(w.m), a = static_cast<size_t>(o.components);
    fit.options = o;
    fit.nObjects = nTrain;
    fit.nXVars = w.m;
    fit.nYVars = 0;
    // The fold's training scores are not formed (its held-out rows are projected; the folds
    // read nothing else of them) unless svd refits it.
    NeedMemory(lx::AllocateStatistics(fit.xMean, fit.xStd, w.m) && fit.pLoadings.Obtain(a, rm));
    std::copy(st.mean.begin(), st.mean.end(), fit.xMean.data());
    std::copy(st.sd.begin(), st.sd.end(), fit.xStd.data());
    fit.status = 1;
    const bool served = eigen == nullptr
                            ? FoldFromTriangles(w, fold, nTrain, st, o.scaleX, o.components, fit.pLoadings.data())
                            : FoldLoadings(w, o, fold, nTrain, st, *eigen, fit.pLoadings.data());
    if (served) return;
    lx::Buffer train, held;
    const size_t nHeld = static_cast<size_t>(w.n - nTrain);
    NeedMemory(train.Obtain(static_cast<size_t>(nTrain), rm) && held.Obtain(nHeld, rm) &&
               fit.tScores.Obtain(a, static_cast<size_t>(nTrain)));
    SplitRows(w, fold, train.data(), held.data());
    lx::Autoscale(train.data(), nTrain, w.m, o.centerX, o.scaleX, fit.xMean.data(), fit.xStd.data());
    fit.status = SolvePca(PcaRoute::kSvd, train.data(), nTrain, w.m, o.components, fit.tScores.data(),
                          fit.pLoadings.data(), Progress{}).status;
}

}  // namespace

int RunPcaFoldUpdates(const lx::ModelOptions& options, const lx::RowSource& x, const int* foldOf,
                      int folds, lx::FoldVisitor& visitor, const Progress& progress,
                      const double* rowMajorX) {
    const int n = x.rows(), m = x.cols(), A = options.components;
    const size_t rm = static_cast<size_t>(m);
    std::vector<int> size(static_cast<size_t>(std::max(folds, 0)), 0);
    for (int i = 0; i < n; ++i) ++size[static_cast<size_t>(foldOf[i])];
    int largest = 0, smallest = n;
    for (int f : size) {
        largest = std::max(largest, f);
        if (f > 0) smallest = std::min(smallest, f);
    }
    // gram's block spans every column and every fold has a full triangle: the folds come from
    // the folds' triangles.
    const bool triangles = GramBlock(n - largest, m, A) == m && smallest > m;
    WholeTable w;
    Prepare(x, rowMajorX, foldOf, folds, triangles, w, progress.Part(0.0, 0.3));
    const Progress foldsPart = progress.Part(0.3, 1.0);
    const int eigenBatch = static_cast<int>(std::max<size_t>(
        1, std::min({static_cast<size_t>(std::max(folds, 1)), kEigenBatchFolds, kEigenBatchBytes / (64 * rm * rm + 1)})));
    std::vector<FoldStatistics> stats;
    std::vector<GramEigen> eigens;
    int batchFirst = 0;
    lx::Buffer held, scores;
    std::vector<double> loadings(rm * static_cast<size_t>(A));  // m x A row-major
    NeedMemory(held.Obtain(static_cast<size_t>(largest), rm) &&
               scores.Obtain(static_cast<size_t>(largest), static_cast<size_t>(A)));
    for (int fold = 0; fold < folds; ++fold) {
        const std::vector<int>& heldRows = w.held[static_cast<size_t>(fold)];
        const int nHeld = static_cast<int>(heldRows.size());
        if (nHeld == 0) continue;
        const int nTrain = n - nHeld;
        // Each batch's statistics, then (without triangles) its eigen-decompositions side by side.
        if (fold >= batchFirst + static_cast<int>(stats.size())) {
            batchFirst = fold;
            const int count = triangles ? 1 : std::min(eigenBatch, folds - fold);
            stats.assign(static_cast<size_t>(count), FoldStatistics());
            for (int c = 0; c < count; ++c) {
                const int f = fold + c, h = static_cast<int>(w.held[static_cast<size_t>(f)].size());
                if (h > 0) StatisticsOf(w, options, f, n - h, stats[static_cast<size_t>(c)]);
                foldsPart.Report(static_cast<double>(fold) / folds);
            }
            if (!triangles) FoldEigens(w, options, fold, count, stats, eigens);
        }
        const size_t c = static_cast<size_t>(fold - batchFirst);
        lx::FittedModel model;
        FitFold(w, options, fold, nTrain, stats[c], triangles ? nullptr : &eigens[c], model);
        for (int r = 0; r < nHeld; ++r) {
            const double* from = w.x + static_cast<size_t>(heldRows[static_cast<size_t>(r)]) * rm;
            std::copy(from, from + rm, held.data() + static_cast<size_t>(r) * rm);
        }
        // The engine's projection (lx::ProjectRows: the fold's scaling, then each score one
        // running sum over the columns in ascending order), rows side by side.
        lx::ApplyXScaling(held.data(), nHeld, m, options.centerX, options.scaleX, model.xMean.data(),
                          model.xStd.data());
        for (size_t j = 0; j < rm; ++j)
            for (int a = 0; a < A; ++a)
                loadings[j * static_cast<size_t>(A) + static_cast<size_t>(a)] =
                    model.pLoadings.data()[static_cast<size_t>(a) * rm + j];
        TimesRowMajor(held.data(), static_cast<size_t>(nHeld), rm, loadings.data(), static_cast<size_t>(A),
                      scores.data());
        lx::FoldView view;
        view.fold = fold;
        view.heldRows = heldRows.data();
        view.nHeld = nHeld;
        view.nTrain = nTrain;
        view.model = &model;
        view.heldX = held.data();
        view.heldY = nullptr;
        view.heldScores = scores.data();
        const int visited = visitor.Visit(view);
        if (visited != 1) return visited;
        foldsPart.Report(static_cast<double>(fold + 1) / folds);
    }
    return 1;
}

}  // namespace solvers
}  // namespace lxa
