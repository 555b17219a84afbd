// Whole export calls at 2, 3, 7 and 16 threads against one thread: every model (PCA, PLS1,
// PLS2), every validation mode (none, a test set, ten-fold cross-validation) and centring and
// scaling switched on and off, over odd sizes with not-a-number and infinite cells, every job
// split down to single cells so even these small calls run on the whole team. Every table the
// Out... call writes must have the single-threaded bits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "latentix.h"
#include "model_calls.h"
#include "numeric/thread_team.h"

namespace lxtest {
namespace {

ModelCall Call(Kind kind, int rows, int cols, int mode, bool switches, bool special, uint64_t seed) {
    ModelCall c;
    c.kind = kind;
    c.x = RandomMatrix(rows, cols, seed);
    if (special) {
        c.x.at(rows / 2, cols / 3) = std::numeric_limits<double>::quiet_NaN();
        c.x.at(rows - 1, cols - 1) = std::numeric_limits<double>::infinity();
    }
    c.y = RandomMatrix(rows, kind == Kind::kPls2 ? 3 : 1, seed + 1);
    c.components = 3;
    c.centerX = c.scaleX = c.centerY = c.scaleY = switches ? 1 : 0;
    if (mode == 1) {
        c.testX = RandomMatrix(5, cols, seed + 2);
        c.testY = RandomMatrix(5, kind == Kind::kPls2 ? 3 : 1, seed + 3);
        c.xValidation = c.yValidation = 5;
    } else if (mode == 2) {
        c.xValidation = c.yValidation = LX_CROSS_VALIDATION;
    }
    return c;
}

// Equal statuses and tables bit for bit, where any two not-a-numbers count as equal: when both
// operands of an addition are not-a-numbers the hardware keeps the first, and the compiler may
// order a commutative operation's operands differently in the single-threaded and the team's
// loops, so which payload survives is not a property of the arithmetic (as in the kernels'
// identity tests). Every other value, signed zeros and infinities included, must match.
bool SameTables(const ModelResult& a, const ModelResult& b) {
    if (a.status != b.status || a.outStatus != b.outStatus || a.tables.size() != b.tables.size())
        return false;
    for (size_t k = 0; k < a.tables.size(); ++k) {
        if (a.tables[k].size() != b.tables[k].size()) return false;
        for (size_t e = 0; e < a.tables[k].size(); ++e) {
            const double x = a.tables[k][e], y = b.tables[k][e];
            if (!SameBits(x, y) && !(std::isnan(x) && std::isnan(y))) return false;
        }
    }
    return true;
}

TEST(ThreadIdentity, EveryModelAndModeGivesTheSingleThreadedTables) {
    const int sizes[][2] = {{13, 7}, {23, 41}, {67, 19}};
    uint64_t seed = 700;
    int compared = 0;
    for (Kind kind : {Kind::kPca, Kind::kPls1, Kind::kPls2})
        for (const auto& size : sizes)
            for (int mode : {0, 1, 2})
                for (bool switches : {true, false})
                    for (bool special : {false, true}) {
                        const ModelCall call = Call(kind, size[0], size[1], mode, switches, special, seed++);
                        lx::SetThreadBudgetForTesting(1);
                        const ModelResult alone = RunModel(call);
                        lx::SetParallelGrainForTesting(1);
                        for (int threads : {2, 3, 7, 16}) {
                            SCOPED_TRACE(::testing::Message()
                                         << KindName(kind) << " " << size[0] << " x " << size[1]
                                         << " mode " << mode << " switches " << switches
                                         << " special " << special << ", " << threads << " threads");
                            lx::SetThreadBudgetForTesting(threads);
                            const ModelResult threaded = RunModel(call);
                            EXPECT_TRUE(SameTables(threaded, alone));
                            EXPECT_TRUE(threaded.guardsIntact);
                            ++compared;
                        }
                        lx::SetParallelGrainForTesting(0);
                        lx::SetThreadBudgetForTesting(0);
                        if (alone.status == 1) {
                            EXPECT_EQ(alone.outStatus, 1);
                        }
                    }
    EXPECT_EQ(compared, 3 * 3 * 3 * 2 * 2 * 4);
}

}  // namespace
}  // namespace lxtest
