// Progress and cancel inside a fit: the caller's callback, asked between passes, blocks of rows
// and folds (on the calling thread only), and told the stage and the fraction of it done. A
// non-zero answer ends the fit with kCancelled; everything the fit obtained is released on the
// way out (owning buffers and containers), so nothing is kept.
#pragma once

#include "analysis/failure.h"
#include "nipals/stop_check.h"

namespace lxa {

// Stages, the LXA_STAGE_* values of include/latentix/analysis.h.
enum Stage : int { kStageCalibration = 1, kStageValidation = 2, kStageFigures = 3 };

struct Progress {
    int (*callback)(void* user, int stage, double fraction) = nullptr;
    void* user = nullptr;
    // Fractions of a sub-range [from, to) of a stage, for work nested inside a stage.
    int stage = kStageCalibration;
    double from = 0.0, to = 1.0;

    void Report(double fraction) const {
        if (Stopped(fraction)) Cancelled();
    }
    // The callback's answer without throwing (false without a callback): for the engine's
    // questions between passes (AsStopCheck), which must not unwind through the engine.
    bool Stopped(double fraction) const {
        return callback != nullptr && callback(user, stage, from + (to - from) * fraction) != 0;
    }
    [[noreturn]] static void Cancelled() {
        Fail(kCancelled, "the fit was cancelled (the progress callback asked to stop)");
    }
    // The engine's question (nipals/stop_check.h) answered by this progress; none without a
    // callback, so the engine runs as it does for the exports. The Progress must outlive the fit.
    lx::StopCheck AsStopCheck() const {
        lx::StopCheck check;
        if (callback == nullptr) return check;
        check.ask = [](void* self, double fraction) {
            return static_cast<const Progress*>(self)->Stopped(fraction) ? 1 : 0;
        };
        check.user = const_cast<Progress*>(this);
        return check;
    }
    Progress Part(double a, double b) const {
        Progress p = *this;
        p.from = from + (to - from) * a;
        p.to = from + (to - from) * b;
        return p;
    }
    Progress At(int s) const {
        Progress p = *this;
        p.stage = s;
        p.from = 0.0;
        p.to = 1.0;
        return p;
    }
};

// A part of a progress handed to a nested fit through the options' raw callback (Options'
// progress and progressUser): the nested fit's reports, whatever their stage, land in
// [part.from, part.to) of part's stage, so fits run one after another report as one stage.
struct NestedProgress {
    Progress part;
    static int Call(void* user, int /*stage*/, double fraction) {
        return static_cast<const NestedProgress*>(user)->part.Stopped(fraction) ? 1 : 0;
    }
};

}  // namespace lxa
