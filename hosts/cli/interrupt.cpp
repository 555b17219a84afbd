#include "interrupt.h"

#include <cmath>

namespace lxcli {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

FitWatch::FitWatch(const Progress& progress, std::string label)
    : progress_(progress), label_(std::move(label)), shown_(std::chrono::steady_clock::now()) {
    g_interrupted = 0;
    struct sigaction on {};
    on.sa_handler = OnInterrupt;
    sigemptyset(&on.sa_mask);
    sigaction(SIGINT, &on, &previous_);
}

FitWatch::~FitWatch() { sigaction(SIGINT, &previous_, nullptr); }

void FitWatch::Attach(LxaOptions* options) { lxa_options_set_progress(options, &FitWatch::Callback, this); }

void FitWatch::Attach(LxaAccumulator* accumulator) {
    lxa_accumulator_set_progress(accumulator, &FitWatch::Callback, this);
}

bool FitWatch::Interrupted() { return g_interrupted != 0; }

int32_t FitWatch::Callback(void* user, int32_t stage, double fraction) {
    auto* w = static_cast<FitWatch*>(user);
    if (g_interrupted) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (now - w->shown_ >= std::chrono::milliseconds(100)) {
        w->shown_ = now;
        const int percent = static_cast<int>(std::floor(100.0 * fraction));
        w->progress_(w->label_ + (stage == LXA_STAGE_VALIDATION ? ": validation " : ": calibration ") +
                     std::to_string(percent) + "%");
    }
    return 0;
}

}  // namespace lxcli
