#include "simca.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>

#include "errors.h"
#include "library_calls.h"

namespace lxcli {
namespace {

std::string Fixed(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::vector<std::string> ModelClasses(const LxaModel* m) {
    ErrorHandle err;
    int32_t count = 0;
    Check(lxa_model_class_count(m, &count, nullptr, err.e), err, "model");
    std::vector<std::string> names;
    for (int32_t c = 0; c < count; ++c) {
        const char* name = nullptr;
        Check(lxa_model_class_name(m, c, &name, err.e), err, "model");
        names.push_back(name);
    }
    return names;
}

void PrintAcceptance(std::ostream& out, const NamedTable& t, const char* title) {
    if (t.name.empty()) return;
    out << title << "\n  class                 members  accepted  sensitivity  aliens  rejected  specificity\n";
    for (int c = 0; c < t.values.rows; ++c) {
        char line[200];
        const auto rate = [&](int j) { return t.values.at(c, j) == t.values.at(c, j) ? Fixed(t.values.at(c, j), 3) : std::string("-"); };
        std::snprintf(line, sizeof line, "  %-20s  %7.0f  %8.0f  %11s  %6.0f  %8.0f  %11s\n", t.rows[c].c_str(),
                      t.values.at(c, 0), t.values.at(c, 1), rate(2).c_str(), t.values.at(c, 3), t.values.at(c, 4),
                      rate(5).c_str());
        out << line;
    }
}

// The confusion of decisions: per actual class the objects each class accepts, none, several.
void PrintConfusion(std::ostream& out, const NamedTable& t, const char* title) {
    if (t.name.empty()) return;
    out << title << "\n  actual class        ";
    for (const std::string& c : t.cols) {
        char cell[64];
        std::snprintf(cell, sizeof cell, " %12.12s", c.c_str());
        out << cell;
    }
    out << "\n";
    for (int r = 0; r < t.values.rows; ++r) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-20s", t.rows[r].c_str());
        out << line;
        for (int c = 0; c < t.values.cols; ++c) {
            std::snprintf(line, sizeof line, " %12.0f", t.values.at(r, c));
            out << line;
        }
        out << "\n";
    }
}

// --class-components CLASS=N,CLASS=N: each item split at its last '=' (a class name may hold
// '=' but not ','); N a whole number from 1.
std::vector<std::pair<std::string, int32_t>> ClassComponents(const std::string& text) {
    std::vector<std::pair<std::string, int32_t>> out;
    if (text.empty()) return out;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const std::size_t eq = item.rfind('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == item.size())
            throw InputError("--class-components: give CLASS=N items separated by commas (got \"" + item + "\")");
        const std::string count = item.substr(eq + 1);
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(count.c_str(), &end, 10);
        if (*end != '\0' || errno != 0 || n < 1 || n > 100000 || count.find_first_not_of("0123456789") != std::string::npos)
            throw InputError("--class-components: the count of \"" + item.substr(0, eq) +
                             "\" is a whole number from 1 up (got \"" + count + "\")");
        out.emplace_back(item.substr(0, eq), static_cast<int32_t>(n));
    }
    if (text.back() == ',') throw InputError("--class-components: an empty item at the end of \"" + text + "\"");
    return out;
}

int32_t Estimate(const std::string& limits) {
    if (limits == "classic") return LXA_CLASS_MOMENTS;
    if (limits == "robust") return LXA_CLASS_ROBUST;
    if (limits == "jm") return LXA_CLASS_JM;
    throw InputError("--limits: classic (moments), robust or jm (Jackson-Mudholkar), not \"" + limits + "\"");
}

const char* const kTables[] = {"class_limits", "class_t2q_limits", "class_limit_curves", "class_extremes", "class_distances", "class_decisions", "class_status",
                               "class_acceptance", "class_confusion", "class_acceptance_plot", "test_class_distances",
                               "test_class_decisions", "test_class_status", "test_class_acceptance", "test_class_confusion",
                               "test_class_acceptance_plot", "validation_class_distances", "validation_class_decisions",
                               "validation_class_status", "validation_class_acceptance", "validation_class_confusion",
                               "validation_class_acceptance_plot", "folds"};

}  // namespace

bool IsSimca(const LxaModel* model) {
    int32_t kind = 0;
    lxa_model_shape(model, &kind, nullptr, nullptr, nullptr, nullptr);
    return kind == LXA_KIND_SIMCA;
}

int RunSimcaJob(const SimcaJob& job) {
    const int32_t estimate = Estimate(job.limits);
    const std::vector<std::pair<std::string, int32_t>> counts = ClassComponents(job.classComponents);
    ErrorHandle err;
    LxaOptions* o = nullptr;
    LxaData* d = nullptr;
    Check(lxa_options_create(&o, err.e), err, job.file);
    std::unique_ptr<LxaOptions, void (*)(LxaOptions*)> options(o, lxa_options_free);
    Check(lxa_data_create(&d, err.e), err, job.file);
    std::unique_ptr<LxaData, void (*)(LxaData*)> data(d, lxa_data_free);
    Check(lxa_options_set_kind(o, LXA_KIND_SIMCA, err.e), err, job.file);
    Check(lxa_options_set_components(o, job.components, err.e), err, "-a");
    Check(lxa_options_set_scaling(o, job.centre, job.scale, 1, 1, err.e), err, job.file);
    Check(lxa_options_set_preprocessing(o, job.preprocess.c_str(), err.e), err, "--preprocess");
    Check(lxa_options_set_validation(o, job.test ? "test" : job.plan.c_str(), err.e), err, "--cv");
    Check(lxa_options_set_class_model(o, job.target.c_str(), job.alpha, job.gamma, estimate, err.e), err,
          "--alpha/--gamma");
    {
        std::vector<const char*> names;
        std::vector<int32_t> values;
        for (const auto& c : counts) {
            names.push_back(c.first.c_str());
            values.push_back(c.second);
        }
        Check(lxa_options_set_class_components(o, static_cast<int32_t>(names.size()), names.data(), values.data(), err.e),
              err, "--class-components");
    }
    Check(lxa_data_set_x(d, job.x.v.data(), job.x.rows, job.x.cols, job.x.cols, 1, err.e), err, job.file);
    const std::vector<const char*> names = Pointers(job.xNames), objects = Pointers(job.objects), labels = Pointers(job.classes);
    Check(lxa_data_set_names(d, LXA_NAMES_OBJECTS, objects.data(), static_cast<int32_t>(objects.size()), err.e), err, job.file);
    Check(lxa_data_set_names(d, LXA_NAMES_VARIABLES, names.data(), static_cast<int32_t>(names.size()), err.e), err, job.file);
    Check(lxa_data_set_classes_text(d, labels.data(), static_cast<int32_t>(labels.size()), err.e), err, job.file);
    if (!job.groups.empty()) {
        const std::vector<const char*> g = Pointers(job.groups);
        Check(lxa_data_set_groups_text(d, g.data(), static_cast<int32_t>(g.size()), err.e), err, "--cv");
    }
    if (job.test) {
        Check(lxa_data_set_test(d, job.testX.v.data(), job.testX.rows, job.testX.cols, job.testX.cols, 1, nullptr, 0, 0, 0,
                                err.e), err, "--test");
        const std::vector<const char*> t = Pointers(job.testClasses), tn = Pointers(job.testObjects);
        Check(lxa_data_set_names(d, LXA_NAMES_TEST_OBJECTS, tn.data(), static_cast<int32_t>(tn.size()), err.e), err, "--test");
        Check(lxa_data_set_test_classes_text(d, t.data(), static_cast<int32_t>(t.size()), err.e), err, "--test");
    }
    LxaModel* fitted = nullptr;
    Check(lxa_fit(o, d, &fitted, err.e), err, job.file);
    const ModelHandle model(fitted);

    OutputSet files;
    if (!job.out.empty()) {
        files.TableFolder(job.out, false);
        for (const char* t : kTables) {
            const NamedTable table = LibraryTable(model.get(), t);
            if (!table.name.empty()) files.Add(job.out + "/" + t + ".csv", TableCsv(table, job.format));
        }
    }
    if (!job.save.empty()) {
        char* text = nullptr;
        Check(lxa_model_save_string(model.get(), &text, err.e), err, job.save);
        const std::string doc(text);
        lxa_string_free(text);
        files.Add(job.save, doc);
    }
    files.Commit();

    const NamedTable limits = LibraryTable(model.get(), "class_limits");
    const NamedTable tq = LibraryTable(model.get(), "class_t2q_limits");
    const bool jm = estimate == LXA_CLASS_JM;
    std::ostringstream out;
    out << "SIMCA of " << job.file << ": " << limits.values.rows << " class model" << (limits.values.rows == 1 ? "" : "s")
        << ", " << (jm ? "T2 (F) and Q (Jackson-Mudholkar) limits"
                  : estimate == LXA_CLASS_ROBUST ? "degrees of freedom by the robust estimate (median, IQR)"
                                                : "degrees of freedom by moments")
        << ", alpha " << job.alpha << ", gamma " << job.gamma << "\n";
    if (jm)
        out << "  class                 A  members    T2 limit     Q limit  T2 outlier   Q outlier\n";
    else
        out << "  class                 A  members      h0        q0    Nh   Nq  acceptance   outlier\n";
    for (int c = 0; c < limits.values.rows; ++c) {
        char line[200];
        const auto v = [&](int j) { return limits.values.at(c, j); };
        if (jm)
            std::snprintf(line, sizeof line, "  %-20s %2.0f  %7.0f  %10.4f  %10.4f  %10.4f  %10.4f\n", limits.rows[c].c_str(),
                          v(0), v(1), tq.values.at(c, 0), tq.values.at(c, 1), tq.values.at(c, 2), tq.values.at(c, 3));
        else
            std::snprintf(line, sizeof line, "  %-20s %2.0f  %7.0f  %8.4g  %8.4g  %4.0f %4.0f  %10.4f  %8.4f\n",
                          limits.rows[c].c_str(), v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7));
        out << line;
    }
    PrintAcceptance(out, LibraryTable(model.get(), "class_acceptance"), "Training objects (aliens: the other classes):");
    PrintAcceptance(out, LibraryTable(model.get(), "validation_class_acceptance"),
                    ("Cross-validation " + job.plan + " (members held out by the plan; aliens never train a class):").c_str());
    PrintAcceptance(out, LibraryTable(model.get(), "test_class_acceptance"), "Test set:");
    const char* confusion = job.test ? "test_class_confusion" : job.plan != "none" ? "validation_class_confusion" : "class_confusion";
    PrintConfusion(out, LibraryTable(model.get(), confusion),
                   job.test ? "Test decisions (rows the actual class; the objects each class accepts, none, several):"
                   : job.plan != "none" ? "Cross-validated decisions (rows the actual class; the objects each class accepts, none, several):"
                                        : "Training decisions (rows the actual class; the objects each class accepts, none, several):");
    if (jm)
        out << "Accepted when T2 and Q are both within their limits at 1 - alpha; members past either limit at "
               "(1 - gamma)^(1/I) are outliers.\n";
    else
        out << "f = Nh h/h0 + Nq q/q0 against chi2(Nh + Nq); accepted when f <= acceptance; members past the outlier limit are outliers.\n";
    if (job.json) {
        nlohmann::json j;
        j["command"] = "simca";
        j["file"] = job.file;
        for (const char* t : kTables) {
            const NamedTable table = LibraryTable(model.get(), t);
            if (!table.name.empty()) j["tables"][t] = TableJson(table);
        }
        std::cout << Dump(j);
    } else {
        std::cout << out.str();
    }
    return 0;
}

NamedTable SimcaPredictions(const LxaModel* model, const Matrix& x, const std::vector<std::string>& objects,
                            const std::string& modelFile, long long firstRow) {
    const std::vector<std::string> classes = ModelClasses(model);
    const NamedTable limits = LibraryTable(model, "class_limits");
    const int C = static_cast<int>(classes.size());
    std::vector<int32_t> assigned(static_cast<std::size_t>(x.rows));
    std::vector<double> values(static_cast<std::size_t>(x.rows) * C);
    ErrorHandle err;
    CheckRows(lxa_predict_classes(model, x.v.data(), x.rows, x.cols, x.cols, 1, assigned.data(), values.data(),
                                  nullptr, nullptr, nullptr, err.e),
              err, modelFile, firstRow);
    NamedTable t{"predictions", "object", objects, {}, Matrix(x.rows, 2 * C)};
    for (int c = 0; c < C; ++c) {
        t.cols.push_back(classes[c] + " f");
        t.cols.push_back(classes[c] + " accepted");
    }
    for (int i = 0; i < x.rows; ++i)
        for (int c = 0; c < C; ++c) {
            const double f = values[static_cast<std::size_t>(i) * C + c];
            t.values.at(i, 2 * c) = f;
            t.values.at(i, 2 * c + 1) = limits.values.rows == C && f <= limits.values.at(c, 6) ? 1.0 : 0.0;
        }
    return t;
}

std::string SimcaPredictionsNote(const std::string& modelFile) {
    return "Class models of " + modelFile + ": per class the full distance f (under T2/Q limits the larger "
           "of T2 and Q over their limits) and 1 where f is within the acceptance limit (an object may be "
           "accepted by several classes or none)\n";
}

int PredictSimca(const std::string& modelFile, const LxaModel* model, const Matrix& x,
                 const std::vector<std::string>& objects, const std::string& out, bool json,
                 const CsvFormat& format) {
    const NamedTable t = SimcaPredictions(model, x, objects, modelFile, 0);
    const std::string csv = TableCsv(t, format);
    OutputSet files;
    if (!out.empty()) {
        files.TableFolder(out, false);
        files.Add(out + "/predictions.csv", csv);
    }
    files.Commit();
    if (json) {
        nlohmann::json j;
        j["command"] = "predict";
        j["model"] = modelFile;
        j["tables"]["predictions"] = TableJson(t);
        std::cout << Dump(j);
        return 0;
    }
    std::cerr << SimcaPredictionsNote(modelFile);
    std::cout << csv;
    return 0;
}

}  // namespace lxcli
