// The model document: JSON, format "latentix-model". Version 2 holds what version 1 held (kind,
// components, names, the four switches, the column statistics, the coefficients in scaled
// units) and the preprocessing as fitted, the validation plan, the recommended count, the
// loadings, weights, Y loadings, score variances and limits that predict's diagnostics need.
// Doubles are written with the shortest text that reads back to the same bits.
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "analysis/analysis_model.h"
#include "analysis/failure.h"
#include "analysis/plsda.h"

namespace lxa {
namespace {

using nlohmann::json;
constexpr int kVersion = 2;

const char* KindName(int kind) { return kind == kPca ? "pca" : kind == kPls1 ? "pls1" : "pls2"; }

json Rows(const Matrix& m) {
    json rows = json::array();
    for (int i = 0; i < m.rows; ++i) rows.push_back(std::vector<double>(m.row(i), m.row(i) + m.cols));
    return rows;
}

[[noreturn]] void Bad(const std::string& why) { Fail(kDocument, "model document: " + why, "document"); }

Matrix ReadRows(const json& j, const char* key, int rows, int cols) {
    const auto v = j.at(key).get<std::vector<std::vector<double>>>();
    if (static_cast<int>(v.size()) != rows) Bad(std::string("\"") + key + "\" has the wrong number of rows");
    Matrix m(rows, cols);
    for (int i = 0; i < rows; ++i) {
        if (static_cast<int>(v[i].size()) != cols)
            Bad(std::string("\"") + key + "\" has a row of the wrong length");
        for (int c = 0; c < cols; ++c) m.at(i, c) = v[i][c];
    }
    return m;
}

std::vector<double> ReadVector(const json& j, const char* key, int size) {
    auto v = j.at(key).get<std::vector<double>>();
    if (static_cast<int>(v.size()) != size) Bad(std::string("\"") + key + "\" has the wrong length");
    return v;
}

json Number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

}  // namespace

std::string SaveDocument(const Model& model) {
    json j;
    j["format"] = "latentix-model";
    j["version"] = kVersion;
    j["kind"] = KindName(model.kind);
    j["components"] = model.components;
    j["objects"] = model.objects;
    j["xVariables"] = model.variableNames;
    j["responses"] = model.responseNames;
    j["centerX"] = model.centerX;
    j["scaleX"] = model.scaleX;
    j["centerY"] = model.centerY;
    j["scaleY"] = model.scaleY;
    j["xMean"] = model.xMean;
    j["xStd"] = model.xStd;
    j["yMean"] = model.yMean;
    j["yStd"] = model.yStd;
    if (model.kind != kPca) j["coefficientsScaled"] = Rows(model.coefficientsScaled);
    json steps = json::array();
    for (const Step& s : model.steps) {
        if (s.kind == Step::kSnv) steps.push_back({{"step", "snv"}});
        if (s.kind == Step::kMsc) steps.push_back({{"step", "msc"}, {"reference", s.reference}});
        if (s.kind == Step::kSavitzkyGolay)
            steps.push_back({{"step", "sg"}, {"window", s.window}, {"order", s.order},
                             {"derivative", s.derivative}});
    }
    j["preprocessing"] = steps;
    j["validation"] = PlanText(model.plan);
    j["recommendedComponents"] = model.recommended > 0 ? json(model.recommended) : json(nullptr);
    if (model.diagnostics) {
        j["loadings"] = Rows(model.p);
        if (model.kind != kPca) {
            j["weights"] = Rows(model.w);
            j["yLoadings"] = Rows(model.q);
        }
        j["scoreVariances"] = model.scoreVariance;
        j["limits"] = {{"confidence", 0.95},
                       {"t2", Number(model.t2Limit)},
                       {"q", Number(model.QLimitValue())}};
    }
    SaveClasses(model, j);
    return j.dump(1) + "\n";
}

void LoadDocument(const std::string& text, Model& model) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception&) {
        Bad("not JSON (a latentix model document is a JSON object with format \"latentix-model\")");
    }
    try {
        if (!j.is_object() || !j.contains("format") || j["format"] != "latentix-model")
            Bad("not a latentix model (format \"latentix-model\" expected)");
        if (!j.contains("version") || !j["version"].is_number_integer()) Bad("no version");
        const int version = j["version"].get<int>();
        if (version > kVersion)
            Bad("version " + std::to_string(version) + " is later than this library reads (up to " +
                std::to_string(kVersion) + ")");
        if (version < 1) Bad("unknown version " + std::to_string(version));
        model.version = version;
        const std::string kind = j.at("kind").get<std::string>();
        if (kind == "pls1") model.kind = kPls1;
        else if (kind == "pls2") model.kind = kPls2;
        else if (kind == "pca" && version >= 2) model.kind = kPca;
        else Bad("unknown model kind \"" + kind + "\"");
        model.components = j.at("components").get<int>();
        if (model.components < 1) Bad("the number of components must be at least 1");
        model.variableNames = j.at("xVariables").get<std::vector<std::string>>();
        model.responseNames = j.value("responses", std::vector<std::string>{});
        model.variables = static_cast<int>(model.variableNames.size());
        model.responses = model.kind == kPca ? 0 : static_cast<int>(model.responseNames.size());
        if (model.variables < 1) Bad("no X variables");
        if (model.kind == kPls1 && model.responses != 1) Bad("a PLS1 model has one response");
        if (model.kind == kPls2 && model.responses < 1) Bad("a PLS2 model needs responses");
        model.objects = j.value("objects", 0);
        model.centerX = j.at("centerX").get<bool>();
        model.scaleX = j.at("scaleX").get<bool>();
        model.centerY = j.value("centerY", true);
        model.scaleY = j.value("scaleY", true);
        const int m = model.variables, k = model.responses, A = model.components;
        model.xMean = ReadVector(j, "xMean", m);
        model.xStd = ReadVector(j, "xStd", m);
        if (model.kind != kPca) {
            model.yMean = ReadVector(j, "yMean", k);
            model.yStd = ReadVector(j, "yStd", k);
            model.coefficientsScaled = ReadRows(j, "coefficientsScaled", m, k);
        }
        if (version >= 2) {
            for (const json& s : j.at("preprocessing")) {
                Step step;
                const std::string name = s.at("step").get<std::string>();
                if (name == "snv") {
                    step.kind = Step::kSnv;
                } else if (name == "msc") {
                    step.kind = Step::kMsc;
                    step.reference = ReadVector(s, "reference", m);
                } else if (name == "sg") {
                    step.kind = Step::kSavitzkyGolay;
                    step.window = s.at("window").get<int>();
                    step.order = s.at("order").get<int>();
                    step.derivative = s.at("derivative").get<int>();
                    const std::string stepText = "sg:" + std::to_string(step.window) + ":" +
                                             std::to_string(step.order) + ":" +
                                             std::to_string(step.derivative);
                    try {
                        ParseSteps(stepText);
                        CheckSteps({step}, m);
                    } catch (const Failure& f) {
                        Bad(f.message);
                    }
                } else {
                    Bad("unknown preprocessing step \"" + name + "\"");
                }
                model.steps.push_back(step);
            }
            try {
                model.plan = ParsePlan(j.value("validation", std::string("none")));
            } catch (const Failure& f) {
                Bad(f.message);
            }
            const json& rec = j.value("recommendedComponents", json(nullptr));
            model.recommended = rec.is_number_integer() ? rec.get<int>() : 0;
            if (j.contains("loadings")) {
                model.p = ReadRows(j, "loadings", A, m);
                if (model.kind != kPca) {
                    model.w = ReadRows(j, "weights", A, m);
                    model.q = ReadRows(j, "yLoadings", A, k);
                }
                model.scoreVariance = ReadVector(j, "scoreVariances", A);
                const json& limits = j.at("limits");
                const auto limit = [&](const char* key) {
                    const json& v = limits.at(key);
                    return v.is_number() ? v.get<double>() : std::numeric_limits<double>::quiet_NaN();
                };
                model.t2Limit = limit("t2");
                model.qLimit = limit("q");
                model.qKnown = true;
                model.diagnostics = true;
            }
        }
        LoadClasses(j, model);
    } catch (const json::exception& e) {
        Bad(std::string("missing or malformed entry (") + e.what() + ")");
    }
}

}  // namespace lxa
