// Column statistics of a table read in blocks of rows, with bits that depend on the rows alone:
// not on how they were cut into blocks, how many accumulators shared them or in which grouping
// their accumulators were merged.
//
// The rows are counted from global row 0 (an accumulator may start at any row: its first
// row). Tiles of kTileRows rows aligned to global row 0 are the leaves of one fixed binary
// tree: the node of level L and index i covers rows [i T 2^L, (i + 1) T 2^L), T = kTileRows,
// and its moments (moments.h) are those of its two children combined, left then right; a
// tile's are formed from its rows. An accumulator holds the canonical cover of its rows: the
// largest complete nodes inside them, and at each end the rows of a tile it holds only in part
// (kept as they are). Adding rows, merging the accumulator of the rows that follow, and loading
// a saved one all end in that cover, so every node's moments are the same bits whatever the
// history. The statistics of all the rows (Total) combine the cover left to right.
//
// Memory: a node holds d x d doubles (d = X columns + Y columns) and a cover about 2 log2(rows
// / T) nodes; rows are never kept beyond two partial tiles.
#pragma once

#include <string>
#include <vector>

#include "analysis/chunked/moments.h"

namespace lxa {
namespace chunked {

constexpr long long kTileRows = 64;

struct TextLines;  // the lines of a saved text being read (accumulator_text.cpp)
// The largest magnitude a value may have: squares and products of such values summed over
// 2^63 rows stay finite.
constexpr double kLargestValue = 1e100;

struct Piece {
    bool partial = false;     // rows of one tile held in part (kept as rows) rather than a node
    long long start = 0;      // global row of the first row
    long long count = 0;
    int level = 0;            // nodes: kTileRows << level rows
    std::vector<double> rows; // partial: count x width row-major
    Moments moments;          // nodes
};

// The rows a node of the level covers.
inline long long Span(int level) { return kTileRows << level; }

// a and b are the two children of one node: same level, a the left one, b right after it.
inline bool Siblings(const Piece& a, const Piece& b) {
    return !a.partial && !b.partial && a.level == b.level && a.start % Span(a.level + 1) == 0 &&
           b.start == a.start + Span(a.level);
}

class Accumulator {
public:
    Accumulator(int cols, int yCols);

    int Cols() const { return cols_; }
    int YCols() const { return yCols_; }
    int Width() const { return cols_ + yCols_; }
    long long First() const { return first_; }
    long long Count() const { return count_; }

    // Only while empty (kState otherwise).
    void SetFirstRow(long long row);

    // Appends `rows` rows; value(i, j) gives row i's column j of the joint row [x y] (j below
    // Width()). Every value is checked first (kData naming the global row and the column): a
    // refused block adds nothing.
    template <typename Value>
    void Add(int rows, Value value);

    // Appends the rows of `next`, which must start where these end (kArgument otherwise); an
    // empty accumulator takes next as it is.
    void Merge(const Accumulator& next);

    // The statistics of every row held (kState when there are none).
    Moments Total() const;

    // The saved form's lines of this accumulator (accumulator_text.cpp): its shape line and
    // one line per piece; LoadBody reads them back, bit for bit, checking them as untrusted.
    void SaveBody(std::string& out) const;
    static Accumulator LoadBody(TextLines& lines);

    const std::vector<Piece>& Pieces() const { return pieces_; }

private:
    void CheckValue(double v, long long row, int column) const;
    void CheckSound() const;
    void AppendRow(const double* row);
    void Tidy();

    int cols_, yCols_;
    long long first_ = 0, count_ = 0;
    std::vector<Piece> pieces_;
    // False while a change is under way: a change that fails part way (memory) leaves the
    // accumulator refusing every further use (kState) rather than holding part of a block.
    bool sound_ = true;
};

template <typename Value>
void Accumulator::Add(int rows, Value value) {
    CheckSound();
    const int d = Width();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < d; ++j) CheckValue(static_cast<double>(value(i, j)), first_ + count_ + i, j);
    std::vector<double> row(static_cast<std::size_t>(d));
    sound_ = false;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < d; ++j) row[static_cast<std::size_t>(j)] = static_cast<double>(value(i, j));
        AppendRow(row.data());
    }
    sound_ = true;
}

}  // namespace chunked
}  // namespace lxa
