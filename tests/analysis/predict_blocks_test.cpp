// Class assignment by blocks of rows: lxa_predict_classes over consecutive blocks of any size
// gives, row for row, the bits of one call over every row, for each kind that assigns classes
// (what a host streaming a table larger than memory relies on).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "analysis_helpers.h"
#include "plsda_wine.h"
#include "simca_fitting.h"

namespace {

struct Assigned {
    std::vector<int32_t> assigned, flags;
    std::vector<double> values, t2, q;
};

// Rows [0, rows) of x through the model in blocks of `block` rows (all of them at once for 0).
Assigned ByBlocks(const LxaModel* m, const std::vector<double>& x, int rows, int cols, int block) {
    int32_t classes = 0;
    EXPECT_EQ(lxa_model_class_count(m, &classes, nullptr, nullptr), LXA_OK);
    Assigned a;
    a.assigned.assign(static_cast<size_t>(rows), -1);
    a.flags.assign(static_cast<size_t>(rows), -1);
    a.values.assign(static_cast<size_t>(rows) * classes, -1.0);
    a.t2.assign(static_cast<size_t>(rows), -1.0);
    a.q.assign(static_cast<size_t>(rows), -1.0);
    const int step = block > 0 ? block : rows;
    for (int r = 0; r < rows; r += step) {
        const int n = std::min(step, rows - r);
        EXPECT_EQ(lxa_predict_classes(m, x.data() + static_cast<size_t>(r) * cols, n, cols, cols, 1,
                                      a.assigned.data() + r, a.values.data() + static_cast<size_t>(r) * classes,
                                      a.t2.data() + r, a.q.data() + r, a.flags.data() + r, nullptr),
                  LXA_OK);
    }
    return a;
}

TEST(PredictionByBlocks, EveryClassKindGivesTheBitsOfOneCall) {
    const plsdatest::Wine w = plsdatest::ReadWine(LATENTIX_WINE);
    // Two classes for OPLS-DA: the first two cultivars.
    plsdatest::Wine two = w;
    two.x.clear();
    two.classes.clear();
    two.rows = 0;
    for (int i = 0; i < w.rows; ++i)
        if (w.classes[i] != "cultivar_3") {
            two.classes.push_back(w.classes[i]);
            two.x.insert(two.x.end(), w.x.begin() + static_cast<long>(i) * w.cols,
                         w.x.begin() + static_cast<long>(i + 1) * w.cols);
            ++two.rows;
        }
    struct Case {
        std::string what;
        plsdatest::Result model;
    };
    std::vector<Case> cases;
    for (int kind : {LXA_KIND_PLSDA, LXA_KIND_OPLSDA}) {
        const plsdatest::Wine& data = kind == LXA_KIND_PLSDA ? w : two;
        plsdatest::Request r;
        r.x = &data.x;
        r.rows = data.rows;
        r.cols = data.cols;
        r.classes = data.classes;
        r.kind = kind;
        r.components = kind == LXA_KIND_PLSDA ? 4 : 2;
        cases.push_back({kind == LXA_KIND_PLSDA ? "plsda" : "oplsda", plsdatest::Fit(r)});
    }
    for (int estimate : {LXA_CLASS_MOMENTS, LXA_CLASS_ROBUST, LXA_CLASS_JM}) {
        simcatest::Fitting f = simcatest::WholeWine();
        f.estimate = estimate;
        f.counts = {{"cultivar_2", 4}};
        cases.push_back({"simca estimate " + std::to_string(estimate), simcatest::FitClasses(f)});
    }
    // New objects: the wine rows shifted and scaled a little, so that some fall outside.
    std::vector<double> x = w.x;
    for (size_t k = 0; k < x.size(); ++k) x[k] *= 1.0 + 0.03 * static_cast<double>(k % 7) - 0.09;
    for (const Case& c : cases) {
        ASSERT_EQ(c.model.code, LXA_OK) << c.what << ": " << c.model.message;
        const Assigned whole = ByBlocks(c.model.model, x, w.rows, w.cols, 0);
        int outside = 0;
        for (int32_t f : whole.flags) outside += f != 0;
        EXPECT_GT(outside, 0) << c.what;  // the flags are exercised too
        for (int block : {1, 7, 64}) {
            const Assigned part = ByBlocks(c.model.model, x, w.rows, w.cols, block);
            const std::string what = c.what + ", blocks of " + std::to_string(block);
            EXPECT_EQ(part.assigned, whole.assigned) << what;
            EXPECT_EQ(part.flags, whole.flags) << what;
            EXPECT_EQ(lxtest::FirstBitDifference(part.values, whole.values), -1) << what;
            EXPECT_EQ(lxtest::FirstBitDifference(part.t2, whole.t2), -1) << what;
            EXPECT_EQ(lxtest::FirstBitDifference(part.q, whole.q), -1) << what;
        }
    }
}

}  // namespace
