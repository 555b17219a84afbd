// Delimited text tables as a spreadsheet exports them: a header row of variable names, object
// names in the first column when it is not numeric, then columns of numbers or text. Text is
// always valid UTF-8 once read (a file in Windows-1252 is converted).
#pragma once

#include <string>
#include <unordered_map>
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

// Where the object names are. Detected: the first column when its header is empty or names an
// id ("id", "sample", "object", "name", ...), when one of its cells is not a number, or when it
// holds strictly increasing whole numbers (a row number); a note says so when its cells are
// numbers. A column by its header name (--names), or none (--no-names: every column a variable).
enum class NamesColumn { kDetect, kNamed, kNone };

struct ReadOptions {
    char delimiter = 0;  // 0: detected from the header row (comma, semicolon or tab)
    char decimal = 0;    // 0: detected ('.' unless the file is plainly decimal-comma), '.' or ','
    NamesColumn names = NamesColumn::kDetect;
    std::string namesColumn;  // the header of the names column for kNamed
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
    bool namedObjects = false;  // a column held object names
    int namesAt = -1;           // its place among the file's columns (0-based), -1 for none
    char delimiter = ',';
    char decimal = '.';
    std::vector<std::string> notes;  // what the reader did on its own (encoding, decimal comma)
    std::unordered_map<std::string, int> columnOf;  // variable column by name

    const std::string& Cell(int row, int column) const {
        return text[static_cast<size_t>(row) * variableNames.size() + column];
    }
    bool IsNumber(int row, int column) const;
    // The file's own column number (1-based) of variable column j.
    int FileColumn(int j) const { return j + 1 + (namesAt >= 0 && j >= namesAt ? 1 : 0); }
    // The variable column of that name, -1 when there is none (constant time).
    int ColumnIndex(const std::string& name) const;
};

// Throws InputError.
Table ReadTable(const std::string& file, const ReadOptions& options);
// The same from the file's text (file names it in messages).
Table ReadTableText(std::string text, const std::string& file, const ReadOptions& options);
// A cell as the reader reads it: true and *value for a finite decimal number filling the field
// (blanks around it allowed) with `decimal` as the mark.
bool ReadCell(const std::string& field, char decimal, double* value);

// Column indices of `list` in the table. The list is comma-separated; each item is trimmed and is
// a name or an inclusive range "first:last" in file order. A list (or an item) that is exactly a
// column's name is that column, so names holding ',' or ':' can be given as they are; an item in
// double quotes is always one name ("" stands for a quote), and range ends may be quoted too.
// Throws InputError naming the file and the closest names for an unknown name.
std::vector<int> SelectColumns(const Table& table, const std::string& list, const char* what);

// The chosen columns as numbers. Throws InputError naming row, column and cell for the first
// cell (in file order) that is blank or not a number; `role` says what the columns are for.
Matrix NumericColumns(const Table& table, const std::vector<int>& columns, const char* role);

// The message for a cell of a used column that is blank or not a number: its file row and
// column, the column's name, what is wrong with the cell and a hint (a text column when no cell
// of the column is a number, decimal commas, the column's role).
std::string NotANumberMessage(const std::string& file, long long fileRow, int fileColumn, const std::string& name,
                              const std::string& cell, char decimal, const char* role, bool columnHasNumbers);

// A whole number written as one (digits and an optional sign, blanks around), as a row number is.
bool ReadWholeNumber(const std::string& field, long long* value);

// The delimiter ReadTable detects from a text's first line: the most frequent of comma,
// semicolon and tab outside quotes.
char HeaderDelimiter(const std::string& text);

// The chosen columns of a matrix.
Matrix TakeColumns(const Matrix& values, const std::vector<int>& columns);

// Up to three names of `names` closest to `name` (case-insensitive edit distance), quoted and
// joined for a message: "\"Weight\", \"Waist\"". Empty when names is empty.
std::string ClosestNames(const std::string& name, const std::vector<std::string>& names);

// A cell or name for a message: at most `limit` bytes of it (cut on a character boundary, the
// full length said after a cut), control characters as \xNN, in double quotes.
std::string QuoteShort(const std::string& text, size_t limit = 80);

// Why a cell that looks like a decimal number is not read as one ("" when it is a number or
// does not look like one): too large for a double, or so small it would read as 0 or lose digits.
std::string NumberRangeProblem(const std::string& cell, char decimal);

// Text as valid UTF-8: unchanged when it is valid, otherwise read as Windows-1252.
bool IsUtf8(const std::string& text);
std::string Windows1252ToUtf8(const std::string& text);
std::string AsUtf8(const std::string& text);

}  // namespace lxcli
