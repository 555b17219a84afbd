// The classes of a PLS-DA model in its document. The rest of the document is that of the PLS
// model on the 0/1 responses (kind "pls1" or "pls2"), so a reader that knows no classes still
// loads it as that regression and predicts the per-class values.
#include <nlohmann/json.hpp>

#include "analysis/failure.h"
#include "analysis/plsda.h"

namespace lxa {

void SaveClasses(const Model& model, nlohmann::json& j) {
    const Classification& c = model.classification;
    if (!c.on) return;
    j["classes"] = c.classes;
    j["classLabels"] = c.integers ? "integer" : "text";
    if (c.integers) j["classValues"] = c.values;
}

void LoadClasses(const nlohmann::json& j, Model& model) {
    if (!j.contains("classes")) return;
    const auto bad = [](const std::string& why) {
        Fail(kDocument, "model document: " + why, "document");
    };
    Classification c;
    c.on = true;
    c.classes = j.at("classes").get<std::vector<std::string>>();
    const int C = static_cast<int>(c.classes.size());
    if (C < 2) bad("a PLS-DA model has at least two classes");
    if (model.kind == kPca) bad("a PCA model has no classes");
    const int k = C == 2 ? 1 : C;
    if (model.responses != k)
        bad(std::to_string(C) + " classes need " + std::to_string(k) + " response" +
            (k == 1 ? "" : "s") + "; the document has " + std::to_string(model.responses));
    const std::string labels = j.value("classLabels", std::string("text"));
    if (labels != "text" && labels != "integer") bad("\"classLabels\" must be \"text\" or \"integer\"");
    c.integers = labels == "integer";
    if (c.integers) {
        c.values = j.at("classValues").get<std::vector<std::int64_t>>();
        if (static_cast<int>(c.values.size()) != C) bad("\"classValues\" has the wrong length");
        for (int i = 0; i < C; ++i)
            if (std::to_string(c.values[i]) != c.classes[i]) bad("\"classValues\" do not match \"classes\"");
    }
    for (int i = 0; i < C; ++i) {
        if (c.classes[i].empty()) bad("a class name is empty");
        if (i > 0 && !(c.integers ? c.values[i - 1] < c.values[i] : c.classes[i - 1] < c.classes[i]))
            bad("the classes are not distinct and in ascending order");
    }
    model.classification = std::move(c);
}

}  // namespace lxa
