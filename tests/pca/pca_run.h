// Runs PCA through the exports, as a host does, and returns what OutPCA wrote.
#pragma once

#include <vector>

#include "latentix.h"
#include "test_support.h"

namespace lxtest {

struct PcaRun {
    int status = 0;
    std::vector<double> t, p, tNew;  // sized with room to spare, sentinel-filled
};

inline PcaRun RunPca(const Matrix& x, int components, int validation = 0,
                     const Matrix* test = nullptr, int center = 1, int scale = 1) {
    const std::vector<LxCell> cells = HostCells(x);
    const std::vector<LxCell> testCells = test ? HostCells(*test) : std::vector<LxCell>(1);
    PcaRun run;
    const size_t spare = 4;
    const size_t a = static_cast<size_t>(components > 0 ? components : 0);
    run.t = Sentinels(a * x.rows + spare);
    run.p = Sentinels(a * x.cols + spare);
    run.tNew = Sentinels(a * (validation > 0 ? validation : x.rows) + spare);
    run.status = GetMatrixPCA(cells.data(), x.rows, x.cols, components, center, scale,
                              validation, testCells.data());
    OutPCA(run.t.data(), run.p.data(), run.tNew.data());
    return run;
}

// Column a (component a) of a component-major table of `entries` values per component.
inline std::vector<double> Component(const std::vector<double>& table, int a, int entries) {
    return std::vector<double>(table.begin() + static_cast<long>(a) * entries,
                               table.begin() + static_cast<long>(a + 1) * entries);
}

}  // namespace lxtest
