#include "library_calls.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "errors.h"
#include "interrupt.h"

namespace lxcli {

ErrorHandle::ErrorHandle() {
    if (lxa_error_create(&e) != LXA_OK) throw EngineError("out of memory");
}

ErrorHandle::~ErrorHandle() { lxa_error_free(e); }

void Check(int code, const ErrorHandle& err, const std::string& file) {
    if (code == LXA_OK) return;
    if (code == LXA_ERROR_CANCELLED) throw Interrupted();
    const std::string message = lxa_error_message(err.e);
    if (code == LXA_ERROR_MEMORY || code == LXA_ERROR_INTERNAL)
        throw EngineError("the analysis library failed: " + message);
    // A whole column the arithmetic cannot take (no one cell to blame): the data cannot
    // support a model, as when its figures come out undefined.
    if (code == LXA_ERROR_DATA && lxa_error_row(err.e) < 0 && lxa_error_column(err.e) >= 0)
        throw EngineError((file.empty() ? "" : file + ": ") +
                          "the data cannot support the model: " + message);
    throw InputError((file.empty() ? "" : file + ": ") + message);
}

void CheckRows(int code, const ErrorHandle& err, const std::string& file, long long firstRow) {
    if (code != LXA_OK && firstRow > 0 && lxa_error_row(err.e) >= 0) {
        // The library names the block's own row (1-based); the table's is firstRow further on.
        const int row = lxa_error_row(err.e);
        std::string message = lxa_error_message(err.e);
        const std::string local = "row " + std::to_string(row + 1);
        const size_t at = message.find(local);
        if (at != std::string::npos && (at + local.size() == message.size() ||
                                        !std::isdigit(static_cast<unsigned char>(message[at + local.size()]))))
            message.replace(at, local.size(), "row " + std::to_string(firstRow + row + 1));
        if (code == LXA_ERROR_MEMORY || code == LXA_ERROR_INTERNAL) throw EngineError("the analysis library failed: " + message);
        throw InputError((file.empty() ? "" : file + ": ") + message);
    }
    Check(code, err, file);
}

nlohmann::json Number(double v) {
    return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
}

std::vector<const char*> Pointers(const std::vector<std::string>& names) {
    std::vector<const char*> p;
    for (const std::string& s : names) p.push_back(s.c_str());
    return p;
}

NamedTable LibraryTable(const LxaModel* m, const char* name) {
    NamedTable t;
    int32_t rows = 0, cols = 0;
    if (lxa_model_table_shape(m, name, &rows, &cols, nullptr) != LXA_OK) return t;
    t.name = name;
    t.values = Matrix(rows, cols);
    if (rows > 0 && cols > 0) lxa_model_table_copy(m, name, t.values.v.data(), cols, 1, nullptr);
    const char* label = nullptr;
    lxa_model_table_corner(m, name, &label, nullptr);
    t.corner = label ? label : "";
    for (int32_t i = 0; i < rows; ++i)
        if (lxa_model_table_row_label(m, name, i, &label, nullptr) == LXA_OK)
            t.rows.push_back(label);
    for (int32_t j = 0; j < cols; ++j)
        if (lxa_model_table_col_label(m, name, j, &label, nullptr) == LXA_OK)
            t.cols.push_back(label);
    return t;
}

double Figure(const LxaModel* m, const char* name, int a, int r) {
    double v = std::numeric_limits<double>::quiet_NaN();
    lxa_model_figure(m, name, a, r, &v, nullptr);
    return v;
}

std::string PlanDescription(const std::string& plan) {
    const auto colon = plan.find(':');
    const std::string name = plan.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : plan.substr(colon + 1);
    if (plan == "loo") return "leave-one-out";
    if (plan == "groups") return "groups";
    if (name == "contiguous") return rest + " contiguous folds";
    if (name == "venetian") return rest + " venetian-blind folds";
    if (name == "random" || name == "stratified") {
        const auto c = rest.find(':');
        return rest.substr(0, c) + " " + name + " folds (seed " + rest.substr(c + 1) + ")";
    }
    return plan;
}

LibraryRequest BuildRequest(const Problem& pr, int kind, const Matrix* testY) {
    const bool test = pr.validation == Validation::Test, cv = pr.validation == Validation::Cross;
    ErrorHandle err;
    LibraryRequest q;
    LxaOptions* options = nullptr;
    LxaData* data = nullptr;
    Check(lxa_options_create(&options, err.e), err, "");
    q.options.reset(options);
    Check(lxa_data_create(&data, err.e), err, "");
    q.data.reset(data);
    Check(lxa_options_set_kind(options, kind, err.e), err, "");
    Check(lxa_options_set_components(options, pr.components, err.e), err, pr.file);
    // Without -a: as many as the data and plan support, up to 5.
    Check(lxa_options_set_component_cap(options, 5, err.e), err, "");
    Check(lxa_options_set_scaling(options, pr.switches.centerX, pr.switches.scaleX,
                                  pr.switches.centerY, pr.switches.scaleY, err.e),
          err, "");
    if (!pr.xScaling.empty() || !pr.yScaling.empty())
        Check(lxa_options_set_column_scaling(options, pr.xScaling.empty() ? nullptr : pr.xScaling.c_str(),
                                             pr.yScaling.empty() ? nullptr : pr.yScaling.c_str(), err.e),
              err, "--scale");
    if (!pr.yTransform.empty())
        Check(lxa_options_set_response_transform(options, pr.yTransform.c_str(), err.e), err,
              "--transform-y");
    Check(lxa_options_set_preprocessing(options, pr.preprocess.c_str(), err.e), err, "--preprocess");
    // Folds side by side on the machine's processors: the same bits as one after the other.
    Check(lxa_options_set_threads(options, 0, err.e), err, "");
    Check(lxa_options_set_missing(options, pr.missing.c_str(), err.e), err, "--missing");
    Check(lxa_options_set_missing_projection(options, pr.projection.c_str(), err.e), err,
          "--missing-projection");
    Check(lxa_options_set_validation(options, test ? "test" : cv ? pr.plan.c_str() : "none", err.e),
          err, "--cv");
    if (!pr.jackknife.empty())
        Check(lxa_options_set_jackknife(options, pr.jackknife.c_str(), err.e), err, "--jackknife");
    if (pr.objectContributions)
        Check(lxa_options_set_object_contributions(options, 1, err.e), err, "--out");
    Check(lxa_data_set_x(data, pr.x.v.data(), pr.x.rows, pr.x.cols, pr.x.cols, 1, err.e), err, pr.file);
    const auto objects = Pointers(pr.objects), xNames = Pointers(pr.xNames);
    Check(lxa_data_set_names(data, LXA_NAMES_OBJECTS, objects.data(), pr.x.rows, err.e), err, pr.file);
    Check(lxa_data_set_names(data, LXA_NAMES_VARIABLES, xNames.data(), pr.x.cols, err.e), err, pr.file);
    if (test) {
        const int k = testY ? testY->cols : 0;
        Check(lxa_data_set_test(data, pr.testX.v.data(), pr.testX.rows, pr.testX.cols, pr.testX.cols, 1,
                                testY ? testY->v.data() : nullptr, k, k, 1, err.e),
              err, pr.testFile);
        const auto testNames = Pointers(pr.testObjects);
        Check(lxa_data_set_names(data, LXA_NAMES_TEST_OBJECTS, testNames.data(), pr.testX.rows, err.e),
              err, pr.testFile);
    }
    if (cv && pr.plan == "groups") {
        const auto labels = Pointers(pr.groups);
        Check(lxa_data_set_groups_text(data, labels.data(), pr.x.rows, err.e), err, pr.file);
    }
    return q;
}

ModelHandle FitRequest(const LibraryRequest& q, const std::string& file, const Progress& progress,
                       const std::string& label) {
    ErrorHandle err;
    LxaModel* fitted = nullptr;
    FitWatch watch(progress, label);
    watch.Attach(q.options.get());
    Check(lxa_fit(q.options.get(), q.data.get(), &fitted, err.e), err, file);
    return ModelHandle(fitted);
}

int UseComponents(LxaModel* model, int use) {
    ErrorHandle err;
    int32_t count = use;
    if (count < 1 && lxa_model_recommended(model, &count, nullptr, nullptr, nullptr) != LXA_OK)
        lxa_model_shape(model, nullptr, &count, nullptr, nullptr, nullptr);
    Check(lxa_model_use_components(model, count, err.e), err, "--use");
    return count;
}

std::string ModelTitle(const std::string& what, int inUse, int fitted, bool pca) {
    return what + ", " + std::to_string(inUse) + " of " + std::to_string(fitted) + (pca ? " PC" : " LV");
}

std::vector<std::string> UndefinedFigureNotes(const LxaModel* model) {
    std::vector<std::string> notes;
    int32_t count = 0;
    lxa_model_note_count(model, &count);
    for (int32_t i = 0; i < count; ++i) {
        const char *key = nullptr, *text = nullptr;
        if (lxa_model_note(model, i, &key, nullptr, &text, nullptr) != LXA_OK) continue;
        const std::string k = key;
        if (k == "constant_response" || k == "constant_x" || k == "not_finite") notes.push_back(text);
    }
    return notes;
}

}  // namespace lxcli
