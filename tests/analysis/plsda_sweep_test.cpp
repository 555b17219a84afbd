// Every allocation of a PLS-DA session failed in turn, on the library's heap and on the engine's
// blocks: each failure comes back as LXA_ERROR_MEMORY and leaves nothing behind. A program of its
// own, since it replaces operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "failing_heap.h"
#include "plsda_wine.h"

using namespace failing_heap;

namespace {

using namespace plsdatest;

// Every sixth wine (30 objects); the test set every sixth from the fourth, with one label the
// model does not know.
struct Small {
    std::vector<double> x, testX;
    std::vector<std::string> classes, testClasses;
    int rows = 0, testRows = 0, cols = 0;
    Small() {
        const Wine w = ReadWine(LATENTIX_WINE);
        cols = w.cols;
        for (int i = 0; i < w.rows; ++i) {
            const auto row = w.x.begin() + static_cast<long>(i) * w.cols;
            if (i % 6 == 0) {
                x.insert(x.end(), row, row + w.cols);
                classes.push_back(w.classes[i]);
                ++rows;
            } else if (i % 6 == 3) {
                testX.insert(testX.end(), row, row + w.cols);
                testClasses.push_back(testRows == 2 ? "cultivar_9" : w.classes[i]);
                ++testRows;
            }
        }
    }
};

// A host session: fit under the plan, the classification accessors, a document round trip and
// predict. The first failing code.
int Session(const Small& s, const char* plan) {
    LxaError* e = nullptr;
    LxaOptions* o = nullptr;
    LxaData* d = nullptr;
    LxaModel* m = nullptr;
    LxaModel* loaded = nullptr;
    char* text = nullptr;
    const std::vector<const char*> labels = Pointers(s.classes),
                                   testLabels = Pointers(s.testClasses);
    std::vector<int32_t> counts(16), assigned(s.rows), flags(s.rows);
    std::vector<double> values(static_cast<std::size_t>(s.rows) * 3), t2(s.rows), q(s.rows);
    int32_t rows = 0, cols = 0, notes = 0;
    double ber = 0.0;
    const char* note = nullptr;
    t_armed = g_sweeping;
    if (lxa_error_create(&e) != LXA_OK) {
        t_armed = false;
        return LXA_ERROR_MEMORY;
    }
    const bool test = std::string(plan) == "test";
    int code = lxa_options_create(&o, e);
    if (!code) code = lxa_options_set_kind(o, LXA_KIND_PLSDA, e);
    if (!code) code = lxa_options_set_components(o, 3, e);
    if (!code) code = lxa_options_set_validation(o, plan, e);
    if (!code) code = lxa_data_create(&d, e);
    if (!code) code = lxa_data_set_x(d, s.x.data(), s.rows, s.cols, s.cols, 1, e);
    if (!code) code = lxa_data_set_classes_text(d, labels.data(), s.rows, e);
    if (!code && test)
        code = lxa_data_set_test(d, s.testX.data(), s.testRows, s.cols, s.cols, 1, nullptr, 0, 0, 0,
                                 e);
    if (!code && test) code = lxa_data_set_test_classes_text(d, testLabels.data(), s.testRows, e);
    if (!code) code = lxa_fit(o, d, &m, e);
    if (!code) code = lxa_model_confusion(m, 2, 1, counts.data(), &rows, &cols, e);
    if (!code) code = lxa_model_class_figure(m, "val_ber", 2, 0, &ber, e);
    if (!code) lxa_model_class_note_count(m, &notes);
    if (!code && notes > 0) code = lxa_model_class_note(m, 0, &note, e);
    if (!code) code = lxa_model_save_string(m, &text, e);
    if (!code) code = lxa_model_load_string(text, &loaded, e);
    if (!code)
        code = lxa_predict_classes(loaded, s.x.data(), s.rows, s.cols, s.cols, 1, assigned.data(),
                                   values.data(), t2.data(), q.data(), flags.data(), e);
    t_armed = false;
    lxa_string_free(text);
    lxa_model_free(loaded);
    lxa_model_free(m);
    lxa_data_free(d);
    lxa_options_free(o);
    lxa_error_free(e);
    return code;
}

TEST(PlsdaAllocationSweep, EveryAllocationFailedInTurnGivesMemoryAndNoLeak) {
    const Small s;
    for (const char* plan : {"stratified:3:5", "test"}) {
        ASSERT_EQ(Session(s, plan), LXA_OK) << plan;
        const auto session = [&] { return Session(s, plan); };
        for (bool persistent : {false, true}) {
            EXPECT_GT(SweepHeap(session, persistent, plan), 100) << plan << " " << persistent;
            EXPECT_GT(SweepEngineBlocks(session, persistent, plan), 10) << plan << " " << persistent;
        }
    }
}

}  // namespace
