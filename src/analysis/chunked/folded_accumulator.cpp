/*
 * Keeps one accumulator for all rows in step with one per validation fold. The plan is set while
 * no row is held, and StartFolds then builds the fold accumulators from the plan and the first
 * row. Changes to plan, first row or merged content are made on a copy that replaces the object
 * only once complete, so an exception leaves the old state.
 */
#include "analysis/chunked/folded_accumulator.h"

#include "analysis/failure.h"

namespace lxa {
namespace chunked {

FoldedAccumulator::FoldedAccumulator(int cols, int yCols)
    : whole_(cols, yCols), folds_(std::make_shared<const RowFolds>()) {}

void FoldedAccumulator::CheckSound() const {
    if (!sound_)
        Fail(kState, "the accumulator was left incomplete by a failed call (memory); start it again");
}

void FoldedAccumulator::CheckRoom(int rows) const {
    // A total of 0 means the number of rows is unknown, and then no block is refused here.
    const long long total = folds_->Total();
    const long long end = whole_.First() + whole_.Count() + rows;
    if (total > 0 && end > total)
        Fail(kArgument, "the validation plan was set for " + std::to_string(total) + " rows; this block would take the "
                        "rows to " + std::to_string(end), "rows");
}

// One empty accumulator per fold, starting at each fold's local row of the first row.
void FoldedAccumulator::StartFolds() {
    std::vector<Accumulator> made;
    const std::vector<long long> before = folds_->RowsBefore(whole_.First());
    made.reserve(before.size());
    for (long long b : before) {
        made.emplace_back(whole_.Cols(), whole_.YCols());
        // Each fold numbers its own rows, so it starts at the count of its rows that precede the
        // first row.
        made.back().SetFirstRow(b);
    }
    perFold_ = std::move(made);
}

void FoldedAccumulator::SetValidation(const Plan& plan, long long total) {
    CheckSound();
    if (whole_.Count() > 0)
        Fail(kState, "the validation plan can only be set while the accumulator is empty (it holds " +
                         std::to_string(whole_.Count()) + " rows)", "plan");
    auto folds = std::make_shared<const RowFolds>(plan, total);
    if (folds->Total() > 0 && whole_.First() >= folds->Total())
        Fail(kArgument, "the first row " + std::to_string(whole_.First()) + " lies beyond the " +
                            std::to_string(folds->Total()) + " rows of the plan", "rows");
    FoldedAccumulator next = *this;
    next.folds_ = std::move(folds);
    // Must follow the change of folds_, which StartFolds reads.
    next.StartFolds();
    *this = std::move(next);
}

void FoldedAccumulator::SetFirstRow(long long row) {
    CheckSound();
    const long long total = folds_->Total();
    if (total > 0 && row >= total)
        Fail(kArgument, "the first row " + std::to_string(row) + " lies beyond the " + std::to_string(total) +
                            " rows of the validation plan", "row");
    FoldedAccumulator next = *this;
    next.whole_.SetFirstRow(row);
    // The folds' starting rows derive from the first row, so they are rebuilt with it.
    if (folds_->On()) next.StartFolds();
    *this = std::move(next);
}

void FoldedAccumulator::Merge(const FoldedAccumulator& next) {
    CheckSound();
    next.CheckSound();
    if (&next == this) Fail(kArgument, "an accumulator cannot be merged with itself", "other");
    const RowFolds &a = *folds_, &b = *next.folds_;
    // Equal plans and totals make fold f mean the same rows on both sides, which the pairing by
    // index below relies on.
    if (PlanText(a.PlanOf()) != PlanText(b.PlanOf()) || a.Total() != b.Total())
        Fail(kArgument, "the accumulator to merge validates by \"" + PlanText(b.PlanOf()) + "\" over " +
                            std::to_string(b.Total()) + " rows; this one by \"" + PlanText(a.PlanOf()) + "\" over " +
                            std::to_string(a.Total()) + ": give the workers the same plan", "other");
    // On a copy: a failure leaves this accumulator as it was.
    FoldedAccumulator joined = *this;
    joined.whole_.Merge(next.whole_);
    for (std::size_t f = 0; f < perFold_.size(); ++f) joined.perFold_[f].Merge(next.perFold_[f]);
    *this = std::move(joined);
}

}  // namespace chunked
}  // namespace lxa
