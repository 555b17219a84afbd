// Small wrappers over the analysis C API for the tests: fit a model from row-major matrices,
// read a table, compare bits.
#pragma once

#include <cstring>
#include <utility>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "latentix/analysis.h"
#include "test_support.h"

namespace lxatest {

struct Request {
    int kind = LXA_KIND_PCA;
    int components = 2;
    std::string plan = "none", steps;
    bool centerX = true, scaleX = true, centerY = true, scaleY = true;
    const lxtest::Matrix* x = nullptr;
    bool xColumnMajor = false;  // hand x over column-major (strides 1, rows)
    const lxtest::Matrix* y = nullptr;
    const lxtest::Matrix* testX = nullptr;
    const lxtest::Matrix* testY = nullptr;
    std::vector<std::string> groups;
    std::vector<std::string> variableNames;  // empty: the library's defaults
    int threads = 1;
    std::string method;  // empty: the library's default
    std::string missing, projection;  // empty: the library's defaults
    std::string jackknife;            // empty: none
    bool objectContributions = false;  // keep the calibration objects' contribution tables
    std::string columnScaling;        // X column scaling ("range", ...); empty: the switches
    std::string columnScalingY;       // the same for Y
    std::string responseTransform;    // lxa_options_set_response_transform; empty: none
};

struct Fitted {
    LxaModel* model = nullptr;
    int code = LXA_OK;
    std::string message;
    Fitted() = default;
    Fitted(const Fitted&) = delete;
    Fitted& operator=(const Fitted&) = delete;
    Fitted(Fitted&& o) noexcept : model(o.model), code(o.code), message(std::move(o.message)) { o.model = nullptr; }
    Fitted& operator=(Fitted&& o) noexcept {
        std::swap(model, o.model);
        code = o.code;
        message = std::move(o.message);
        return *this;
    }
    ~Fitted() { lxa_model_free(model); }
};

inline Fitted Fit(const Request& r) {
    Fitted f;
    LxaError* e = nullptr;
    lxa_error_create(&e);
    LxaOptions* o = nullptr;
    LxaData* d = nullptr;
    lxa_options_create(&o, e);
    lxa_data_create(&d, e);
    int code = lxa_options_set_kind(o, r.kind, e);
    if (!code) code = lxa_options_set_components(o, r.components, e);
    if (!code) code = lxa_options_set_scaling(o, r.centerX, r.scaleX, r.centerY, r.scaleY, e);
    if (!code) code = lxa_options_set_validation(o, r.plan.c_str(), e);
    if (!code) code = lxa_options_set_preprocessing(o, r.steps.c_str(), e);
    if (!code) code = lxa_options_set_threads(o, r.threads, e);
    if (!code && !r.method.empty()) code = lxa_options_set_method(o, r.method.c_str(), e);
    if (!code && !r.missing.empty()) code = lxa_options_set_missing(o, r.missing.c_str(), e);
    if (!code && !r.projection.empty())
        code = lxa_options_set_missing_projection(o, r.projection.c_str(), e);
    if (!code && !r.jackknife.empty()) code = lxa_options_set_jackknife(o, r.jackknife.c_str(), e);
    if (!code && r.objectContributions) code = lxa_options_set_object_contributions(o, 1, e);
    if (!code && (!r.columnScaling.empty() || !r.columnScalingY.empty()))
        code = lxa_options_set_column_scaling(o, r.columnScaling.empty() ? nullptr : r.columnScaling.c_str(),
                                              r.columnScalingY.empty() ? nullptr : r.columnScalingY.c_str(), e);
    if (!code && !r.responseTransform.empty())
        code = lxa_options_set_response_transform(o, r.responseTransform.c_str(), e);
    std::vector<double> columnMajor;
    if (r.xColumnMajor)
        for (int j = 0; j < r.x->cols; ++j)
            for (int i = 0; i < r.x->rows; ++i) columnMajor.push_back(r.x->at(i, j));
    if (!code && r.xColumnMajor) code = lxa_data_set_x(d, columnMajor.data(), r.x->rows, r.x->cols, 1, r.x->rows, e);
    if (!code && !r.xColumnMajor) code = lxa_data_set_x(d, r.x->v.data(), r.x->rows, r.x->cols, r.x->cols, 1, e);
    if (!code && r.y) code = lxa_data_set_y(d, r.y->v.data(), r.y->rows, r.y->cols, r.y->cols, 1, e);
    if (!code && r.testX)
        code = lxa_data_set_test(d, r.testX->v.data(), r.testX->rows, r.testX->cols, r.testX->cols, 1,
                                 r.testY ? r.testY->v.data() : nullptr, r.testY ? r.testY->cols : 0,
                                 r.testY ? r.testY->cols : 0, 1, e);
    if (!code && !r.groups.empty()) {
        std::vector<const char*> labels;
        for (const auto& g : r.groups) labels.push_back(g.c_str());
        code = lxa_data_set_groups_text(d, labels.data(), static_cast<int32_t>(labels.size()), e);
    }
    if (!code && !r.variableNames.empty()) {
        std::vector<const char*> names;
        for (const auto& n : r.variableNames) names.push_back(n.c_str());
        code = lxa_data_set_names(d, LXA_NAMES_VARIABLES, names.data(), static_cast<int32_t>(names.size()), e);
    }
    if (!code) code = lxa_fit(o, d, &f.model, e);
    f.code = code;
    f.message = lxa_error_message(e);
    lxa_data_free(d);
    lxa_options_free(o);
    lxa_error_free(e);
    return f;
}

// A table row-major; empty when the model does not hold it.
inline lxtest::Matrix Table(const LxaModel* m, const char* name) {
    lxtest::Matrix t;
    int32_t rows = 0, cols = 0;
    if (lxa_model_table_shape(m, name, &rows, &cols, nullptr) != LXA_OK) return t;
    t.rows = rows;
    t.cols = cols;
    t.v.assign(static_cast<size_t>(rows) * cols, 0.0);
    lxa_model_table_copy(m, name, t.v.data(), cols, 1, nullptr);
    return t;
}

inline double Figure(const LxaModel* m, const char* name, int a, int r = 0) {
    double v = 0.0;
    lxa_model_figure(m, name, a, r, &v, nullptr);
    return v;
}

// A CSV file of the fixtures: comma-separated, fields optionally in double quotes.
inline std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields(1);
        bool quoted = false;
        for (char c : line) {
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) fields.emplace_back();
            else fields.back() += c;
        }
        rows.push_back(fields);
    }
    return rows;
}

inline std::string Fixture(const std::string& name) {
    return std::string(LATENTIX_ANALYSIS_FIXTURES) + "/" + name;
}

// A fixture of numbers only, row by row.
inline std::vector<std::vector<double>> FixtureNumbers(const std::string& name) {
    std::vector<std::vector<double>> out;
    for (const auto& row : ReadCsv(Fixture(name))) {
        std::vector<double> r;
        for (const auto& f : row) r.push_back(std::stod(f));
        out.push_back(r);
    }
    return out;
}

}  // namespace lxatest
