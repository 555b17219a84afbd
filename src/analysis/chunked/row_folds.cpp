#include "analysis/chunked/row_folds.h"

#include <climits>
#include <string>

#include "analysis/failure.h"

namespace lxa {
namespace chunked {
namespace {

// contiguous:K over n rows: fold f starts at f (n / K) + min(f, n mod K).
long long ContiguousStart(long long n, int k, int fold) {
    const long long size = n / k, rem = n % k;
    return fold * size + (fold < rem ? fold : rem);
}

}  // namespace

RowFolds::RowFolds(const Plan& plan, long long total) : plan_(plan), total_(total) {
    const std::string text = PlanText(plan);
    switch (plan.kind) {
        case Plan::kNone:
            return;
        case Plan::kContiguous:
        case Plan::kVenetian:
        case Plan::kRandom:
        case Plan::kLoo:
            break;
        default:
            Fail(kArgument, "validation plan \"" + text + "\" cannot be decided from the row number alone (" +
                                (plan.kind == Plan::kTest ? "a test set is its own rows: predict it with the model"
                                                          : "its folds read a label per row") +
                                "); accumulated rows take contiguous:K, venetian:K, random:K:SEED or loo",
                 "plan");
    }
    if (total < 0) Fail(kArgument, "the row count cannot be negative (got " + std::to_string(total) + ")", "rows");
    if (total > INT_MAX)
        Fail(kArgument, "cross-validation takes at most 2147483647 rows (got " + std::to_string(total) + ")", "rows");
    if (total == 0 && plan.kind != Plan::kVenetian)
        Fail(kArgument, "validation plan \"" + text + "\" needs the number of rows the source will hold (its folds "
                        "depend on it); give it, or use venetian:K, whose folds do not", "rows");
    folds_ = plan.kind == Plan::kLoo ? static_cast<int>(total) : plan.folds;
    if (plan.kind == Plan::kLoo && total < 2) Fail(kModel, "leave-one-out needs at least two objects", "plan");
    // Each fold keeps an accumulator of its own: leave-one-out over more rows would hold
    // more bookkeeping than rows; use K folds.
    if (plan.kind == Plan::kLoo && total > kMostLooRows)
        Fail(kArgument, "leave-one-out of accumulated rows takes at most " + std::to_string(kMostLooRows) +
                            " rows (got " + std::to_string(total) + "); use contiguous:K or venetian:K", "plan");
    if (total > 0 && folds_ > total)
        Fail(kModel, "validation plan \"" + text + "\": " + std::to_string(folds_) +
                         " folds need at least as many objects; there are " + std::to_string(total), "plan");
    // The shuffle is held in memory (4 bytes a row kept, three times that while it is made),
    // so a saved text cannot make a load allocate without bound.
    if (plan.kind == Plan::kRandom && total > kMostRandomRows)
        Fail(kArgument, "random folds of accumulated rows take at most " + std::to_string(kMostRandomRows) +
                            " rows (got " + std::to_string(total) + "); use contiguous:K or venetian:K", "plan");
    if (plan.kind == Plan::kRandom) {
        int folds = 0;
        foldOf_ = FoldsOf(plan, static_cast<int>(total), {}, &folds);
    }
}

int RowFolds::FoldOf(long long row) const {
    switch (plan_.kind) {
        case Plan::kContiguous: {
            const long long size = total_ / folds_, rem = total_ % folds_;
            const long long longer = rem * (size + 1);  // rows of the longer folds
            return static_cast<int>(row < longer ? row / (size + 1) : rem + (row - longer) / size);
        }
        case Plan::kVenetian:
            return static_cast<int>(row % folds_);
        case Plan::kRandom:
            return foldOf_[static_cast<std::size_t>(row)];
        case Plan::kLoo:
            return static_cast<int>(row);
        default:
            return 0;
    }
}

std::vector<long long> RowFolds::RowsBefore(long long row) const {
    std::vector<long long> before(static_cast<std::size_t>(folds_), 0);
    if (plan_.kind == Plan::kRandom) {
        for (long long i = 0; i < row && i < total_; ++i) ++before[static_cast<std::size_t>(foldOf_[static_cast<std::size_t>(i)])];
        return before;
    }
    for (int f = 0; f < folds_; ++f) {
        long long& b = before[static_cast<std::size_t>(f)];
        if (plan_.kind == Plan::kContiguous) {
            const long long start = ContiguousStart(total_, folds_, f), end = ContiguousStart(total_, folds_, f + 1);
            b = row <= start ? 0 : (row >= end ? end - start : row - start);
        } else if (plan_.kind == Plan::kVenetian) {
            b = row <= f ? 0 : (row - f + folds_ - 1) / folds_;
        } else {  // loo
            b = row > f ? 1 : 0;
        }
    }
    return before;
}

}  // namespace chunked
}  // namespace lxa
