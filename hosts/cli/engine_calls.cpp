#include "engine_calls.h"

#include <algorithm>
#include <string>

#include "errors.h"
#include "latentix.h"

namespace lxcli {
namespace {

// Host cells of a row-major matrix in host order: cell of row i, column j at i + rows * j.
std::vector<LxCell> Cells(const Matrix& m) {
    std::vector<LxCell> cells(std::max<size_t>(1, static_cast<size_t>(m.rows) * m.cols));
    for (auto& cell : cells) cell = LxCell{};
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j)
            cells[static_cast<size_t>(i) + static_cast<size_t>(m.rows) * j].value = m.at(i, j);
    return cells;
}

// Output arrays hold at least one double: a placeholder goes to element 0.
std::vector<double> Room(long count) { return std::vector<double>(std::max(1L, count), 0.0); }

// Drops an array that only received the placeholder.
void Keep(std::vector<double>& array, long count) { array.resize(static_cast<size_t>(count)); }

}  // namespace

PcaTables CallPca(const Matrix& x, int components, const Switches& s, int validation,
                  const Matrix* test) {
    const std::vector<LxCell> xCells = Cells(x);
    const std::vector<LxCell> testCells = test ? Cells(*test) : std::vector<LxCell>(1);
    const long a = components, n = x.rows, m = x.cols;
    const long validated = validation > 0 ? validation : validation == kCrossValidation ? n : 0;
    if (GetMatrixPCA(xCells.data(), x.rows, x.cols, components, s.centerX, s.scaleX, validation,
                     testCells.data()) == 0)
        throw EngineError("the library refused the PCA model (GetMatrixPCA returned 0): out of "
                          "memory or arguments it does not accept");
    PcaTables out{Room(a * n), Room(a * m), Room(a * validated)};
    OutPCA(out.t.data(), out.p.data(), out.tNew.data());
    const bool model = validation != kCrossValidation;
    Keep(out.t, model ? a * n : 0);
    Keep(out.p, model ? a * m : 0);
    Keep(out.tNew, a * validated);
    return out;
}

PlsTables CallPls(bool pls2, const Matrix& x, const Matrix& y, int components, const Switches& s,
                  int validation, const Matrix* testX, const Matrix* testY) {
    const std::vector<LxCell> xCells = Cells(x), yCells = Cells(y);
    const std::vector<LxCell> testXCells = testX ? Cells(*testX) : std::vector<LxCell>(1);
    const std::vector<LxCell> testYCells = testY ? Cells(*testY) : std::vector<LxCell>(1);
    const long a = components, n = x.rows, m = x.cols, k = y.cols;
    const bool cv = validation == kCrossValidation;
    const int yValidation = cv ? kCrossValidation : testY ? testY->rows : 0;
    const long xRows = validation > 0 ? validation : cv ? n : 0;
    const long yRows = yValidation > 0 ? yValidation : cv ? n : 0;
    int built = 0;
    if (pls2)
        built = GetMatrixPLS2(xCells.data(), yCells.data(), x.rows, x.cols, y.cols, components,
                              s.centerX, s.scaleX, s.centerY, s.scaleY, validation,
                              testXCells.data(), yValidation, testYCells.data());
    else
        built = GetMatrixPLS1(xCells.data(), yCells.data(), x.rows, x.cols, components, s.centerX,
                              s.scaleX, s.centerY, s.scaleY, validation, testXCells.data(),
                              yValidation, testYCells.data());
    if (built == 0)
        throw EngineError(std::string("the library refused the ") + (pls2 ? "PLS2" : "PLS1") +
                          " model (GetMatrix" + (pls2 ? "PLS2" : "PLS1") +
                          " returned 0): out of memory or arguments it does not accept");
    PlsTables out{Room(a * n), Room(a * n), Room(a * m), Room(a * m),
                  Room(a * k), Room(a * xRows), Room(a * yRows)};
    if (pls2)
        OutPLS2(out.t.data(), out.p.data(), out.w.data(), out.u.data(), out.q.data(),
                out.tNew.data(), out.uNew.data());
    else
        OutPLS1(out.t.data(), out.u.data(), out.p.data(), out.w.data(), out.q.data(),
                out.tNew.data(), out.uNew.data());
    Keep(out.t, cv ? 0 : a * n);
    Keep(out.u, cv ? 0 : a * n);
    Keep(out.p, cv ? 0 : a * m);
    Keep(out.w, cv ? 0 : a * m);
    Keep(out.q, cv ? 0 : a * k);
    Keep(out.tNew, a * xRows);
    Keep(out.uNew, a * yRows);
    return out;
}

}  // namespace lxcli
