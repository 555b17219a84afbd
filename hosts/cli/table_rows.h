// A delimited table read as a stream, with the layout ReadTable would give the whole file: a
// first pass over every record settles what ReadTable settles from all rows (the encoding, the
// width after empty trailing columns, ragged rows, the decimal mark, the column of object names,
// trailing blank rows) and refuses what it refuses, with its messages and in its order; the rows
// then stream past in blocks, as text. Memory: a record and the reader's buffer, whatever the
// file's size.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "table.h"

namespace lxcli {

class TableRows {
public:
    // Reads the file once. Throws InputError as ReadTable does for the same file.
    TableRows(const std::string& file, const ReadOptions& options);
    ~TableRows();
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;

    // The header, delimiter, decimal mark, names column and notes of ReadTable; no rows.
    const Table& Layout() const { return layout_; }
    // The data rows ReadTable would give.
    long long Rows() const { return rows_; }

    // The next up to `count` rows: their object names and the cells of `columns` (variable
    // indices of the layout) as UTF-8 text, row-major. False after the last row.
    bool Next(int count, const std::vector<int>& columns, std::vector<std::string>& names,
              std::vector<std::string>& cells);
    // Rows handed out so far.
    long long RowsRead() const { return rowsRead_; }
    // Back to the first data row.
    void Rewind();

    // The record reader (table_rows.cpp).
    struct Reader;

private:
    std::string path_, file_;  // the path as given; as UTF-8 for messages
    Table layout_;
    long long rows_ = 0, rowsRead_ = 0;
    size_t width_ = 0;
    bool windows1252_ = false;
    std::unique_ptr<Reader> reader_;
};

}  // namespace lxcli
