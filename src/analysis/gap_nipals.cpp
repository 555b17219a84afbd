// NIPALS that skips missing cells: every regression of the iteration runs over the present
// cells of its row or column only, and deflation leaves missing cells missing. Every sum is one
// running total in ascending order (the bits do not depend on anything but the data).
#include <cmath>

#include "analysis/gaps.h"
#include "nipals/convergence.h"
#include "nipals/stop_check.h"

namespace lxa {
namespace {

// Largest column sum of |present values|; the lowest index wins a tie.
int LargestAbsColumn(const Matrix& x, double* largestSum) {
    std::vector<double> sums(static_cast<std::size_t>(x.cols), 0.0);
    for (int i = 0; i < x.rows; ++i) {
        const double* r = x.row(i);
        for (int j = 0; j < x.cols; ++j)
            if (!Missing(r[j])) sums[j] += std::fabs(r[j]);
    }
    int best = 0;
    for (int j = 1; j < x.cols; ++j)
        if (sums[best] < sums[j]) best = j;
    if (largestSum) *largestSum = x.cols > 0 ? sums[best] : 0.0;
    return best;
}

int LargestSquareColumn(const Matrix& f) {
    std::vector<double> sums(static_cast<std::size_t>(f.cols), 0.0);
    for (int i = 0; i < f.rows; ++i)
        for (int k = 0; k < f.cols; ++k)
            if (!Missing(f.at(i, k))) sums[k] += f.at(i, k) * f.at(i, k);
    int best = 0;
    for (int k = 1; k < f.cols; ++k)
        if (sums[best] < sums[k]) best = k;
    return best;
}

double Norm(const std::vector<double>& v) {
    double s = 0.0;
    for (double e : v) s += e * e;
    return std::sqrt(s);
}

// b_j = sum_i x_ij a_i / sum_i a_i^2 over the present cells of each column j (0 without any).
void ColumnRegression(const Matrix& x, const std::vector<double>& a, std::vector<double>& b) {
    const int n = x.rows, m = x.cols;
    std::vector<double> num(static_cast<std::size_t>(m), 0.0), den(static_cast<std::size_t>(m), 0.0);
    for (int i = 0; i < n; ++i) {
        const double* r = x.row(i);
        const double ai = a[i];
        for (int j = 0; j < m; ++j)
            if (!Missing(r[j])) {
                num[j] += r[j] * ai;
                den[j] += ai * ai;
            }
    }
    b.assign(static_cast<std::size_t>(m), 0.0);
    for (int j = 0; j < m; ++j) b[j] = den[j] > 0.0 ? num[j] / den[j] : 0.0;
}

// a_i = sum_j x_ij b_j / sum_j b_j^2 over the present cells of each row i (0 without any).
void RowRegression(const Matrix& x, const std::vector<double>& b, std::vector<double>& a) {
    a.assign(static_cast<std::size_t>(x.rows), 0.0);
    for (int i = 0; i < x.rows; ++i) {
        const double* r = x.row(i);
        double num = 0.0, den = 0.0;
        for (int j = 0; j < x.cols; ++j)
            if (!Missing(r[j])) {
                num += r[j] * b[j];
                den += b[j] * b[j];
            }
        a[i] = den > 0.0 ? num / den : 0.0;
    }
}

// x_ij := x_ij - a_i b_j on present cells.
void Deflate(Matrix& x, const std::vector<double>& a, const std::vector<double>& b) {
    for (int i = 0; i < x.rows; ++i) {
        double* r = x.row(i);
        for (int j = 0; j < x.cols; ++j)
            if (!Missing(r[j])) r[j] = r[j] - a[i] * b[j];
    }
}

bool Converged(const std::vector<double>& t, const std::vector<double>& prev, double tol) {
    return lx::ScoresConverged(t.data(), prev.data(), t.size(), tol);
}

void Store(Matrix& table, int a, const std::vector<double>& v) {
    for (int e = 0; e < table.cols; ++e) table.at(a, e) = v[e];
}

}  // namespace

bool AnyMissing(const View& v) {
    for (int i = 0; i < v.rows; ++i)
        for (int j = 0; j < v.cols; ++j)
            if (Missing(v.at(i, j))) return true;
    return false;
}

bool AnyMissing(const Matrix& m) {
    for (double e : m.v)
        if (Missing(e)) return true;
    return false;
}

void PresentColumnStatistics(const Matrix& x, std::vector<double>& mean, std::vector<double>& sd) {
    const int n = x.rows, m = x.cols;
    mean.assign(static_cast<std::size_t>(m), 0.0);
    sd.assign(static_cast<std::size_t>(m), 0.0);
    for (int j = 0; j < m; ++j) {
        double sum = 0.0;
        int count = 0;
        for (int i = 0; i < n; ++i)
            if (!Missing(x.at(i, j))) {
                sum += x.at(i, j);
                ++count;
            }
        mean[j] = count > 0 ? sum / count : 0.0;
        double squares = 0.0;
        for (int i = 0; i < n; ++i)
            if (!Missing(x.at(i, j))) squares += (x.at(i, j) - mean[j]) * (x.at(i, j) - mean[j]);
        sd[j] = count > 1 ? std::sqrt(squares / (count - 1.0)) : 0.0;
    }
}

void ScalePresent(Matrix& x, bool center, bool scale, const std::vector<double>& mean,
                  const std::vector<double>& sd) {
    for (int i = 0; i < x.rows; ++i) {
        double* r = x.row(i);
        for (int j = 0; j < x.cols; ++j) {
            if (Missing(r[j])) continue;
            if (center) r[j] = r[j] - mean[j];
            if (scale && sd[j] != 0.0) r[j] = r[j] / sd[j];
        }
    }
}

void GapNipals(Matrix& x, Matrix* f, int A, GapTables& out, const Progress* progress) {
    const int n = x.rows, m = x.cols, k = f ? f->cols : 0;
    out.t = Matrix(A, n);
    out.p = Matrix(A, m);
    if (f) {
        out.u = Matrix(A, n);
        out.w = Matrix(A, m);
        out.q = Matrix(A, k);
    }
    out.passes.assign(static_cast<std::size_t>(A), 0);
    out.status = 1;
    out.settled = true;
    double xStart = 0.0, yStart = 0.0;
    LargestAbsColumn(x, &xStart);
    if (f) LargestAbsColumn(*f, &yStart);
    const double xStop = lx::kStopFraction * xStart, yStop = lx::kStopFraction * yStart;

    // A pass reads X twice (PCA) or X and the responses twice (PLS).
    const lx::StopCheck check = progress != nullptr ? progress->AsStopCheck() : lx::StopCheck{};
    lx::StopAsker asker(check, A, 2.0 * static_cast<double>(n) * static_cast<double>(m + k));
    std::vector<double> t, tPrev, p, w, q, u;
    for (int a = 0; a < A; ++a) {
        int pass = 0;
        if (asker.on()) asker.StartComponent(a);
        if (!f) {
            // PCA: start from the column of largest absolute sum (missing cells as 0).
            const int c = LargestAbsColumn(x, nullptr);
            tPrev.assign(static_cast<std::size_t>(n), 0.0);
            for (int i = 0; i < n; ++i) tPrev[i] = Missing(x.at(i, c)) ? 0.0 : x.at(i, c);
            while (pass < lx::kMaxInnerPasses) {
                ++pass;
                ColumnRegression(x, tPrev, p);
                const double norm = Norm(p);
                for (double& e : p) e = norm > 0.0 ? e / norm : 0.0;
                RowRegression(x, p, t);
                const double tol = lx::kConvergenceFactor * Norm(t);
                if (Converged(t, tPrev, tol)) break;
                if (asker.on() && asker.Pass(lx::LargestMove(t.data(), tPrev.data(), t.size()), tol) &&
                    asker.AskWithin())
                    Progress::Cancelled();
                tPrev = t;
            }
            if (pass == lx::kMaxInnerPasses && !Converged(t, tPrev, lx::kConvergenceFactor * Norm(t)))
                out.settled = false;
            Store(out.t, a, t);
            Store(out.p, a, p);
            Deflate(x, t, p);
        } else {
            // PLS: start u from the response column of largest sum of squares.
            const int c = LargestSquareColumn(*f);
            u.assign(static_cast<std::size_t>(n), 0.0);
            for (int i = 0; i < n; ++i) u[i] = Missing(f->at(i, c)) ? 0.0 : f->at(i, c);
            tPrev.assign(static_cast<std::size_t>(n), 0.0);
            bool converged = false;
            while (pass < lx::kMaxInnerPasses) {
                ++pass;
                ColumnRegression(x, u, w);
                const double norm = Norm(w);
                for (double& e : w) e = norm > 0.0 ? e / norm : 0.0;
                RowRegression(x, w, t);
                ColumnRegression(*f, t, q);
                RowRegression(*f, q, u);
                double tt = 0.0;
                for (double e : t) tt += e * e;
                const double tol = lx::kConvergenceFactor * tt;
                converged = Converged(t, tPrev, tol);
                const bool ask = asker.on() && !converged &&
                                 asker.Pass(lx::LargestMove(t.data(), tPrev.data(), t.size()), tol);
                tPrev = t;
                if (converged) break;
                if (ask && asker.AskWithin()) Progress::Cancelled();
            }
            if (!converged) out.settled = false;
            ColumnRegression(x, t, p);
            Store(out.t, a, t);
            Store(out.u, a, u);
            Store(out.p, a, p);
            Store(out.w, a, w);
            Store(out.q, a, q);
            Deflate(x, t, p);
            Deflate(*f, t, q);
        }
        out.passes[a] = pass;
        if (a == A - 1) break;
        if (asker.on() && asker.AskAfter(a)) Progress::Cancelled();
        double xNow = 0.0, yNow = 0.0;
        LargestAbsColumn(x, &xNow);
        if (f) LargestAbsColumn(*f, &yNow);
        if (xNow < xStop || (f && yNow < yStop)) {
            out.status = -1;  // later components stay zero
            break;
        }
    }
}

}  // namespace lxa
