// The thread team and every parallel path against the single-threaded run: kernels, column
// statistics and scaling, host cell reads and whole NIPALS decompositions at 2, 3, 7 and 16
// threads, with every job split down to single cells (grain 1), over odd sizes with
// not-a-number and infinite values, compared bit for bit with a team of one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "frame/host_cells.h"
#include "numeric/kernels.h"
#include "numeric/scaling.h"
#include "numeric/thread_team.h"
#include "numeric/wide_kernels.h"
#include "pca/nipals_pca.h"
#include "pls1/nipals_pls1.h"
#include "pls2/nipals_pls2.h"
#include "reference_loops.h"
#include "test_support.h"

namespace {

using namespace lxref;

constexpr int kThreadCounts[] = {2, 3, 7, 16};

// Runs work on a team of `threads` (1: the calling thread alone), every job split to the cell.
struct Threads {
    explicit Threads(int threads) {
        lx::SetThreadBudgetForTesting(threads);
        lx::SetParallelGrainForTesting(1);
    }
    ~Threads() {
        lx::SetThreadBudgetForTesting(0);
        lx::SetParallelGrainForTesting(0);
        lx::SetThreadStartLimitForTesting(-1);
    }
};

// Everything one case computes, flattened: the same case at any thread count must give it.
Vec RunKernels(const Matrix& x, const Vec& p, const Vec& u) {
    const int n = x.rows, m = x.cols;
    const size_t rn = static_cast<size_t>(n), rm = static_cast<size_t>(m);
    const lx::TeamScope team(static_cast<double>(n) * m);
    Vec out;
    auto keep = [&out](const Vec& part) { out.insert(out.end(), part.begin(), part.end()); };
    Vec t(rn, 7.0), v(rm, 7.0), tb(rn, 7.0), vb(rm, 7.0);
    lx::MultiplyMatrixVector(x.v.data(), n, m, p.data(), t.data());
    lx::MultiplyTransposedVector(x.v.data(), n, m, u.data(), v.data());
    lx::MultiplyBothWays(x.v.data(), n, m, p.data(), tb.data(), vb.data());
    Vec xt(rn * rm), tc(rn, 7.0), vc(rm, 7.0);
    lx::Transpose(x.v.data(), n, m, xt.data());
    lx::MultiplyBothWaysByColumns(x.v.data(), xt.data(), n, m, p.data(), tc.data(), vc.data());
    keep(tc);
    keep(vc);
    keep(t);
    keep(v);
    keep(tb);
    keep(vb);
    Vec outer = x.v;
    lx::SubtractOuterProduct(outer.data(), n, m, u.data(), p.data());
    keep(outer);
    for (bool deflate : {false, true})
        for (bool multiply : {false, true}) {
            Vec xd = x.v, vd(rm, 7.0), sums(rm, 7.0);
            double largest = 7.0;
            lx::DeflateSumAndMultiply(xd.data(), n, m, deflate ? u.data() : nullptr, p.data(),
                                      u.data(), multiply ? vd.data() : nullptr, sums.data(),
                                      &largest);
            keep(xd);
            keep(vd);
            keep(sums);
            keep({largest});
        }
    for (bool center : {false, true})
        for (bool scale : {false, true}) {
            Vec xs = x.v, mean(rm, 7.0), sd(rm, 7.0);
            lx::Autoscale(xs.data(), n, m, center, scale, mean.data(), sd.data());
            keep(xs);
            keep(mean);
            keep(sd);
        }
    return out;
}

TEST(ThreadIdentity, KernelsAndScalingGiveTheSingleThreadedBits) {
    const int sizes[][2] = {{1, 1}, {2, 3}, {7, 13}, {13, 7}, {37, 101}, {101, 37}, {257, 19},
                            {9, 531}};
    uint64_t seed = 40;
    for (const auto& size : sizes) {
        for (Special special : kSpecials) {
            const Matrix x = Data(size[0], size[1], seed++, special);
            const Vec p = Data(1, size[1], seed++, special).v;
            const Vec u = Data(1, size[0], seed++, special).v;
            Vec alone;
            {
                const Threads one(1);
                alone = RunKernels(x, p, u);
            }
            for (int threads : kThreadCounts) {
                SCOPED_TRACE(::testing::Message() << size[0] << " x " << size[1] << " special "
                                                  << static_cast<int>(special) << ", "
                                                  << threads << " threads");
                const Threads team(threads);
                EXPECT_EQ(FirstBitDifference(RunKernels(x, p, u), alone), -1);
            }
        }
    }
}

// The three decompositions (their own teams) and the host-cell reads, whole and split.
Vec RunDecompositions(const Matrix& x, const Matrix& y) {
    const int n = x.rows, m = x.cols, k = y.cols, a = 4;
    const size_t rn = static_cast<size_t>(n), rm = static_cast<size_t>(m), ra = 4;
    Vec out;
    auto keep = [&out](const Vec& part) { out.insert(out.end(), part.begin(), part.end()); };
    {
        Vec xs = x.v, t(ra * rn), p(ra * rm);
        std::vector<int> passes(ra);
        keep({static_cast<double>(lx::NipalsPca(xs.data(), n, m, a, t.data(), p.data(), passes.data()))});
        keep(xs);
        keep(t);
        keep(p);
        keep(Vec(passes.begin(), passes.end()));
    }
    {
        Vec xs = x.v, ys(rn), t(ra * rn), u(ra * rn), p(ra * rm), w(ra * rm), q(ra);
        for (size_t i = 0; i < rn; ++i) ys[i] = y.v[i * static_cast<size_t>(k)];
        const lx::Pls1Tables tables{t.data(), u.data(), p.data(), w.data(), q.data()};
        keep({static_cast<double>(lx::NipalsPls1(xs.data(), ys.data(), n, m, a, tables))});
        for (const Vec* part : {&xs, &ys, &t, &u, &p, &w, &q}) keep(*part);
    }
    {
        const size_t rk = static_cast<size_t>(k);
        Vec xs = x.v, t(ra * rn), u(ra * rn), p(ra * rm), w(ra * rm), q(ra * rk);
        std::vector<int> passes(ra);
        const lx::Pls2Tables tables{t.data(), u.data(), p.data(), w.data(), q.data()};
        keep({static_cast<double>(
            lx::NipalsPls2(xs.data(), y.v.data(), n, m, k, a, tables, passes.data()))});
        for (const Vec* part : {&xs, &t, &u, &p, &w, &q}) keep(*part);
        keep(Vec(passes.begin(), passes.end()));
    }
    {
        // Host cells: the whole matrix, and split around rows [n/3, n/3 + n/4).
        const std::vector<LxCell> cells = lxtest::HostCells(x);
        Vec whole(rn * rm, 7.0);
        lx::ReadHostMatrix(cells.data(), n, m, whole.data());
        keep(whole);
        const int length = n / 4, start = n / 3;
        Vec train((rn - static_cast<size_t>(length)) * rm, 7.0), held(static_cast<size_t>(length) * rm, 7.0);
        lx::ReadHostMatrixSplit(cells.data(), n, m, length, start, train.data(), held.data());
        keep(train);
        keep(held);
        // Split by a fold plan (venetian blinds, three folds): held rows interleave the others.
        std::vector<int> foldOf(rn);
        for (size_t i = 0; i < rn; ++i) foldOf[i] = static_cast<int>(i % 3);
        const size_t nHeld = (rn + 1) / 3;
        Vec trainByFold((rn - nHeld) * rm, 7.0), heldByFold(nHeld * rm, 7.0);
        lx::ReadHostMatrixByFold(cells.data(), n, m, foldOf.data(), 1, trainByFold.data(),
                                 heldByFold.data());
        keep(trainByFold);
        keep(heldByFold);
        Vec flat(rn * rm, 7.0);
        {
            const lx::TeamScope team(static_cast<double>(n) * m);
            lx::ReadHostCells(cells.data(), rn * rm, flat.data());
        }
        keep(flat);
    }
    return out;
}

TEST(ThreadIdentity, DecompositionsAndHostReadsGiveTheSingleThreadedBits) {
    const int sizes[][2] = {{3, 2}, {13, 7}, {7, 13}, {41, 103}, {103, 41}, {300, 17}};
    uint64_t seed = 90;
    for (const auto& size : sizes) {
        for (Special special : {Special::kNone, Special::kBoth}) {
            // Autoscaled data as the drivers decompose it, with the special cells kept.
            Matrix x = Data(size[0], size[1], seed++, special);
            Matrix y = Data(size[0], 3, seed++, Special::kNone);
            Vec mean(static_cast<size_t>(size[1])), sd(static_cast<size_t>(size[1]));
            lx::Autoscale(x.v.data(), x.rows, x.cols, true, true, mean.data(), sd.data());
            Vec alone;
            {
                const Threads one(1);
                alone = RunDecompositions(x, y);
            }
            for (int threads : kThreadCounts) {
                SCOPED_TRACE(::testing::Message() << size[0] << " x " << size[1] << " special "
                                                  << static_cast<int>(special) << ", "
                                                  << threads << " threads");
                const Threads team(threads);
                EXPECT_EQ(FirstBitDifference(RunDecompositions(x, y), alone), -1);
            }
        }
    }
}

TEST(ThreadIdentity, ThreadsTheSystemRefusesLeaveAStillCorrectSmallerTeam) {
    const Matrix x = Data(61, 47, 5, Special::kBoth);
    const Matrix y = Data(61, 3, 6, Special::kNone);
    Vec alone;
    {
        const Threads one(1);
        alone = RunDecompositions(x, y);
    }
    for (int starts : {0, 1, 2, 5}) {
        SCOPED_TRACE(::testing::Message() << starts << " starts allowed");
        const Threads team(7);
        lx::SetThreadStartLimitForTesting(starts);
        {
            const lx::TeamScope scope(1e9);
            ASSERT_NE(lx::CurrentTeam(), nullptr) << "a team of one still serves as the team";
            EXPECT_EQ(lx::CurrentTeam()->size(), 7) << "no thread starts before the first job";
            auto nothing = [](int, int) {};
            lx::CurrentTeam()->Run(nothing);
            EXPECT_EQ(lx::CurrentTeam()->size(), starts + 1);
        }
        EXPECT_EQ(FirstBitDifference(RunDecompositions(x, y), alone), -1);
    }
}

// The AVX2 compilation of the wide kernels against the baseline (SSE2) one, alone and on a team.
TEST(VectorPaths, Avx2GivesTheBaselineBits) {
    if (!lx::Avx2Available()) GTEST_SKIP() << "this processor has no AVX2";
    const int sizes[][2] = {{1, 1}, {7, 13}, {13, 7}, {37, 101}, {101, 37}, {9, 531}};
    uint64_t seed = 300;
    for (const auto& size : sizes)
        for (Special special : kSpecials)
            for (int threads : {1, 3}) {
                SCOPED_TRACE(::testing::Message() << size[0] << " x " << size[1] << " special "
                                                  << static_cast<int>(special) << ", " << threads
                                                  << " threads");
                Matrix x = Data(size[0], size[1], seed++, special);
                const Vec p = Data(1, size[1], seed++, special).v;
                const Vec u = Data(1, size[0], seed++, special).v;
                const Matrix y = Data(size[0], 3, seed++, Special::kNone);
                const Threads team(threads);
                lx::SetVectorPathForTesting(1);
                const Vec baseline = RunKernels(x, p, u);
                const Vec baselineFits = RunDecompositions(x, y);
                lx::SetVectorPathForTesting(2);
                EXPECT_TRUE(lx::UseAvx2());
                const Vec wide = RunKernels(x, p, u);
                const Vec wideFits = RunDecompositions(x, y);
                lx::SetVectorPathForTesting(0);
                EXPECT_EQ(FirstBitDifference(wide, baseline), -1) << "kernels";
                EXPECT_EQ(FirstBitDifference(wideFits, baselineFits), -1) << "decompositions";
            }
}

TEST(ThreadTeam, EveryChunkIsDoneOnceWhicheverMembersJoin) {
    const Threads budget(7);
    const lx::TeamScope scope(1e9);
    lx::Team* team = lx::CurrentTeam();
    ASSERT_NE(team, nullptr);
    ASSERT_EQ(team->size(), 7);
    for (size_t count : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 1001u, 100000u})
        for (size_t chunk : {1u, 8u, 32u, 5000u}) {
            std::vector<std::atomic<int>> done(count);
            for (auto& d : done) d.store(0);
            std::atomic<int> nested{0};
            lx::ForChunks(count, chunk, 1e9, [&](size_t begin, size_t end) {
                EXPECT_LE(end, count);
                EXPECT_LT(begin, end + (count == 0 ? 1 : 0));
                // Inside a member no new team starts (the caller alone keeps the outer team).
                const lx::TeamScope inner(1e9);
                if (lx::CurrentTeam() != nullptr && lx::CurrentTeam() != team) nested.fetch_add(1);
                for (size_t i = begin; i < end; ++i) done[i].fetch_add(1);
            });
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(done[i].load(), 1) << count << " " << chunk << " " << i;
            EXPECT_EQ(nested.load(), 0) << "a member never starts a team of its own";
        }
    // A job offered to the team runs at least on the caller, at most once per member.
    std::vector<std::atomic<int>> runs(7);
    for (auto& r : runs) r.store(0);
    auto job = [&](int member, int members) {
        EXPECT_EQ(members, 7);
        runs[static_cast<size_t>(member)].fetch_add(1);
    };
    for (int round = 0; round < 200; ++round) team->Run(job);
    EXPECT_EQ(runs[0].load(), 200);
    for (auto& r : runs) EXPECT_LE(r.load(), 200);
}

void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr)
        unsetenv(name);
    else
        setenv(name, value, 1);
#endif
}

TEST(ThreadTeam, BudgetComesFromLatentixThreadsOrTheAffinityMask) {
    const char* saved = std::getenv("LATENTIX_THREADS");
    const std::string keep = saved != nullptr ? saved : "";
    SetVariable("LATENTIX_THREADS", nullptr);
    const int processors = lx::ThreadBudget();
    EXPECT_GE(processors, 1);
    const struct {
        const char* text;
        int expected;  // 0: the affinity mask's count
    } cases[] = {{"1", 1}, {"3", 3}, {" 12 ", 12}, {"0", 0}, {"-2", 0}, {"4x", 0}, {"", 0},
                 {"abc", 0}, {"99999999999", 0}};
    for (const auto& c : cases) {
        SetVariable("LATENTIX_THREADS", c.text);
        EXPECT_EQ(lx::ThreadBudget(), c.expected > 0 ? c.expected : processors)
            << "LATENTIX_THREADS='" << c.text << "'";
    }
    SetVariable("LATENTIX_THREADS", saved != nullptr ? keep.c_str() : nullptr);
}

TEST(ThreadTeam, SmallJobsStayOnTheCallingThread) {
    const char* saved = std::getenv("LATENTIX_GRAIN");
    const std::string keep = saved != nullptr ? saved : "";
    SetVariable("LATENTIX_GRAIN", nullptr);
    lx::SetThreadBudgetForTesting(8);
    {
        // The bundled gasoline data (60 x 401) is below the default grain's two members.
        const lx::TeamScope scope(60.0 * 401.0);
        EXPECT_EQ(lx::CurrentTeam(), nullptr);
        EXPECT_EQ(lx::MembersFor(60.0 * 401.0), 1);
    }
    {
        const lx::TeamScope scope(2000.0 * 2000.0);
        ASSERT_NE(lx::CurrentTeam(), nullptr);
        EXPECT_EQ(lx::MembersFor(10.0), 1) << "a small job on a large call's team";
        // Small sweeps run on the calling thread and start no worker; the first sweep worth
        // splitting starts them.
        std::vector<int> done(100000, 0);
        int* cells = done.data();
        lx::ForChunks(done.size(), 64, 1000.0, [=](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i) ++cells[i];
        });
        EXPECT_FALSE(lx::CurrentTeam()->started());
        lx::ForChunks(done.size(), 64, 2000.0 * 2000.0, [=](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i) ++cells[i];
        });
        EXPECT_TRUE(lx::CurrentTeam()->started());
        for (int c : done) ASSERT_EQ(c, 2);
    }
    lx::SetThreadBudgetForTesting(0);
    SetVariable("LATENTIX_GRAIN", saved != nullptr ? keep.c_str() : nullptr);
}

}  // namespace
