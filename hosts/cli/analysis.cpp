#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "errors.h"
#include "interrupt.h"
#include "library_calls.h"
#include "permutations.h"

namespace lxcli {
namespace {

using nlohmann::json;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ",") + n;
    return s;
}

}  // namespace

std::string FileStem(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

Analysis Analyse(const Problem& pr, const Progress& progress) {
    const bool pls = pr.kind != ModelKind::Pca;
    const bool test = pr.validation == Validation::Test, cv = pr.validation == Validation::Cross;
    const int n = pr.x.rows, k = pls ? pr.y.cols : 0;
    static const char* names[] = {"PCA", "PLS1", "PLS2"};
    progress(std::string(names[static_cast<int>(pr.kind)]) + " model");
    const int kind = pr.libraryKind ? pr.libraryKind : pr.kind == ModelKind::Pca ? LXA_KIND_PCA : pr.kind == ModelKind::Pls1 ? LXA_KIND_PLS1 : LXA_KIND_PLS2;

    const LibraryRequest request = BuildRequest(pr, kind, pls && test ? &pr.testY : nullptr);
    if (pls) {
        ErrorHandle err;
        const auto yNames = Pointers(pr.yNames);
        Check(lxa_data_set_y(request.data.get(), pr.y.v.data(), pr.y.rows, pr.y.cols, pr.y.cols, 1, err.e),
              err, pr.file);
        Check(lxa_data_set_names(request.data.get(), LXA_NAMES_RESPONSES, yNames.data(), k, err.e), err,
              pr.file);
    }
    Analysis out;
    out.model = FitRequest(request, pr.file, progress, std::string(names[static_cast<int>(pr.kind)]) + " model");
    LxaModel* m = out.model.get();
    int32_t fitted = 0;
    lxa_model_shape(m, nullptr, &fitted, nullptr, nullptr, nullptr);
    const int A = fitted;
    const int inUse = UseComponents(m, pr.use);

    json h;
    static const char* kinds[] = {"pca", "pls1", "pls2"};
    h["command"] = kinds[static_cast<int>(pr.kind)];
    h["file"] = pr.file;
    h["objects"] = n;
    h["xVariables"] = pr.x.cols;
    if (pls) h["responses"] = pr.yNames;
    h["components"] = A;
    h["componentsInUse"] = inUse;
    {
        int32_t recommended = 0;
        h["componentsInUseBy"] = pr.use > 0 ? "--use"
                                 : lxa_model_recommended(m, &recommended, nullptr, nullptr, nullptr) == LXA_OK
                                     ? "recommended"
                                     : "all";
    }
    h["title"] = ModelTitle((kind == LXA_KIND_OPLS ? "OPLS " : pls ? "PLS " : "PCA ") +
                                (pls ? Joined(pr.yNames) : FileStem(pr.file)),
                            inUse, A, !pls);
    h["centerX"] = pr.switches.centerX;
    h["scaleX"] = pr.switches.scaleX;
    if (pr.xScaling != "" && pr.xScaling != "auto" && pr.xScaling != "none") h["xScaling"] = pr.xScaling;
    if (pls) {
        h["centerY"] = pr.switches.centerY;
        h["scaleY"] = pr.switches.scaleY;
        if (pr.yScaling != "" && pr.yScaling != "auto" && pr.yScaling != "none") h["yScaling"] = pr.yScaling;
        if (!pr.yTransform.empty()) h["yTransform"] = pr.yTransform;
    }
    if (!pr.preprocess.empty()) h["preprocess"] = pr.preprocess;
    if (pr.missingCells > 0 || !pr.dropped.empty()) {
        json miss;
        miss["handling"] = pr.dropped.empty() ? pr.missing : "drop";
        miss["cells"] = pr.missingCells;
        miss["fraction"] = static_cast<double>(pr.missingCells) /
                           (static_cast<double>(pr.x.rows + static_cast<int>(pr.dropped.size())) *
                            (pr.x.cols + (pls ? pr.y.cols : 0)));
        miss["projection"] = pr.projection;
        miss["dropped"] = pr.dropped;
        int32_t rows = 0, cols = 0;
        miss["predictionOnly"] =
            lxa_model_table_shape(m, "prediction_only", &rows, &cols, nullptr) == LXA_OK ? rows : 0;
        h["missing"] = miss;
        int32_t fittedObjects = 0;
        lxa_model_shape(m, nullptr, nullptr, &fittedObjects, nullptr, nullptr);
        h["objects"] = fittedObjects;
    }
    h["validation"] = cv ? "cross-validation" : test ? "test set" : "none";
    if (cv) {
        h["plan"] = pr.plan;
        h["planDescription"] = PlanDescription(pr.plan);
        int32_t rows = 0, cols = 0;
        if (lxa_model_table_shape(m, "folds", &rows, &cols, nullptr) == LXA_OK) {
            std::vector<double> f(static_cast<size_t>(rows));
            lxa_model_table_copy(m, "folds", f.data(), 1, 1, nullptr);
            h["folds"] = static_cast<int>(*std::max_element(f.begin(), f.end()));
        }
    }
    if (test) {
        h["testFile"] = pr.testFile;
        h["testObjects"] = pr.testX.rows;
    }
    if (cv || test) {
        int32_t count = 0;
        const char* figure = nullptr;
        double value = kNaN;
        if (lxa_model_recommended(m, &count, &figure, &value, nullptr) == LXA_OK) {
            h["recommendedComponents"] = count;
            h["recommendedBy"] = {{"figure", figure}, {"value", Number(value)},
                                  {"rule", "fewest components within one standard error of the smallest mean squared validation error per object"}};
        } else {
            h["recommendedComponents"] = nullptr;
        }
    }

    json rows = json::array();
    const auto variance = [&](const char* prefix, int a) {
        return json{{"explained", Number(Figure(m, (std::string(prefix) + "_explained").c_str(), a))},
                    {"cumulative", Number(Figure(m, (std::string(prefix) + "_cumulative").c_str(), a))}};
    };
    for (int a = 1; a <= A; ++a) {
        json r = {{"component", a}};
        if (!pls) r["eigenvalue"] = Number(Figure(m, "eigenvalue", a));
        r["x"] = variance("x", a);
        if (pls) r["y"] = variance("y", a);
        if (cv || test) {
            r["xValidation"] = variance("x_val", a);
            if (pls) r["yValidation"] = variance("y_val", a);
        }
        if (pls) {
            json responses = json::array();
            for (int kk = 0; kk < k; ++kk) {
                json e = {{"name", pr.yNames[kk]},
                          {"rmsec", Number(Figure(m, "rmsec", a, kk))},
                          {"r2", Number(Figure(m, "r2", a, kk))}};
                if (cv || test) {
                    e[test ? "rmsep" : "rmsecv"] = Number(Figure(m, "rmsev", a, kk));
                    e["q2"] = Number(Figure(m, "q2", a, kk));
                    e["bias"] = Number(Figure(m, "bias", a, kk));
                    e["sep"] = Number(Figure(m, "sep", a, kk));
                    e["rpd"] = Number(Figure(m, "rpd", a, kk));
                }
                responses.push_back(e);
            }
            r["responses"] = responses;
        }
        rows.push_back(r);
    }

    if (!pls) {
        double t2Limit = kNaN, qLimit = kNaN;
        lxa_model_limits(m, &t2Limit, &qLimit, nullptr);
        h["limits"] = {{"confidence", 0.95}, {"t2", Number(t2Limit)}, {"q", Number(qLimit)}};
        const auto objectList = [&](const NamedTable& st) {
            json list = json::array();
            for (int i = 0; i < st.values.rows; ++i)
                list.push_back({{"name", st.rows[i]},
                                {"t2", Number(st.values.at(i, 0))},
                                {"q", Number(st.values.at(i, 1))},
                                {"beyondLimits", st.values.at(i, 2) != 0.0}});
            return list;
        };
        h["objectStatistics"] = objectList(LibraryTable(m, "object_statistics"));
        if (test) h["testObjectStatistics"] = objectList(LibraryTable(m, "test_object_statistics"));
    }
    h["perComponent"] = rows;
    out.summary = h;

    const std::vector<const char*> order =
        pls ? std::vector<const char*>{"scores", "y_scores", "loadings", "weights", "y_loadings",
                                       "validation_scores", "validation_scores_raw", "validation_y_table",
                                       "folds", "coefficients_scaled", "coefficients", "fitted",
                                       "validated", "vip", "errors", "explained_variance",
                                       "object_statistics", "test_object_statistics"}
            : std::vector<const char*>{"scores", "loadings", "validation_scores", "validation_scores_raw",
                                       "folds", "test_object_statistics", "explained_variance",
                                       "object_statistics"};
    for (const char* name : order) {
        NamedTable t = LibraryTable(m, name);
        if (!t.name.empty()) out.tables.push_back(std::move(t));
    }
    // Tables of data with gaps (each there only when there were gaps).
    for (const char* name : {"prediction_only", "missing_by_object", "missing_by_variable"}) {
        int32_t tableRows = 0, tableCols = 0;
        if (lxa_model_table_shape(m, name, &tableRows, &tableCols, nullptr) != LXA_OK) continue;
        NamedTable t = LibraryTable(m, name);
        if (!t.name.empty()) out.tables.push_back(std::move(t));
    }
    AddPermutationResults(request, {pr.permutations, pr.permutationSeed}, pr.file, progress, out);
    return out;
}

std::string ModelDocument(const Analysis& analysis) {
    ErrorHandle err;
    char* text = nullptr;
    Check(lxa_model_save_string(analysis.model.get(), &text, err.e), err, "--save");
    std::string document(text);
    lxa_string_free(text);
    return document;
}

ModelHandle LoadModelFile(const std::string& path) {
    ErrorHandle err;
    LxaModel* m = nullptr;
    Check(lxa_model_load_file(path.c_str(), &m, err.e), err, "");
    return ModelHandle(m);
}

std::vector<std::string> ModelVariables(const LxaModel* model) {
    int32_t variables = 0;
    lxa_model_shape(model, nullptr, nullptr, nullptr, &variables, nullptr);
    std::vector<std::string> names;
    for (int32_t j = 0; j < variables; ++j) {
        const char* name = nullptr;
        lxa_model_name(model, LXA_NAMES_VARIABLES, j, &name, nullptr);
        names.push_back(name ? name : "");
    }
    return names;
}

Predictions Predict(const LxaModel* model, const Matrix& x, long long firstRow) {
    ErrorHandle err;
    Predictions p;
    int32_t kind = 0, components = 0, responses = 0;
    lxa_model_shape(model, &kind, &components, nullptr, nullptr, &responses);
    p.kind = kind == LXA_KIND_PCA ? "pca" : kind == LXA_KIND_PLS1 ? "pls1" : kind == LXA_KIND_OPLS ? "opls" : "pls2";
    p.components = components;
    p.xNames = ModelVariables(model);
    for (int32_t r = 0; r < responses; ++r) {
        const char* name = nullptr;
        lxa_model_name(model, LXA_NAMES_RESPONSES, r, &name, nullptr);
        p.yNames.push_back(name ? name : "");
    }
    p.responses = Matrix(x.rows, responses);
    p.t2.assign(static_cast<size_t>(x.rows), kNaN);
    p.q.assign(static_cast<size_t>(x.rows), kNaN);
    std::vector<int32_t> flags(static_cast<size_t>(x.rows), 0);
    CheckRows(lxa_predict(model, x.v.data(), x.rows, x.cols, x.cols, 1,
                      responses ? p.responses.v.data() : nullptr, nullptr, p.t2.data(), p.q.data(),
                      flags.data(), err.e),
          err, "", firstRow);
    p.flags.assign(flags.begin(), flags.end());
    p.diagnostics = lxa_model_limits(model, &p.t2Limit, &p.qLimit, nullptr) == LXA_OK;
    return p;
}

}  // namespace lxcli
