// Delimited text tables as a spreadsheet exports them: a header row of variable names, object
// names in the first column when it is not numeric, every other cell a number.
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

struct Table {
    std::string file;
    std::vector<std::string> objectNames;    // one per data row
    std::vector<std::string> variableNames;  // one per numeric column
    Matrix values;                           // data rows x numeric columns
    bool namedObjects = false;               // the first column held object names
    char delimiter = ',';
};

// delimiter 0 detects comma, semicolon or tab from the header row. Throws InputError.
Table ReadTable(const std::string& file, char delimiter);

// Column indices of `list` in table (comma-separated names; "first:last" is an inclusive range
// in file order). Throws InputError naming the file for an unknown name.
std::vector<int> SelectColumns(const Table& table, const std::string& list, const char* what);

// The chosen columns of the table's values.
Matrix TakeColumns(const Matrix& values, const std::vector<int>& columns);

}  // namespace lxcli
