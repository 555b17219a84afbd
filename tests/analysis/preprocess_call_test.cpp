// lxa_preprocess, the library's preprocessing on its own (what the Python transformers call):
// the same bits as the steps a model runs, through either memory order; the MSC reference
// fitted, handed back and taken; and its bad input, each a code and a message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "analysis/preprocessing.h"
#include "latentix/analysis.h"
#include "test_support.h"

namespace {

using lxtest::Matrix;

lxa::Matrix Steps(const Matrix& x, const char* text) {
    lxa::Matrix m(x.rows, x.cols);
    m.v = x.v;
    auto steps = lxa::ParseSteps(text);
    lxa::FitAndApply(steps, m, nullptr, nullptr, nullptr);
    return m;
}

TEST(PreprocessCall, EqualsTheModelsStepsInBothMemoryOrders) {
    const Matrix x = lxtest::RandomMatrix(9, 17, 41);
    std::vector<double> columnMajor(x.v.size());
    for (int i = 0; i < x.rows; ++i)
        for (int j = 0; j < x.cols; ++j) columnMajor[static_cast<size_t>(j) * x.rows + i] = x.v[i * x.cols + j];
    for (const char* text : {"snv", "msc", "sg:7:2:1", "snv,sg:5:3:2", "msc,sg:9:2:0", ""}) {
        const lxa::Matrix expected = Steps(x, text);
        std::vector<double> a(x.v.size()), b(x.v.size());
        ASSERT_EQ(lxa_preprocess(text, x.v.data(), x.rows, x.cols, x.cols, 1, nullptr, a.data(),
                                 nullptr, nullptr), LXA_OK) << text;
        ASSERT_EQ(lxa_preprocess(text, columnMajor.data(), x.rows, x.cols, 1, x.rows, nullptr,
                                 b.data(), nullptr, nullptr), LXA_OK) << text;
        EXPECT_EQ(0, std::memcmp(a.data(), expected.v.data(), a.size() * sizeof(double))) << text;
        EXPECT_EQ(0, std::memcmp(b.data(), expected.v.data(), b.size() * sizeof(double))) << text;
    }
}

TEST(PreprocessCall, MscReferenceIsFittedHandedBackAndTaken) {
    const Matrix x = lxtest::RandomMatrix(8, 12, 43);
    std::vector<double> out(x.v.size()), reference(x.cols, -1.0), again(x.v.size());
    ASSERT_EQ(lxa_preprocess("msc", x.v.data(), x.rows, x.cols, x.cols, 1, nullptr, out.data(),
                             reference.data(), nullptr), LXA_OK);
    for (int j = 0; j < x.cols; ++j) {
        double sum = 0.0;  // the mean of the rows, summed in row order
        for (int i = 0; i < x.rows; ++i) sum += x.v[i * x.cols + j];
        EXPECT_EQ(reference[j], sum / x.rows) << j;
    }
    // Given back as the reference, the same rows give the same bits.
    ASSERT_EQ(lxa_preprocess("msc", x.v.data(), x.rows, x.cols, x.cols, 1, reference.data(),
                             again.data(), nullptr, nullptr), LXA_OK);
    EXPECT_EQ(0, std::memcmp(out.data(), again.data(), out.size() * sizeof(double)));
    // Steps without MSC leave referenceOut alone.
    std::vector<double> untouched(x.cols, 7.0);
    ASSERT_EQ(lxa_preprocess("snv", x.v.data(), x.rows, x.cols, x.cols, 1, nullptr, out.data(),
                             untouched.data(), nullptr), LXA_OK);
    for (double v : untouched) EXPECT_EQ(v, 7.0);
}

TEST(PreprocessCall, BadInputGetsACodeAndAMessage) {
    const Matrix x = lxtest::RandomMatrix(4, 6, 47);
    Matrix nan = x, flat = x;
    nan.v[2 * 6 + 3] = std::numeric_limits<double>::quiet_NaN();
    for (int j = 0; j < 6; ++j) flat.v[1 * 6 + j] = 2.0;
    std::vector<double> out(x.v.size()), badReference(6, 1.0);
    badReference[4] = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        const char* steps;
        const double* x;
        int rows, cols;
        long long rowStride, colStride;
        const double* reference;
        double* out;
        int code;
        const char* message;  // a piece of it
        int row, column;
    } cases[] = {
        {"null x", "snv", nullptr, 4, 6, 6, 1, nullptr, out.data(), LXA_ERROR_ARGUMENT, "null", -1, -1},
        {"null out", "snv", x.v.data(), 4, 6, 6, 1, nullptr, nullptr, LXA_ERROR_ARGUMENT, "null", -1, -1},
        {"no rows", "snv", x.v.data(), 0, 6, 6, 1, nullptr, out.data(), LXA_ERROR_ARGUMENT, "rows", -1, -1},
        {"overlapping strides", "snv", x.v.data(), 4, 6, 2, 1, nullptr, out.data(), LXA_ERROR_ARGUMENT, "overlap", -1, -1},
        {"unknown step", "detrend", x.v.data(), 4, 6, 6, 1, nullptr, out.data(), LXA_ERROR_ARGUMENT, "detrend", -1, -1},
        {"window wider than the row", "sg:7:2:0", x.v.data(), 4, 6, 6, 1, nullptr, out.data(), LXA_ERROR_MODEL, "7", -1, -1},
        {"NaN", "snv", nan.v.data(), 4, 6, 6, 1, nullptr, out.data(), LXA_ERROR_DATA, "row 3, column 4", 2, 3},
        {"constant row", "snv", flat.v.data(), 4, 6, 6, 1, nullptr, out.data(), LXA_ERROR_DATA, "row 2", -2, -2},
        {"reference not finite", "msc", x.v.data(), 4, 6, 6, 1, badReference.data(), out.data(), LXA_ERROR_DATA, "reference", -1, 4},
    };
    LxaError* error = nullptr;
    ASSERT_EQ(lxa_error_create(&error), LXA_OK);
    for (const Case& c : cases) {
        EXPECT_EQ(lxa_preprocess(c.steps, c.x, c.rows, c.cols, c.rowStride, c.colStride,
                                 c.reference, c.out, nullptr, error), c.code) << c.what;
        const std::string message = lxa_error_message(error);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        if (c.row != -2) {
            EXPECT_EQ(lxa_error_row(error), c.row) << c.what;
            EXPECT_EQ(lxa_error_column(error), c.column) << c.what;
        }
    }
    lxa_error_free(error);
}

}  // namespace
