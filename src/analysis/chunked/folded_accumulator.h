// An accumulator of all the rows and, under a validation plan the rows decide (row_folds.h),
// one accumulator per fold of that fold's rows, numbered by their local rows: one pass over
// the source gives the statistics of the whole and of every fold, so that each fold's
// training statistics (the whole less the fold) and held-out cross-products (the fold's own)
// follow without a second read. Every part keeps its fixed tree (accumulator.h), so the bits
// depend on the rows alone, as for one accumulator.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/chunked/accumulator.h"
#include "analysis/chunked/row_folds.h"
#include "analysis/solvers/progress.h"

namespace lxa {
namespace chunked {

// A block of at least this many rows is added in parts with a progress call between them
// (when a callback is set), into a separate accumulator merged at the end: a cancel keeps
// nothing of the block.
constexpr int kProgressRows = 1024;

class FoldedAccumulator {
public:
    FoldedAccumulator(int cols, int yCols);

    const Accumulator& Whole() const { return whole_; }
    const RowFolds& Folds() const { return *folds_; }
    const std::vector<Accumulator>& PerFold() const { return perFold_; }

    // The plan and the rows the source will hold (0: not known, venetian only); only while
    // empty (kState otherwise).
    void SetValidation(const Plan& plan, long long total);
    void SetFirstRow(long long row);

    // As Accumulator::Add; progress (calibration stage, fractions of the block) between parts
    // of a large block. A refused or cancelled block adds nothing.
    template <typename Value>
    void Add(int rows, Value value, const Progress& progress);

    // As Accumulator::Merge; both must have the same plan. Nothing changes when it fails.
    void Merge(const FoldedAccumulator& next);

    std::string Save() const;
    static FoldedAccumulator Load(const std::string& text);

private:
    void CheckSound() const;
    void CheckRoom(int rows) const;
    void StartFolds();
    template <typename Value>
    void AddHere(int rows, Value value);

    Accumulator whole_;
    std::shared_ptr<const RowFolds> folds_;  // shared with the parts of a large block
    std::vector<Accumulator> perFold_;
    bool sound_ = true;  // false after a failure (memory) part way through an add
};

template <typename Value>
void FoldedAccumulator::AddHere(int rows, Value value) {
    CheckSound();
    CheckRoom(rows);
    if (!folds_->On()) {
        whole_.Add(rows, value);
        return;
    }
    const long long at = whole_.First() + whole_.Count();
    std::vector<std::pair<int, int>> order(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) order[static_cast<std::size_t>(i)] = {folds_->FoldOf(at + i), i};
    std::sort(order.begin(), order.end());
    whole_.Add(rows, value);  // checks every value before it changes anything
    sound_ = false;
    std::vector<int> held;
    for (std::size_t s = 0; s < order.size();) {
        std::size_t e = s;
        held.clear();
        while (e < order.size() && order[e].first == order[s].first) held.push_back(order[e++].second);
        perFold_[static_cast<std::size_t>(order[s].first)].Add(
            static_cast<int>(held.size()), [&](int r, int j) { return value(held[static_cast<std::size_t>(r)], j); });
        s = e;
    }
    sound_ = true;
}

template <typename Value>
void FoldedAccumulator::Add(int rows, Value value, const Progress& progress) {
    CheckSound();
    if (progress.callback == nullptr || rows < kProgressRows) {
        AddHere(rows, value);
        return;
    }
    CheckRoom(rows);
    FoldedAccumulator part(whole_.Cols(), whole_.YCols());
    part.folds_ = folds_;
    part.StartFolds();
    part.SetFirstRow(whole_.First() + whole_.Count());
    // Parts of about 2^22 multiply-adds of the cross-products (a few milliseconds), whole tiles.
    const long long width = whole_.Width();
    const int step = static_cast<int>(std::max<long long>(kTileRows, (1ll << 22) / (width * width) / kTileRows * kTileRows));
    for (int done = 0; done < rows;) {
        const int count = std::min(step, rows - done);
        part.AddHere(count, [&](int i, int j) { return value(done + i, j); });
        done += count;
        progress.Report(static_cast<double>(done) / rows);
    }
    Merge(part);
}

}  // namespace chunked
}  // namespace lxa
