// Delimited text tables as a spreadsheet exports them: a header row of variable names, object
// names in the first column when it is not numeric, then columns of numbers or text. Text is
// always valid UTF-8 once read (a file in Windows-1252 is converted).
#pragma once

#include <string>
#include <vector>

namespace lxcli {

// A row-major matrix of doubles.
struct Matrix {
    int rows = 0, cols = 0;
    std::vector<double> v;  // element (i, j) at i * cols + j
    Matrix() = default;
    Matrix(int r, int c) : rows(r), cols(c), v(static_cast<size_t>(r) * c, 0.0) {}
    double& at(int i, int j) { return v[static_cast<size_t>(i) * cols + j]; }
    double at(int i, int j) const { return v[static_cast<size_t>(i) * cols + j]; }
};

struct ReadOptions {
    char delimiter = 0;  // 0: detected from the header row (comma, semicolon or tab)
    char decimal = 0;    // 0: detected ('.' unless the file is plainly decimal-comma), '.' or ','
};

struct Table {
    std::string file;
    std::vector<std::string> objectNames;    // one per data row
    std::vector<std::string> variableNames;  // one per column after the object names
    std::string objectHeader;                // header of the object names column ("" if none)
    // Cell text, data rows x variables, row-major; values holds the number each cell reads as,
    // NaN for a blank cell or text. A column is used as numbers only when a job asks for it.
    std::vector<std::string> text;
    Matrix values;
    bool namedObjects = false;  // the first column held object names
    char delimiter = ',';
    char decimal = '.';
    std::vector<std::string> notes;  // what the reader did on its own (encoding, decimal comma)

    const std::string& Cell(int row, int column) const {
        return text[static_cast<size_t>(row) * variableNames.size() + column];
    }
    bool IsNumber(int row, int column) const;
    // The file's own column number (1-based) of variable column j.
    int FileColumn(int j) const { return j + (namedObjects ? 2 : 1); }
};

// Throws InputError.
Table ReadTable(const std::string& file, const ReadOptions& options);

// Column indices of `list` in the table. The list is comma-separated; each item is trimmed and is
// a name or an inclusive range "first:last" in file order. A list (or an item) that is exactly a
// column's name is that column, so names holding ',' or ':' can be given as they are; an item in
// double quotes is always one name ("" stands for a quote), and range ends may be quoted too.
// Throws InputError naming the file and the closest names for an unknown name.
std::vector<int> SelectColumns(const Table& table, const std::string& list, const char* what);

// The chosen columns as numbers. Throws InputError naming row, column and cell for the first
// cell (in file order) that is blank or not a number; `role` says what the columns are for.
Matrix NumericColumns(const Table& table, const std::vector<int>& columns, const char* role);

// The chosen columns of a matrix.
Matrix TakeColumns(const Matrix& values, const std::vector<int>& columns);

// Up to three names of `names` closest to `name` (case-insensitive edit distance), quoted and
// joined for a message: "\"Weight\", \"Waist\"". Empty when names is empty.
std::string ClosestNames(const std::string& name, const std::vector<std::string>& names);

// Text as valid UTF-8: unchanged when it is valid, otherwise read as Windows-1252.
bool IsUtf8(const std::string& text);
std::string Windows1252ToUtf8(const std::string& text);
std::string AsUtf8(const std::string& text);

}  // namespace lxcli
