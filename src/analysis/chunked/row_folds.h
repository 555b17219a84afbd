// The folds of a validation plan decided from a row's global index alone, so that an
// accumulator can file each row under its fold as the row arrives, whatever the blocks:
//   contiguous:K     K runs of rows in order, the first n mod K one row longer (n given)
//   venetian:K       row i in fold i mod K (n need not be known)
//   random:K:SEED    contiguous:K over the order of the plan's shuffle of 0 .. n-1 (n given)
//   loo              one fold per row (n given)
// These are the in-memory library's folds for the same n. Plans whose folds read a label per
// row (groups, stratified) or that hold rows out of the source (test) are refused.
// Within its fold a row has a position, its local row: the fold's rows before it. Local rows
// rise with the global row, so a fold's rows form one run of local rows, which an accumulator
// of their own can take in its fixed tree.
#pragma once

#include <vector>

#include "analysis/plans.h"

namespace lxa {
namespace chunked {

constexpr long long kMostLooRows = 100000;
constexpr long long kMostRandomRows = 1ll << 27;

class RowFolds {
public:
    RowFolds() = default;
    // kArgument for a plan the rows cannot decide or a row count it needs and lacks (total 0:
    // not known; venetian only); kModel when total has fewer rows than the plan's folds.
    RowFolds(const Plan& plan, long long total);

    bool On() const { return plan_.kind != Plan::kNone; }
    const Plan& PlanOf() const { return plan_; }
    long long Total() const { return total_; }
    int Folds() const { return folds_; }

    int FoldOf(long long row) const;
    // Each fold's rows before global row `row` (a row's local row in its fold).
    std::vector<long long> RowsBefore(long long row) const;

private:
    Plan plan_;
    long long total_ = 0;
    int folds_ = 0;
    std::vector<int> foldOf_;  // random: the fold of every row
};

}  // namespace chunked
}  // namespace lxa
