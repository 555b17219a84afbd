// Running sums of jobs that run side by side on the team's threads, each job's sums on cache
// lines of their own: a job writes its sums at every row, and two jobs' sums on one line would
// send the line from processor to processor at every write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lxa {

class JobSums {
public:
    // jobs x perJob sums, all 0. Throws std::bad_alloc.
    JobSums(std::size_t jobs, std::size_t perJob)
        : stride_((perJob + kLine - 1) / kLine * kLine), store_(jobs * stride_ + kLine, 0.0) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(store_.data());
        base_ = store_.data() + (kLine - at / sizeof(double) % kLine) % kLine;
    }
    // The sums of job j (perJob of them).
    double* operator[](std::size_t job) const { return base_ + job * stride_; }

private:
    static constexpr std::size_t kLine = 64 / sizeof(double);
    std::size_t stride_;
    std::vector<double> store_;
    double* base_ = nullptr;
};

}  // namespace lxa
