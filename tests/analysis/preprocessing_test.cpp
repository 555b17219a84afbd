// Preprocessing against values computed another way: Savitzky-Golay against SciPy's
// savgol_filter (mode "interp"), SNV against numpy's row statistics, MSC against numpy's
// polyfit regression on the mean spectrum (fixtures written by make_fixtures.py).
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/preprocessing.h"
#include "analysis_helpers.h"

namespace {

lxa::Matrix ReadMatrix(const std::string& name, int skip = 0) {
    const auto rows = lxatest::ReadCsv(lxatest::Fixture(name));
    lxa::Matrix m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()) - skip);
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) m.at(i, j) = std::stod(rows[i][j + skip]);
    return m;
}

// Largest |a - b| relative to the largest |b| of the row.
double RowError(const double* a, const double* b, int n) {
    double err = 0.0, scale = 0.0;
    for (int j = 0; j < n; ++j) {
        err = std::max(err, std::fabs(a[j] - b[j]));
        scale = std::max(scale, std::fabs(b[j]));
    }
    return err / scale;
}

TEST(Preprocessing, SavitzkyGolayMatchesScipyInterpEdges) {
    const lxa::Matrix x = ReadMatrix("spectra.csv");
    const auto rows = lxatest::ReadCsv(lxatest::Fixture("savgol.csv"));
    int checked = 0;
    for (const auto& r : rows) {
        const int w = std::stoi(r[0]), o = std::stoi(r[1]), d = std::stoi(r[2]), i = std::stoi(r[3]);
        const std::string text = "sg:" + r[0] + ":" + r[1] + ":" + r[2];
        auto steps = lxa::ParseSteps(text);
        lxa::Matrix one(1, x.cols);
        for (int j = 0; j < x.cols; ++j) one.at(0, j) = x.at(i, j);
        lxa::ApplySteps(steps, one, nullptr);
        std::vector<double> expected;
        for (size_t j = 4; j < r.size(); ++j) expected.push_back(std::stod(r[j]));
        ASSERT_EQ(static_cast<int>(expected.size()), x.cols);
        EXPECT_LT(RowError(one.row(0), expected.data(), x.cols), 1e-11)
            << "window " << w << " order " << o << " deriv " << d << " row " << i;
        ++checked;
    }
    EXPECT_EQ(checked, 28);
}

TEST(Preprocessing, SnvAndMscMatchNumpyFormulas) {
    const lxa::Matrix x = ReadMatrix("spectra.csv");
    for (const char* step : {"snv", "msc"}) {
        const lxa::Matrix expected = ReadMatrix(std::string(step) + ".csv");
        lxa::Matrix got = x;
        auto steps = lxa::ParseSteps(step);
        lxa::FitAndApply(steps, got, nullptr, nullptr, nullptr);
        for (int i = 0; i < x.rows; ++i)
            EXPECT_LT(RowError(got.row(i), expected.row(i), x.cols), 1e-12) << step << " row " << i;
    }
    // MSC keeps its reference (the mean training spectrum) and applies it to new rows: a new
    // row a + b * reference comes back as the reference itself.
    auto steps = lxa::ParseSteps("msc");
    lxa::Matrix train = x, fresh(1, x.cols);
    lxa::FitAndApply(steps, train, nullptr, nullptr, nullptr);
    for (int j = 0; j < x.cols; ++j) fresh.at(0, j) = 3.0 + 2.5 * steps[0].reference[j];
    lxa::ApplySteps(steps, fresh, nullptr);
    EXPECT_LT(RowError(fresh.row(0), steps[0].reference.data(), x.cols), 1e-13);
}

}  // namespace
