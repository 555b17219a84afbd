#include "pls1_run.h"

#include <algorithm>

namespace lxtest {
namespace {

struct HostInputs {
    std::vector<LxCell> x, y, testX, testY;
};

HostInputs Inputs(const Pls1Request& r) {
    HostInputs in;
    in.x = HostCells(r.x);
    in.y = HostCells(r.y);
    if (r.testX.rows > 0) in.testX = HostCells(r.testX);
    if (!r.testY.empty()) in.testY = HostCells(r.testY);
    return in;
}

const LxCell* OrNull(const std::vector<LxCell>& cells) {
    return cells.empty() ? nullptr : cells.data();
}

size_t Size(int a, int b) {
    return static_cast<size_t>(std::max(a, 1)) * static_cast<size_t>(std::max(b, 1)) + kSpare;
}

void Out(const Pls1Request& r, Pls1Result& out) {
    const int a = r.components, n = r.x.rows, m = r.x.cols;
    const int validationRows = std::max(n, r.xValidation);
    out.t = Sentinels(Size(a, n));
    out.u = Sentinels(Size(a, n));
    out.p = Sentinels(Size(a, m));
    out.w = Sentinels(Size(a, m));
    out.q = Sentinels(Size(a, 1));
    out.tNew = Sentinels(Size(a, validationRows));
    out.uNew = Sentinels(Size(a, validationRows));
    OutPLS1(out.t.data(), out.u.data(), out.p.data(), out.w.data(), out.q.data(), out.tNew.data(),
            out.uNew.data());
}

}  // namespace

int CallGetMatrixPls1(const Pls1Request& r) {
    const HostInputs in = Inputs(r);
    return GetMatrixPLS1(in.x.data(), in.y.data(), r.x.rows, r.x.cols, r.components, r.centerX,
                         r.scaleX, r.centerY, r.scaleY, r.xValidation, OrNull(in.testX),
                         r.yValidation, OrNull(in.testY));
}

void ReleasePls1(const Pls1Request& r) {
    Pls1Result scratch;
    Out(r, scratch);
}

Pls1Result RunPls1(const Pls1Request& r) {
    Pls1Result result;
    result.status = CallGetMatrixPls1(r);
    if (result.status == 1) Out(r, result);
    return result;
}

std::vector<double> Column(const Matrix& m, int j) {
    std::vector<double> v(static_cast<size_t>(m.rows));
    for (int i = 0; i < m.rows; ++i) v[static_cast<size_t>(i)] = m.at(i, j);
    return v;
}

}  // namespace lxtest
