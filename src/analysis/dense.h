// Plain row-major matrices and the labelled tables a model hands to hosts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lxa {

// rows x cols doubles, element (i, j) at i*cols + j.
struct Matrix {
    int rows = 0, cols = 0;
    std::vector<double> v;
    Matrix() = default;
    Matrix(int r, int c, double fill = 0.0)
        : rows(r), cols(c), v(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), fill) {}
    double& at(int i, int j) { return v[static_cast<std::size_t>(i) * cols + j]; }
    double at(int i, int j) const { return v[static_cast<std::size_t>(i) * cols + j]; }
    double* row(int i) { return v.data() + static_cast<std::size_t>(i) * cols; }
    const double* row(int i) const { return v.data() + static_cast<std::size_t>(i) * cols; }
};

// A table as hosts see it: values with a label per row and per column and a corner label that
// says what the rows are ("object", "variable", "component", ...).
struct Table {
    std::string name, corner;
    std::vector<std::string> rowLabels, colLabels;
    Matrix values;
};

// Sum of squares of all values, one running total in storage order.
inline double SumSquares(const Matrix& m) {
    double sum = 0.0;
    for (double x : m.v) sum += x * x;
    return sum;
}

}  // namespace lxa
