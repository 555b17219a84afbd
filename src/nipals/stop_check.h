// A caller's question to a NIPALS decomposition: stop now? Asked on the thread that called the
// decomposition, between passes (after about kCellsPerQuestion cells of work since the last
// question) and after each component but the last, with the share of the decomposition done:
// (components finished + an estimate of the current component's share) / components asked.
// A non-zero answer ends the decomposition with kStopped; its tables then hold nothing usable.
// Without a question (ask null) the decomposition runs exactly as it does without this header:
// the passes' arithmetic never depends on it.
#pragma once

#include <cmath>
#include <cstddef>

namespace lx {

struct StopCheck {
    int (*ask)(void* user, double fraction) = nullptr;
    void* user = nullptr;
};

// The status of a decomposition (and of FitModel) ended by its StopCheck.
constexpr int kStopped = -2;

// Cells of X read between two questions: about a millisecond of one core's passes, so a caller's
// answer comes well within 0.1 s of work and its cost stays below a percent of the fit's.
constexpr double kCellsPerQuestion = 1048576.0;

// The largest |t[i] - tPrev[i]| of n scores; a not-a-number difference does not count.
inline double LargestMove(const double* t, const double* tPrev, std::size_t n) {
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = std::fabs(t[i] - tPrev[i]);
        if (d > largest) largest = d;
    }
    return largest;
}

// Paces one decomposition's questions and estimates the current component's share. An inner
// iteration shrinks the score movement about geometrically, so the share of the way from the
// first pass's movement down to the tolerance, on a log scale, grows about linearly with the
// passes. The share never goes back within a component and stays below 1 until it ends.
class StopAsker {
  public:
    StopAsker(const StopCheck& check, int components, double cellsPerPass)
        : check_(check), components_(components > 0 ? components : 1), cellsPerPass_(cellsPerPass) {}

    bool on() const { return check_.ask != nullptr; }

    // A new component's inner iteration begins.
    void StartComponent(int a) {
        component_ = a;
        firstMove_ = -1.0;
        share_ = 0.0;
    }
    // Notes a pass whose scores moved by `move` against a tolerance `tol`; true when it is time
    // to ask.
    bool Pass(double move, double tol) {
        if (firstMove_ < 0.0) firstMove_ = move;
        if (firstMove_ > tol && move < firstMove_ && move > 0.0) {
            const double s = std::log(firstMove_ / move) / std::log(firstMove_ / tol);
            if (s > share_) share_ = s < 0.99 ? s : 0.99;
        }
        cells_ += cellsPerPass_;
        return cells_ >= kCellsPerQuestion;
    }
    // Asks with the current component's share; true: stop.
    bool AskWithin() { return Ask((component_ + share_) / components_); }
    // Asks after component a ended; true: stop.
    bool AskAfter(int a) { return Ask(static_cast<double>(a + 1) / components_); }

  private:
    bool Ask(double fraction) {
        cells_ = 0.0;
        return check_.ask(check_.user, fraction) != 0;
    }
    StopCheck check_;
    double components_, cellsPerPass_;
    double cells_ = 0.0, firstMove_ = -1.0, share_ = 0.0;
    int component_ = 0;
};

}  // namespace lx
