// Ctrl-C and the progress line during a fit. While a FitWatch lives, SIGINT only sets a flag;
// the library's progress callback (on this thread, several times a second) sees it and ends the
// fit (LXA_ERROR_CANCELLED: nothing was kept, nothing is written), and otherwise shows the
// stage and the fraction done on the terminal's progress line.
#pragma once

#include <chrono>
#include <csignal>
#include <string>

#include "analysis.h"
#include "latentix/analysis.h"

namespace lxcli {

class FitWatch {
public:
    FitWatch(const Progress& progress, std::string label);
    ~FitWatch();
    FitWatch(const FitWatch&) = delete;
    FitWatch& operator=(const FitWatch&) = delete;
    // Hands the callback to the options, or to an accumulator's adds.
    void Attach(LxaOptions* options);
    void Attach(LxaAccumulator* accumulator);
    // Whether Ctrl-C came since the watch started (for work between library calls).
    static bool Interrupted();

private:
    static int32_t Callback(void* user, int32_t stage, double fraction);
    const Progress& progress_;
    std::string label_;
    std::chrono::steady_clock::time_point shown_;
    struct sigaction previous_ {};
};

}  // namespace lxcli
