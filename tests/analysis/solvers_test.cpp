// The solvers against numbers computed another way: every method's components against
// numpy.linalg.svd over a table of shapes (tall, wide, square, rank-deficient, ill-conditioned to
// eigenvalue ratios of 1e-12, tied eigenvalues), the kernel PLS against a NumPy PLS with explicit
// deflation; the method that ran; the same bits at 1, 3 and all threads; cancel at every call
// of the progress callback (between folds, and between the passes of one NIPALS fit), leaving
// nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "analysis_helpers.h"
#include "analysis/solvers/fit_projection.h"
#include "analysis/solvers/fold_path.h"
#include "failing_heap.h"
#include "memory/allocation.h"
#include "numeric/thread_team.h"
#include "numeric/wide_kernels.h"

namespace {

using lxtest::Matrix;

struct Reference {
    std::string name;
    int n = 0, m = 0, A = 0;
    bool scaled = true;
    Matrix x;
    std::vector<double> s;
    Matrix p, t;  // component-major: A x m, A x n
};

std::vector<double> Numbers(const std::vector<std::string>& row) {
    std::vector<double> v;
    for (const auto& c : row) v.push_back(std::stod(c));
    return v;
}

Matrix Rows(const std::vector<std::vector<std::string>>& rows, size_t from, int count, int cols) {
    Matrix out = lxtest::MakeMatrix(count, cols, std::vector<double>(static_cast<size_t>(count) * cols));
    for (int i = 0; i < count; ++i) {
        const std::vector<double> v = Numbers(rows[from + i]);
        for (int j = 0; j < cols; ++j) out.at(i, j) = v[j];
    }
    return out;
}

// The cases of a fixture set: "solver" (small tables) or "krylov" (tables larger than the
// Krylov block, so that it stops before spanning the smaller side).
std::vector<Reference> PcaReferences(const std::string& set = "solver") {
    std::vector<Reference> out;
    for (const auto& c : lxatest::ReadCsv(lxatest::Fixture(set + "_cases.csv"))) {
        Reference r;
        r.name = c[0];
        r.n = std::stoi(c[1]);
        r.m = std::stoi(c[2]);
        r.A = std::stoi(c[3]);
        r.scaled = c[4] == "1";
        const auto rows = lxatest::ReadCsv(lxatest::Fixture(set + "_" + r.name + ".csv"));
        r.x = Rows(rows, 0, r.n, r.m);
        r.s = Numbers(rows[r.n]);
        r.p = Rows(rows, r.n + 1, r.A, r.m);
        r.t = Rows(rows, r.n + 1 + r.A, r.A, r.n);
        out.push_back(r);
    }
    return out;
}

// Relative distance of component a of got (entries x A, the library's table) from want (row a
// of a component-major reference), after aligning the sign.
double Distance(const Matrix& got, const Matrix& want, int a) {
    double dot = 0.0, ref = 0.0;
    for (int i = 0; i < want.cols; ++i) {
        dot += got.at(i, a) * want.at(a, i);
        ref += want.at(a, i) * want.at(a, i);
    }
    const double s = dot < 0.0 ? -1.0 : 1.0;
    double diff = 0.0;
    for (int i = 0; i < want.cols; ++i) {
        const double d = s * got.at(i, a) - want.at(a, i);
        diff += d * d;
    }
    return std::sqrt(diff / ref);
}

// Kernel fits on a side of the test's choosing while it lives (3: the products side), the
// rule's side again after it.
struct ForcedSide {
    explicit ForcedSide(int side) { lxa::solvers::SetKernelSideForTesting(side); }
    ~ForcedSide() { lxa::solvers::SetKernelSideForTesting(0); }
    ForcedSide(const ForcedSide&) = delete;
    ForcedSide& operator=(const ForcedSide&) = delete;
};

// The sign that aligns component a of got with row a of want (as Distance does).
double AlignedSign(const Matrix& got, const Matrix& want, int a) {
    double dot = 0.0;
    for (int i = 0; i < want.cols; ++i) dot += got.at(i, a) * want.at(a, i);
    return dot < 0.0 ? -1.0 : 1.0;
}

std::string MethodOf(const LxaModel* m) {
    const char* name = nullptr;
    EXPECT_EQ(lxa_model_method(m, &name, nullptr), LXA_OK);
    return name ? name : "";
}

TEST(Solvers, PcaComponentsMatchTheSvdForEveryShapeAndMethod) {
    std::vector<Reference> cases = PcaReferences(), larger = PcaReferences("krylov");
    for (Reference& r : larger) r.name = "krylov_" + r.name;
    cases.insert(cases.end(), larger.begin(), larger.end());
    for (const Reference& r : cases) {
        // Components the data determine: the ties' pair is a plane, not two directions; beyond
        // the rank there is nothing.
        const bool ties = r.name.find("ties") != std::string::npos;
        const bool krylovSet = r.name.rfind("krylov_", 0) == 0;
        for (const char* method : {"gram", "svd", "krylov"}) {
            SCOPED_TRACE(r.name + " " + method);
            lxatest::Request q;
            q.components = r.A;
            q.centerX = q.scaleX = r.scaled;
            q.method = method;
            q.x = &r.x;
            const lxatest::Fitted f = lxatest::Fit(q);
            ASSERT_EQ(f.code, LXA_OK) << f.message;
            const std::string ran = MethodOf(f.model);
            if (std::string(method) == "svd") {
                EXPECT_EQ(ran, "svd");
            }
            // The larger tables are within krylov's reach: it runs and stops there.
            if (std::string(method) == "krylov" && krylovSet) {
                EXPECT_EQ(ran, "krylov");
            }
            // The cross-product cannot resolve eigenvalue ratios of 1e-12: svd runs. (Ties and
            // close eigenvalues are for gram's Rayleigh-Ritz step.)
            if (r.name.rfind("ill", 0) == 0) {
                EXPECT_EQ(ran, "svd");
            }
            const Matrix t = lxatest::Table(f.model, "scores"), p = lxatest::Table(f.model, "loadings");
            for (int a = ties ? 2 : 0; a < r.A; ++a) {
                EXPECT_LT(Distance(p, r.p, a), 1e-10) << "loading " << a + 1;
                EXPECT_LT(Distance(t, r.t, a), 1e-10) << "score " << a + 1;
                // The sign rule: the loading's largest entry is positive.
                int big = 0;
                for (int j = 1; j < r.m; ++j)
                    if (std::fabs(p.at(j, a)) > std::fabs(p.at(big, a))) big = j;
                EXPECT_GT(p.at(big, a), 0.0) << a + 1;
            }
            if (ties) {
                // The tied pair's singular values.
                for (int a = 0; a < 2; ++a) {
                    double ss = 0.0;
                    for (int i = 0; i < r.n; ++i) ss += t.at(i, a) * t.at(i, a);
                    EXPECT_NEAR(std::sqrt(ss), r.s[a], 1e-10 * r.s[0]);
                }
            }
        }
    }
}

TEST(Solvers, RankDeficientTablesLeaveTheComponentsBeyondTheRankZero) {
    const Reference r = PcaReferences()[3];
    ASSERT_EQ(r.name, "rank_deficient");
    for (const char* method : {"gram", "svd", "krylov", "nipals"}) {
        SCOPED_TRACE(method);
        lxatest::Request q;
        q.components = 6;
        q.method = method;
        q.x = &r.x;
        const lxatest::Fitted f = lxatest::Fit(q);
        ASSERT_EQ(f.code, LXA_OK) << f.message;
        const Matrix t = lxatest::Table(f.model, "scores");
        for (int a = 0; a < 4; ++a) EXPECT_LT(Distance(t, r.t, a), std::string(method) == "nipals" ? 1e-6 : 1e-10);
        if (std::string(method) != "nipals") {
            for (int a = 4; a < 6; ++a)
                for (int i = 0; i < r.n; ++i) EXPECT_EQ(t.at(i, a), 0.0) << a + 1;
        }
    }
}

TEST(Solvers, KernelPlsMatchesAPlsWithExplicitDeflation) {
    for (const auto& c : lxatest::ReadCsv(lxatest::Fixture("pls_cases.csv"))) {
        const std::string name = c[0];
        const int n = std::stoi(c[1]), m = std::stoi(c[2]), k = std::stoi(c[3]), A = std::stoi(c[4]);
        const auto rows = lxatest::ReadCsv(lxatest::Fixture("pls_" + name + ".csv"));
        const Matrix x = Rows(rows, 0, n, m), y = Rows(rows, n, n, k);
        const Matrix w = Rows(rows, 2 * n, A, m), p = Rows(rows, 2 * n + A, A, m),
                     q = Rows(rows, 2 * n + 2 * A, A, k), t = Rows(rows, 2 * n + 3 * A, A, n);
        // The kernel on the side its rule takes for these small tables (formed), and on the
        // products side (XᵀX applied as passes over X, its folds refits).
        for (const int side : {0, 3}) {
            const char* method = "kernel";
            SCOPED_TRACE(name + " " + method + (side == 3 ? " products" : ""));
            const ForcedSide forced(side);
            lxatest::Request r;
            r.kind = k == 1 ? LXA_KIND_PLS1 : LXA_KIND_PLS2;
            r.components = A;
            r.method = method;
            r.x = &x;
            r.y = &y;
            r.plan = "venetian:5";
            const lxatest::Fitted f = lxatest::Fit(r);
            ASSERT_EQ(f.code, LXA_OK) << f.message;
            if (std::string(method) == "kernel") {
                EXPECT_EQ(MethodOf(f.model), "kernel");
            }
            const Matrix gw = lxatest::Table(f.model, "weights"), gp = lxatest::Table(f.model, "loadings"),
                         gq = lxatest::Table(f.model, "y_loadings"), gt = lxatest::Table(f.model, "scores");
            for (int a = 0; a < A; ++a) {
                EXPECT_LT(Distance(gw, w, a), 1e-10) << "w " << a + 1;
                EXPECT_LT(Distance(gp, p, a), 1e-10) << "p " << a + 1;
                EXPECT_LT(Distance(gq, q, a), 1e-10) << "q " << a + 1;
                EXPECT_LT(Distance(gt, t, a), 1e-10) << "t " << a + 1;
                // One sign per component: scores, loadings and weights turn together.
                const double sw = AlignedSign(gw, w, a);
                EXPECT_EQ(AlignedSign(gp, p, a), sw) << a + 1;
                EXPECT_EQ(AlignedSign(gq, q, a), sw) << a + 1;
                EXPECT_EQ(AlignedSign(gt, t, a), sw) << a + 1;
            }
            // The validation against NIPALS's folds: the same to NIPALS's own convergence (PLS2
            // iterates to scores moving by 1e-10 of their norm).
            r.method = "nipals";
            const lxatest::Fitted g = lxatest::Fit(r);
            ASSERT_EQ(g.code, LXA_OK) << g.message;
            const Matrix a1 = lxatest::Table(f.model, "validated"), a2 = lxatest::Table(g.model, "validated");
            for (size_t e = 0; e < a1.v.size(); ++e) EXPECT_NEAR(a1.v[e], a2.v[e], 1e-6 * (1.0 + std::fabs(a2.v[e])));
        }
    }
}

TEST(Solvers, AutoPicksByShapeAndSaysWhichRan) {
    const Matrix small = lxtest::RandomMatrix(40, 30, 1), tall = lxtest::RandomMatrix(400, 60, 2),
                 wide = lxtest::RandomMatrix(30, 900, 3), y = lxtest::RandomMatrix(400, 3, 4);
    struct Case { int kind; const Matrix* x; const char* ran; };
    for (const Case c : {Case{LXA_KIND_PCA, &small, "nipals"}, Case{LXA_KIND_PCA, &tall, "gram"},
                         Case{LXA_KIND_PCA, &wide, "gram"}, Case{LXA_KIND_PLS2, &tall, "kernel"},
                         Case{LXA_KIND_PLS2, &small, "nipals"}, Case{LXA_KIND_PLS2, &wide, "kernel"}}) {
        lxatest::Request r;
        r.kind = c.kind;
        r.components = 4;
        r.x = c.x;
        const Matrix ys = lxtest::RandomMatrix(c.x->rows, 3, 7);
        r.y = c.kind == LXA_KIND_PCA ? nullptr : c.x == &tall ? &y : &ys;
        const lxatest::Fitted f = lxatest::Fit(r);
        ASSERT_EQ(f.code, LXA_OK) << f.message;
        EXPECT_EQ(MethodOf(f.model), c.ran) << c.x->rows << " x " << c.x->cols;
    }
    // The rule itself at shapes too large to fit here: krylov where the smaller side is beyond
    // gram's reach and the count is small, NIPALS for more components.
    using namespace lxa::solvers;
    struct Shape { int n, m, A, method; };
    for (const Shape c : {Shape{2000, 2000, 10, kKrylov}, Shape{601, 5000, 20, kKrylov},
                          Shape{5000, 1300, 21, kNipals}, Shape{20000, 500, 10, kGram},
                          Shape{600, 600, 10, kGram}, Shape{1200, 1200, 10, kKrylov}}) {
        EXPECT_EQ(ResolveMethod(kAuto, lx::ModelKind::kPca, c.n, c.m, 0, c.A), c.method)
            << c.n << " x " << c.m << ", " << c.A;
        EXPECT_EQ(ResolveMethod(kKrylov, lx::ModelKind::kPca, c.n, c.m, 0, c.A), kKrylov);
    }
    // PLS: the kernel wherever NIPALS does not keep small PLS1 tables; its side by the cost of
    // the formed cross-product against two passes over X per component.
    struct PlsShape { lx::ModelKind kind; int n, m, A, folds, method; };
    for (const PlsShape c : {PlsShape{lx::ModelKind::kPls2, 2000, 2000, 10, 0, kKernel},
                             PlsShape{lx::ModelKind::kPls2, 10000, 1000, 10, 10, kKernel},
                             PlsShape{lx::ModelKind::kPls2, 20, 20000, 5, 0, kKernel},
                             PlsShape{lx::ModelKind::kPls2, 5000, 5000, 2, 0, kKernel},
                             PlsShape{lx::ModelKind::kPls1, 10000, 1000, 10, 0, kKernel},
                             PlsShape{lx::ModelKind::kPls1, 2000, 2000, 10, 0, kKernel},
                             PlsShape{lx::ModelKind::kPls1, 400, 500, 10, 0, kNipals},
                             PlsShape{lx::ModelKind::kPls1, 200, 1000, 10, 0, kNipals}}) {
        EXPECT_EQ(ResolveMethod(kAuto, c.kind, c.n, c.m, c.kind == lx::ModelKind::kPls1 ? 1 : 5, c.A, c.folds), c.method)
            << c.n << " x " << c.m << ", " << c.A << " components, " << c.folds << " folds";
    }
    struct Side { int n, m, k, A; KernelSide side; };
    for (const Side c : {Side{2000, 2000, 5, 10, KernelSide::kProducts}, Side{10000, 1000, 5, 10, KernelSide::kProducts},
                         Side{1000, 4000, 5, 10, KernelSide::kProducts}, Side{5000, 300, 5, 10, KernelSide::kProducts},
                         Side{100000, 20, 5, 10, KernelSide::kColumns}, Side{20, 20000, 5, 5, KernelSide::kRows},
                         Side{150, 14, 3, 5, KernelSide::kColumns}, Side{20000, 100, 5, 10, KernelSide::kColumns}}) {
        EXPECT_EQ(ChooseKernelSide(c.n, c.m, c.k, c.A), c.side) << c.n << " x " << c.m << ", " << c.A;
    }
    // 10-fold CV: products refits where they are cheaper than the XᵀX updates.
    EXPECT_EQ(ChooseKernelFolds(2000, 2000, 5, 10, 10, true), KernelFolds::kRefit);
    EXPECT_EQ(ChooseKernelFolds(10000, 1000, 5, 10, 10, true), KernelFolds::kRefit);
    EXPECT_EQ(ChooseKernelFolds(100000, 20, 5, 10, 10, true), KernelFolds::kColumns);
}

TEST(Solvers, FoldUpdatesOfTheCrossProductEqualRefitsOnTheTrainingRows) {
    // gram's folds come from the whole table's cross-product minus the held-out rows'; svd
    // refits every fold from its rows. The same validation within the accuracy rule, with and
    // without centring and scaling, with column scalings fitted per fold, and with
    // preprocessing fitted per fold (refits for both). The narrow table has gram's block span
    // every column: its folds come from the folds' triangles.
    for (const int cols : {19, 8}) {
    Matrix x = lxtest::RandomMatrix(240, cols, 8);
    for (int i = 0; i < x.rows; ++i)
        for (int j = 0; j < x.cols; ++j) x.at(i, j) = (1.0 + 0.3 * j) * x.at(i, j) + 2.0 + j;  // level, range differ
    struct Case { bool center, scale; const char* steps; const char* columns; };
    for (const Case c : {Case{true, true, "", ""}, Case{true, false, "", ""}, Case{false, true, "", ""},
                         Case{true, true, "msc", ""}, Case{true, true, "", "pareto"},
                         Case{true, true, "", "range"}, Case{true, true, "", "level"}}) {
        SCOPED_TRACE(std::to_string(cols) + " columns " + c.steps + (c.center ? " centred" : "") + (c.scale ? " scaled " : " ") + c.columns);
        std::vector<Matrix> seen;
        for (const char* method : {"gram", "svd"}) {
            lxatest::Request r;
            r.components = 4;
            r.method = method;
            r.plan = "venetian:6";
            r.centerX = c.center;
            r.scaleX = c.scale;
            r.steps = c.steps;
            r.columnScaling = c.columns;
            r.x = &x;
            const lxatest::Fitted f = lxatest::Fit(r);
            ASSERT_EQ(f.code, LXA_OK) << f.message;
            seen.push_back(lxatest::Table(f.model, "validation_scores_raw"));
            seen.push_back(lxatest::Table(f.model, "explained_variance"));
        }
        double scale = 0.0;
        for (double v : seen[0].v) scale = std::max(scale, std::fabs(v));
        // Raw fold scores up to each fold's sign: compare magnitudes.
        for (size_t e = 0; e < seen[0].v.size(); ++e)
            EXPECT_NEAR(std::fabs(seen[0].v[e]), std::fabs(seen[2].v[e]), 1e-10 * scale) << e;
        for (size_t e = 0; e < seen[1].v.size(); ++e)
            if (!std::isnan(seen[1].v[e])) {
                EXPECT_NEAR(seen[1].v[e], seen[3].v[e], 1e-9) << e;
            }
    }
    }
}

TEST(Solvers, KernelPlsFoldUpdatesEqualRefitsOnTheTrainingRows) {
    // Each fold's validated values from the whole table's cross-products (XᵀX for the tall
    // table, X Xᵀ for the wide one without X scaling) against a kernel PLS fitted on the fold's
    // training rows alone with its held-out rows as the test set: with and without centring and
    // scaling, PLS1 and PLS2, and with a preprocessing step or column scaling fitted per fold
    // (the refit path; a scaled wide table's folds are refits too).
    struct Tables { Matrix x, y, y1; };
    const auto tables = [](int n, int m, uint64_t seed) {
        Tables t{lxtest::RandomMatrix(n, m, seed), lxtest::RandomMatrix(n, 3, seed + 1), Matrix{}};
        const Matrix noise = t.y;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j) t.x.at(i, j) += 1.0 + 0.1 * j;  // column levels differ
        for (int i = 0; i < n; ++i)
            for (int l = 0; l < 3; ++l) t.y.at(i, l) = 2.0 * t.x.at(i, l) - t.x.at(i, l + 4) + 0.3 * noise.at(i, l) + 5.0;
        t.y1 = lxtest::MakeMatrix(n, 1, std::vector<double>(static_cast<size_t>(n)));
        for (int i = 0; i < n; ++i) t.y1.at(i, 0) = t.y.at(i, 0);
        return t;
    };
    const Tables tall = tables(150, 14, 21), wide = tables(30, 90, 23);
    const int folds = 5;
    {
        using namespace lxa::solvers;
        ASSERT_EQ(ChooseKernelFolds(150, 14, 3, 5, folds, true), KernelFolds::kColumns);
        ASSERT_EQ(ChooseKernelFolds(30, 90, 3, 5, folds, false), KernelFolds::kRows);
        ASSERT_EQ(ChooseKernelFolds(30, 90, 3, 5, folds, true), KernelFolds::kRefit);
    }
    struct Case { const Tables* t; int kind; bool centerX, scaleX, centerY, scaleY; const char* steps; const char *columnsX, *columnsY; };
    for (const Case c : {Case{&tall, LXA_KIND_PLS2, true, true, true, true, "", "", ""},
                         Case{&tall, LXA_KIND_PLS2, true, false, true, false, "", "", ""},
                         Case{&tall, LXA_KIND_PLS2, false, true, false, true, "", "", ""},
                         Case{&tall, LXA_KIND_PLS1, true, true, true, true, "", "", ""},
                         Case{&tall, LXA_KIND_PLS2, true, true, true, true, "snv", "", ""},
                         Case{&tall, LXA_KIND_PLS1, true, true, true, true, "", "range", ""},
                         Case{&tall, LXA_KIND_PLS2, true, true, true, true, "", "level", "pareto"},
                         Case{&tall, LXA_KIND_PLS2, true, true, true, true, "", "", "range"},
                         Case{&wide, LXA_KIND_PLS2, true, false, true, true, "", "", ""},
                         Case{&wide, LXA_KIND_PLS2, false, false, false, false, "", "", ""},
                         Case{&wide, LXA_KIND_PLS1, true, false, true, false, "", "", ""},
                         Case{&wide, LXA_KIND_PLS2, true, false, true, true, "", "", "range"},
                         Case{&wide, LXA_KIND_PLS2, true, true, true, true, "", "", ""},
                         Case{&wide, LXA_KIND_PLS1, true, true, true, true, "msc", "", ""}}) {
        SCOPED_TRACE(std::string(c.t == &wide ? "wide " : "tall ") + (c.kind == LXA_KIND_PLS1 ? "pls1" : "pls2") +
                     (c.centerX ? " cx" : "") + (c.scaleX ? " sx" : "") + (c.centerY ? " cy" : "") +
                     (c.scaleY ? " sy" : "") + " " + c.steps + " " + c.columnsX + " " + c.columnsY);
        const Matrix& x = c.t->x;
        const Matrix& yy = c.kind == LXA_KIND_PLS1 ? c.t->y1 : c.t->y;
        lxatest::Request r;
        r.kind = c.kind;
        r.components = 5;
        r.method = "kernel";
        r.centerX = c.centerX;
        r.scaleX = c.scaleX;
        r.centerY = c.centerY;
        r.scaleY = c.scaleY;
        r.steps = c.steps;
        r.columnScaling = c.columnsX;
        r.columnScalingY = c.columnsY;
        r.plan = "venetian:" + std::to_string(folds);
        r.x = &x;
        r.y = &yy;
        // The folds on the side the rule takes (XᵀX or X Xᵀ updates, or refits) and refitted
        // on the products side, against refits on the rule's (formed) side.
        for (const int side : {0, 3}) {
        SCOPED_TRACE(side == 3 ? "products" : "by rule");
        Matrix validated;
        {
            const ForcedSide forced(side);
            const lxatest::Fitted cv = lxatest::Fit(r);
            ASSERT_EQ(cv.code, LXA_OK) << cv.message;
            validated = lxatest::Table(cv.model, "validated");
        }
        double scale = 0.0;
        for (double v : validated.v) scale = std::max(scale, std::fabs(v));
        for (int f = 0; f < folds; ++f) {
            std::vector<int> train, held;
            for (int i = 0; i < x.rows; ++i) (i % folds == f ? held : train).push_back(i);
            const auto rows = [](const Matrix& a, const std::vector<int>& which) {
                Matrix out = lxtest::MakeMatrix(static_cast<int>(which.size()), a.cols,
                                                std::vector<double>(which.size() * static_cast<size_t>(a.cols)));
                for (size_t i = 0; i < which.size(); ++i)
                    for (int j = 0; j < a.cols; ++j) out.at(static_cast<int>(i), j) = a.at(which[i], j);
                return out;
            };
            const Matrix tx = rows(x, train), ty = rows(yy, train), hx = rows(x, held), hy = rows(yy, held);
            lxatest::Request t = r;
            t.plan = "test";
            t.x = &tx;
            t.y = &ty;
            t.testX = &hx;
            t.testY = &hy;
            const lxatest::Fitted refit = lxatest::Fit(t);
            ASSERT_EQ(refit.code, LXA_OK) << refit.message;
            const Matrix want = lxatest::Table(refit.model, "validated");
            ASSERT_EQ(want.rows, static_cast<int>(held.size()));
            ASSERT_EQ(want.cols, validated.cols);
            for (size_t i = 0; i < held.size(); ++i)
                for (int j = 0; j < want.cols; ++j)
                    EXPECT_NEAR(validated.at(held[i], j), want.at(static_cast<int>(i), j), 1e-10 * scale)
                        << "fold " << f << " row " << held[i] << " column " << j;
        }
        }
    }
}

TEST(Solvers, MethodsGiveTheSameBitsAtOneThreeAndAllThreadsAndOnEveryVectorPath) {
    const Matrix x = lxtest::RandomMatrix(300, 37, 5), y = lxtest::RandomMatrix(300, 3, 6);
    const Matrix wide = lxtest::RandomMatrix(40, 150, 7), wideY = lxtest::RandomMatrix(40, 3, 8);
    // krylov beyond its bases' capacity (it restarts), and over more rows than one slab of its
    // transposed products (partial sums added in a fixed order).
    const Matrix restarting = lxtest::RandomMatrix(300, 120, 15), slabs = lxtest::RandomMatrix(2100, 40, 16);
    lx::SetParallelGrainForTesting(1);
    // The wide kernel with X scaled (folds refitted) and centred only (folds from X Xᵀ).
    // The products side (forced: side 3) on the tall and the wide table, folds refitted.
    struct Case { int kind; const char* method; const Matrix* x; const Matrix* y; bool scaleX; int side = 0; };
    for (const Case c : {Case{LXA_KIND_PCA, "gram", &x, nullptr, true}, Case{LXA_KIND_PCA, "svd", &x, nullptr, true},
                         Case{LXA_KIND_PCA, "krylov", &x, nullptr, true},
                         Case{LXA_KIND_PCA, "krylov", &restarting, nullptr, true},
                         Case{LXA_KIND_PCA, "krylov", &slabs, nullptr, true},
                         Case{LXA_KIND_PLS2, "kernel", &x, &y, true}, Case{LXA_KIND_PLS2, "kernel", &wide, &wideY, true},
                         Case{LXA_KIND_PLS2, "kernel", &wide, &wideY, false},
                         Case{LXA_KIND_PLS2, "kernel", &x, &y, true, 3}, Case{LXA_KIND_PLS2, "kernel", &wide, &wideY, true, 3}}) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.x->rows) + " x " + std::to_string(c.x->cols) +
                     (c.scaleX ? "" : " centred") + (c.side == 3 ? " products" : ""));
        const ForcedSide forced(c.side);
        std::vector<Matrix> seen;
        // The last run on the baseline vector path: the same bits as the wide ones too.
        for (const int threads : {1, 3, 0, -1}) {
            lxatest::Request r;
            r.kind = c.kind;
            r.components = 5;
            r.method = c.method;
            r.plan = "random:4:9";
            r.threads = std::max(threads, 0);
            r.scaleX = c.scaleX;
            r.x = c.x;
            r.y = c.y;
            if (threads < 0) lx::SetVectorPathForTesting(1);
            const lxatest::Fitted f = lxatest::Fit(r);
            lx::SetVectorPathForTesting(0);
            ASSERT_EQ(f.code, LXA_OK) << f.message;
            EXPECT_EQ(MethodOf(f.model), c.method);
            seen.push_back(lxatest::Table(f.model, "scores"));
            seen.push_back(lxatest::Table(f.model, "validation_scores"));
        }
        for (size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i].v, seen[i % 2].v) << i;
    }
    lx::SetParallelGrainForTesting(0);
}

TEST(Solvers, TallTablesInManyBlocksMatchTheSvdAndKeepTheirBitsAtEveryThreadCount) {
    // Tall enough for gram's triangle to come from many blocks of rows and for the residual
    // sums to be blocked: the same bits at 1, 3 and all threads for every table, the components
    // and the folds' scores within the accuracy rule of svd's (a QR of X and the SVD of its
    // triangle), and T2, Q and the explained variance against sums worked out here from the
    // scores and loadings.
    Matrix x = lxtest::RandomMatrix(3000, 12, 31);
    for (int i = 0; i < x.rows; ++i)
        for (int j = 0; j < x.cols; ++j) x.at(i, j) = (1.0 + 0.5 * j) * x.at(i, j) + x.at(i, 0) * 0.3 * j + j;
    const char* names[] = {"scores", "loadings", "object_statistics", "explained_variance",
                           "validation_scores_raw"};
    const auto fit = [&](const char* method, int threads) {
        lxatest::Request r;
        r.components = 4;
        r.method = method;
        r.plan = "venetian:10";
        r.threads = threads;
        r.x = &x;
        const lxatest::Fitted f = lxatest::Fit(r);
        EXPECT_EQ(f.code, LXA_OK) << f.message;
        EXPECT_EQ(MethodOf(f.model), method);
        std::vector<Matrix> tables;
        for (const char* name : names) tables.push_back(lxatest::Table(f.model, name));
        return tables;
    };
    lx::SetParallelGrainForTesting(1);
    const std::vector<Matrix> gram = fit("gram", 1);
    for (int threads : {3, 0}) {
        const std::vector<Matrix> again = fit("gram", threads);
        for (size_t k = 0; k < gram.size(); ++k) EXPECT_EQ(again[k].v, gram[k].v) << names[k] << " " << threads;
    }
    lx::SetParallelGrainForTesting(0);
    const std::vector<Matrix> svd = fit("svd", 0);
    for (int a = 0; a < 4; ++a) {
        for (int k = 0; k < 2; ++k) {
            Matrix want = lxtest::MakeMatrix(svd[k].cols, svd[k].rows, std::vector<double>(svd[k].v.size()));
            for (int i = 0; i < svd[k].rows; ++i)
                for (int c = 0; c < svd[k].cols; ++c) want.at(c, i) = svd[k].at(i, c);
            EXPECT_LT(Distance(gram[k], want, a), 1e-10) << names[k] << " " << a + 1;
        }
    }
    double scale = 0.0;
    for (double v : svd[4].v) scale = std::max(scale, std::fabs(v));
    for (size_t e = 0; e < svd[4].v.size(); ++e)
        EXPECT_NEAR(std::fabs(gram[4].v[e]), std::fabs(svd[4].v[e]), 1e-10 * scale) << e;

    // T2 and Q per row and the cumulative explained variance from the autoscaled rows.
    const int n = x.rows, m = x.cols, A = 4;
    const Matrix &t = gram[0], &p = gram[1], &stats = gram[2], &variance = gram[3];
    std::vector<double> var(A, 0.0);
    for (int a = 0; a < A; ++a) {
        for (int i = 0; i < n; ++i) var[a] += t.at(i, a) * t.at(i, a);
        var[a] /= n - 1.0;
    }
    std::vector<double> mean(m, 0.0), sd(m, 0.0), ss(A, 0.0);
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < n; ++i) mean[j] += x.at(i, j) / n;
        for (int i = 0; i < n; ++i) sd[j] += (x.at(i, j) - mean[j]) * (x.at(i, j) - mean[j]) / (n - 1.0);
        sd[j] = std::sqrt(sd[j]);
    }
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        double q = 0.0, t2 = 0.0, rowTotal = 0.0;
        for (int a = 0; a < A; ++a) t2 += t.at(i, a) * t.at(i, a) / var[a];
        for (int j = 0; j < m; ++j) {
            const double xs = (x.at(i, j) - mean[j]) / sd[j];
            rowTotal += xs * xs;
            double e = xs;
            for (int a = 0; a < A; ++a) {
                e -= t.at(i, a) * p.at(j, a);
                ss[a] += e * e;
            }
            q += e * e;
        }
        total += rowTotal;
        EXPECT_NEAR(stats.at(i, 0), t2, 1e-10 * t2) << i;
        EXPECT_NEAR(stats.at(i, 1), q, 1e-10 * rowTotal) << i;
    }
    for (int a = 0; a < A; ++a) EXPECT_NEAR(variance.at(a, 2), 100.0 * (1.0 - ss[a] / total), 1e-9) << a + 1;
}

TEST(Solvers, BadInputGetsTheRefusalsOfNipalsAndEveryMethodEnds) {
    const Matrix x = lxtest::RandomMatrix(12, 5, 3);
    Matrix constant = lxtest::MakeMatrix(10, 4, std::vector<double>(40, 2.5)), bad = x;
    bad.at(3, 2) = std::nan("");
    for (const char* method : {"nipals", "auto", "gram", "svd", "krylov"}) {
        SCOPED_TRACE(method);
        lxatest::Request r;
        r.method = method;
        r.components = 2;
        r.x = &bad;
        EXPECT_EQ(lxatest::Fit(r).code, LXA_ERROR_DATA);
        r.x = &x;
        r.components = 20;
        EXPECT_EQ(lxatest::Fit(r).code, LXA_ERROR_MODEL);
        r.components = 2;
        r.x = &constant;
        r.plan = "venetian:3";
        const lxatest::Fitted f = lxatest::Fit(r);
        EXPECT_EQ(f.code, LXA_OK) << f.message;
        const Matrix tiny = lxtest::RandomMatrix(2, 2, 4);
        r.x = &tiny;
        r.plan = "none";
        r.components = 1;
        EXPECT_EQ(lxatest::Fit(r).code, LXA_OK);
    }
    lxatest::Request r;
    r.x = &x;
    r.method = "kernel";
    EXPECT_EQ(lxatest::Fit(r).code, LXA_ERROR_ARGUMENT);
    r.method = "fast";
    EXPECT_EQ(lxatest::Fit(r).code, LXA_ERROR_ARGUMENT);
}

TEST(Solvers, KernelPlsGetsTheRefusalsOfNipalsOnTallAndWideTables) {
    // Not-a-number in X or Y, too many components, constant X or Y, a tiny table, a rank-deficient
    // one (a repeated column): the kernel (every side) and auto end with NIPALS's code and
    // message, and where NIPALS fits, they fit with the same count of components.
    struct Bad { const char* what; Matrix x, y; int components; };
    std::vector<Bad> cases;
    for (const int m : {6, 40}) {
        const Matrix x = lxtest::RandomMatrix(12, m, 31), y = lxtest::RandomMatrix(12, 2, 32);
        Bad nanX{"nan x", x, y, 2}, nanY{"nan y", x, y, 2}, many{"too many", x, y, 13},
            constantX{"constant x", lxtest::MakeMatrix(12, m, std::vector<double>(12 * static_cast<size_t>(m), 2.5)), y, 2},
            constantY{"constant y", x, lxtest::MakeMatrix(12, 2, std::vector<double>(24, 1.0)), 2},
            repeated{"rank-deficient", x, y, 4};
        nanX.x.at(3, 2) = std::nan("");
        nanY.y.at(5, 1) = std::nan("");
        for (int i = 0; i < 12; ++i) repeated.x.at(i, 1) = repeated.x.at(i, 0);
        for (Bad b : {nanX, nanY, many, constantX, constantY, repeated}) cases.push_back(b);
    }
    cases.push_back(Bad{"tiny", lxtest::RandomMatrix(2, 3, 33), lxtest::RandomMatrix(2, 2, 34), 1});
    for (const Bad& b : cases) {
        SCOPED_TRACE(std::string(b.what) + " " + std::to_string(b.x.rows) + " x " + std::to_string(b.x.cols));
        std::vector<std::pair<int, std::string>> seen;
        std::vector<Matrix> weights;
        // The last run: the kernel on the products side (its folds refitted).
        for (const char* method : {"nipals", "kernel", "auto", "products"}) {
            const bool products = std::string(method) == "products";
            const ForcedSide forced(products ? 3 : 0);
            lxatest::Request r;
            r.kind = LXA_KIND_PLS2;
            r.method = products ? "kernel" : method;
            r.components = b.components;
            r.plan = b.x.rows > 2 ? "venetian:3" : "none";
            r.x = &b.x;
            r.y = &b.y;
            const lxatest::Fitted f = lxatest::Fit(r);
            seen.emplace_back(f.code, f.message);
            if (f.code == LXA_OK) weights.push_back(lxatest::Table(f.model, "weights"));
        }
        for (size_t i = 1; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].first, seen[0].first) << i;
            EXPECT_EQ(seen[i].second, seen[0].second) << i;
        }
        for (size_t i = 1; i < weights.size(); ++i) EXPECT_EQ(weights[i].cols, weights[0].cols) << i;
    }
}

// Cancels at the k-th call of the progress callback.
struct Canceller {
    int calls = 0, at = -1;
    std::vector<int> stages;
    static int32_t Call(void* user, int32_t stage, double fraction) {
        auto* c = static_cast<Canceller*>(user);
        EXPECT_GE(fraction, 0.0);
        EXPECT_LE(fraction, 1.0);
        c->stages.push_back(stage);
        return c->calls++ == c->at ? 1 : 0;
    }
};

int CancelledFit(const Matrix& x, const Matrix* y, int kind, const char* method, Canceller& c,
                 LxaModel** model, bool gaps = false, const char* plan = "venetian:4",
                 bool scaleX = true) {
    LxaError* e = nullptr;
    LxaOptions* o = nullptr;
    LxaData* d = nullptr;
    lxa_error_create(&e);
    lxa_options_create(&o, e);
    lxa_data_create(&d, e);
    lxa_options_set_kind(o, kind, e);
    lxa_options_set_components(o, 3, e);
    lxa_options_set_validation(o, plan, e);
    lxa_options_set_method(o, method, e);
    lxa_options_set_progress(o, &Canceller::Call, &c);
    lxa_options_set_scaling(o, 1, scaleX ? 1 : 0, 1, 1, e);
    // NaN cells as missing values: the NIPALS that skips them, whatever the method.
    if (gaps) lxa_options_set_missing(o, "nipals", e);
    lxa_data_set_x(d, x.v.data(), x.rows, x.cols, x.cols, 1, e);
    if (y) lxa_data_set_y(d, y->v.data(), y->rows, y->cols, y->cols, 1, e);
    const int code = lxa_fit(o, d, model, e);
    if (code == LXA_ERROR_CANCELLED) {
        EXPECT_NE(std::string(lxa_error_message(e)).find("cancel"), std::string::npos);
    }
    lxa_data_free(d);
    lxa_options_free(o);
    lxa_error_free(e);
    return code;
}

TEST(Solvers, CancelAtEveryCallOfTheProgressCallbackKeepsNothing) {
    using namespace failing_heap;
    const Matrix complete = lxtest::RandomMatrix(40, 8, 11), y = lxtest::RandomMatrix(40, 2, 12);
    Matrix withGaps = complete;
    for (int i = 0; i < 40; i += 7) withGaps.at(i, (3 * i) % 8) = std::nan("");
    // krylov's blocks (3 + 4 vectors) need a table whose smaller side takes several of them.
    const Matrix larger = lxtest::RandomMatrix(60, 45, 13), wide = lxtest::RandomMatrix(40, 70, 14);
    // The wide kernel autoscaled (folds refitted) and centred only (folds from X Xᵀ).
    // side 3: the products side (its folds refits), tall and wide.
    struct Case { int kind; const char* method; bool gaps; const Matrix* x; bool scaleX = true; int side = 0; };
    for (const Case c : {Case{LXA_KIND_PCA, "gram", false, &complete}, Case{LXA_KIND_PCA, "svd", false, &complete},
                         Case{LXA_KIND_PCA, "nipals", false, &complete}, Case{LXA_KIND_PCA, "krylov", false, &larger},
                         Case{LXA_KIND_PLS2, "kernel", false, &complete}, Case{LXA_KIND_PLS2, "kernel", false, &wide},
                         Case{LXA_KIND_PLS2, "kernel", false, &wide, false},
                         Case{LXA_KIND_PLS2, "nipals", false, &complete}, Case{LXA_KIND_PCA, "auto", true, &withGaps},
                         Case{LXA_KIND_PLS2, "auto", true, &withGaps},
                         Case{LXA_KIND_PLS2, "kernel", false, &complete, true, 3},
                         Case{LXA_KIND_PLS2, "kernel", false, &wide, true, 3}}) {
        SCOPED_TRACE(std::string(c.method) + (c.gaps ? " with gaps" : "") + (c.side == 3 ? " products" : ""));
        const ForcedSide forced(c.side);
        const Matrix& x = *c.x;
        Canceller all;
        LxaModel* model = nullptr;
        ASSERT_EQ(CancelledFit(x, c.kind == LXA_KIND_PCA ? nullptr : &y, c.kind, c.method, all, &model, c.gaps, "venetian:4", c.scaleX), LXA_OK);
        lxa_model_free(model);
        ASSERT_GT(all.calls, 5);
        EXPECT_EQ(all.stages.front(), LXA_STAGE_CALIBRATION);
        EXPECT_EQ(all.stages.back(), LXA_STAGE_VALIDATION);
        for (int k = 0; k < all.calls; ++k) {
            Canceller one;
            one.at = k;
            one.stages.reserve(static_cast<size_t>(all.calls) + 1);  // the test's own blocks, before arming
            model = nullptr;
            g_live = 0;
            t_armed = true;
            const int code = CancelledFit(x, c.kind == LXA_KIND_PCA ? nullptr : &y, c.kind, c.method, one, &model, c.gaps, "venetian:4", c.scaleX);
            t_armed = false;
            EXPECT_EQ(code, LXA_ERROR_CANCELLED) << k;
            EXPECT_EQ(model, nullptr) << k;
            EXPECT_EQ(g_live.load(), 0) << "blocks left after cancelling at call " << k;
            EXPECT_EQ(one.calls, k + 1) << "the fit went on after the cancel";
        }
    }
}

// One NIPALS calibration without validation is asked between its passes and components, not
// only before and after: tables whose components take many passes (close eigenvalues of random
// data) stop at every question, with nothing left on either heap; the fractions of one run
// never go back, and a fit that is asked has the bits of one that is not.
Matrix UniformNoise(int rows, int cols, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Matrix m = lxtest::MakeMatrix(rows, cols, std::vector<double>(static_cast<size_t>(rows) * cols));
    for (double& e : m.v) e = static_cast<double>(rng() >> 11) * 0x1.0p-53 - 0.5;
    return m;
}

TEST(Solvers, ASingleNipalsFitStopsAtEveryQuestionBetweenPasses) {
    using namespace failing_heap;
    // Noise alone: eigenvalues close together, hundreds of passes per component.
    const Matrix x = UniformNoise(300, 120, 21), y = UniformNoise(300, 3, 22);
    const Matrix y1 = UniformNoise(300, 1, 23);
    // The NIPALS that skips gaps is slower per cell: a smaller table asks as often.
    Matrix withGaps = UniformNoise(150, 60, 24);
    const Matrix yGaps = UniformNoise(150, 3, 25);
    for (int i = 0; i < 150; i += 7) withGaps.at(i, (5 * i) % 60) = std::nan("");
    struct Case { const char* name; int kind; const Matrix* x; const Matrix* y; bool gaps; };
    for (const Case c : {Case{"pca", LXA_KIND_PCA, &x, nullptr, false},
                         Case{"pls1", LXA_KIND_PLS1, &x, &y1, false},
                         Case{"pls2", LXA_KIND_PLS2, &x, &y, false},
                         Case{"pca with gaps", LXA_KIND_PCA, &withGaps, nullptr, true},
                         Case{"pls2 with gaps", LXA_KIND_PLS2, &withGaps, &yGaps, true}}) {
        SCOPED_TRACE(c.name);
        struct Watch : Canceller {
            std::vector<double> fractions;
            static int32_t Call(void* user, int32_t stage, double fraction) {
                static_cast<Watch*>(user)->fractions.push_back(fraction);
                return Canceller::Call(user, stage, fraction);
            }
        };
        Watch all;
        LxaModel* model = nullptr;
        {
            LxaError* e = nullptr;
            LxaOptions* o = nullptr;
            LxaData* d = nullptr;
            lxa_error_create(&e);
            lxa_options_create(&o, e);
            lxa_data_create(&d, e);
            lxa_options_set_kind(o, c.kind, e);
            lxa_options_set_components(o, 3, e);
            lxa_options_set_method(o, "nipals", e);
            if (c.gaps) lxa_options_set_missing(o, "nipals", e);
            lxa_options_set_progress(o, &Watch::Call, &all);
            lxa_data_set_x(d, c.x->v.data(), c.x->rows, c.x->cols, c.x->cols, 1, e);
            if (c.y) lxa_data_set_y(d, c.y->v.data(), c.y->rows, c.y->cols, c.y->cols, 1, e);
            ASSERT_EQ(lxa_fit(o, d, &model, e), LXA_OK) << lxa_error_message(e);
            // Asking changes no bit: the same fit without a callback.
            lxatest::Request r;
            r.kind = c.kind;
            r.components = 3;
            r.x = c.x;
            r.y = c.y;
            r.method = "nipals";
            if (c.gaps) r.missing = "nipals";
            const lxatest::Fitted plain = lxatest::Fit(r);
            ASSERT_EQ(plain.code, LXA_OK) << plain.message;
            for (const char* table : {"scores", "loadings"})
                EXPECT_EQ(lxatest::Table(model, table).v, lxatest::Table(plain.model, table).v) << table;
            lxa_model_free(model);
            lxa_data_free(d);
            lxa_options_free(o);
            lxa_error_free(e);
        }
        // Before, after each component but the last, after; PCA and PLS2 also within components.
        const int least = c.kind == LXA_KIND_PLS1 ? 4 : 8;
        EXPECT_GE(all.calls, least);
        for (int stage : all.stages) EXPECT_EQ(stage, LXA_STAGE_CALIBRATION);
        for (size_t i = 1; i < all.fractions.size(); ++i)
            EXPECT_LE(all.fractions[i - 1], all.fractions[i]) << "call " << i;
        EXPECT_EQ(all.fractions.front(), 0.0);
        EXPECT_EQ(all.fractions.back(), 1.0);
        for (int k = 0; k < all.calls; ++k) {
            Canceller one;
            one.at = k;
            one.stages.reserve(static_cast<size_t>(all.calls) + 1);
            model = nullptr;
            g_live = 0;
            lx::AllocationScope scope;
            t_armed = true;
            const int code = CancelledFit(*c.x, c.y, c.kind, "nipals", one, &model, c.gaps, "none");
            t_armed = false;
            EXPECT_EQ(code, LXA_ERROR_CANCELLED) << k;
            EXPECT_EQ(model, nullptr) << k;
            EXPECT_EQ(g_live.load(), 0) << "blocks left after cancelling at call " << k;
            EXPECT_EQ(scope.LiveBlocks(), 0) << "engine blocks left after cancelling at call " << k;
            EXPECT_EQ(one.calls, k + 1) << "the fit went on after the cancel";
        }
    }
}

TEST(Solvers, GramFoldUpdatesGiveTheSameBitsForRowAndColumnMajorTables) {
    // Row-major tables are read in place by the fold updates, others copied once: the same
    // validation either way, for folds from the cross-product (37 columns) and from the folds'
    // triangles (12 columns).
    for (const int cols : {37, 12}) {
        SCOPED_TRACE(cols);
        const Matrix x = lxtest::RandomMatrix(600, cols, 41);
        std::vector<Matrix> seen;
        for (const bool columnMajor : {false, true}) {
            lxatest::Request r;
            r.components = 5;
            r.method = "gram";
            r.plan = "random:5:3";
            r.threads = 0;
            r.x = &x;
            r.xColumnMajor = columnMajor;
            const lxatest::Fitted f = lxatest::Fit(r);
            ASSERT_EQ(f.code, LXA_OK) << f.message;
            EXPECT_EQ(MethodOf(f.model), "gram");
            seen.push_back(lxatest::Table(f.model, "validation_scores_raw"));
            seen.push_back(lxatest::Table(f.model, "explained_variance"));
        }
        EXPECT_EQ(seen[2].v, seen[0].v);
        for (size_t e = 0; e < seen[1].v.size(); ++e)
            if (!std::isnan(seen[1].v[e])) {
                EXPECT_EQ(seen[3].v[e], seen[1].v[e]) << e;
            }
    }
}

}  // namespace
