// latentix: builds PCA, PLS1 and PLS2 models of a delimited table through the analysis library
// and hands back the summary, the tables, a workbook with charts and a saved model.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <cmath>
#include <cstdio>
#include <set>

#include "analysis.h"
#include "errors.h"
#include "output.h"

namespace {

using namespace lxcli;

struct Request {
    std::string file, y, x, exclude, test, out, xlsx, save, delimiter, preprocess, cvPlan;
    int components = 0;
    bool cv = false, json = false, noCenter = false, noScale = false, noCenterY = false,
         noScaleY = false;
};

char Delimiter(const std::string& text) {
    if (text.empty()) return 0;
    if (text == "tab" || text == "\\t" || text == "\t") return '\t';
    if (text == "," || text == ";") return text[0];
    throw InputError("--delimiter: use one of , ; tab (got \"" + text + "\")");
}

std::vector<std::string> Names(const Table& t, const std::vector<int>& columns) {
    std::vector<std::string> names;
    for (int c : columns) names.push_back(t.variableNames[c]);
    return names;
}

// The named columns of another table with the same variables (a test table, new objects).
Matrix MatchColumns(const Table& t, const std::vector<std::string>& names, const char* role) {
    std::vector<int> columns;
    for (const std::string& name : names) {
        auto it = std::find(t.variableNames.begin(), t.variableNames.end(), name);
        if (it == t.variableNames.end())
            throw InputError(t.file + ": the columns do not match the model: no column \"" + name +
                             "\" (" + role + ")");
        columns.push_back(static_cast<int>(it - t.variableNames.begin()));
    }
    return TakeColumns(t.values, columns);
}

Progress MakeProgress() {
    if (!isatty(STDERR_FILENO)) return [](const std::string&) {};
    return [](const std::string& message) {
        std::cerr << "\r\033[K" << message << "..." << std::flush;
    };
}

void EndProgress() {
    if (isatty(STDERR_FILENO)) std::cerr << "\r\033[K" << std::flush;
}

int RunModel(ModelKind kind, const Request& r) {
    const Table table = ReadTable(r.file, Delimiter(r.delimiter));
    Problem pr;
    pr.kind = kind;
    pr.file = r.file;
    pr.objects = table.objectNames;
    std::vector<int> yColumns;
    if (kind != ModelKind::Pca) {
        if (r.y.empty()) throw InputError("--y: name the response column(s), e.g. --y octane");
        yColumns = SelectColumns(table, r.y, "response");
        if (kind == ModelKind::Pls1 && yColumns.size() != 1)
            throw InputError("--y: pls1 takes exactly one response column (use pls2 for several)");
    }
    // --cv PLAN: contiguous:K, venetian:K, random:K:SEED, loo or groups:COLUMN (the column's
    // values label the groups and it is not an X variable).
    std::string plan = r.cvPlan.empty() ? "contiguous:10" : r.cvPlan;
    int groupColumn = -1;
    if (r.cv && plan.rfind("groups:", 0) == 0) {
        const std::vector<int> g = SelectColumns(table, plan.substr(7), "group");
        if (g.size() != 1) throw InputError("--cv groups:COLUMN: name one column");
        groupColumn = g[0];
        plan = "groups";
    }
    std::set<int> left(yColumns.begin(), yColumns.end());
    if (groupColumn >= 0) left.insert(groupColumn);
    if (!r.exclude.empty())
        for (int c : SelectColumns(table, r.exclude, "excluded")) left.insert(c);
    std::vector<int> xColumns;
    if (!r.x.empty()) {
        xColumns = SelectColumns(table, r.x, "X");
        for (int c : xColumns)
            if (left.count(c))
                throw InputError(r.file + ": column \"" + table.variableNames[c] +
                                 "\" is both an X column and a response or excluded column");
    } else {
        for (int c = 0; c < table.values.cols; ++c)
            if (!left.count(c)) xColumns.push_back(c);
    }
    if (xColumns.empty()) throw InputError(r.file + ": no X columns left");
    pr.xNames = Names(table, xColumns);
    pr.yNames = Names(table, yColumns);
    pr.x = TakeColumns(table.values, xColumns);
    pr.y = TakeColumns(table.values, yColumns);
    pr.switches = {!r.noCenter, !r.noScale, !r.noCenterY, !r.noScaleY};
    pr.validation = r.cv              ? Validation::Cross
                    : !r.test.empty() ? Validation::Test
                                      : Validation::None;
    pr.plan = plan;
    pr.preprocess = r.preprocess;
    if (groupColumn >= 0)
        for (int i = 0; i < table.values.rows; ++i) {
            char label[64];
            std::snprintf(label, sizeof label, "%.17g", table.values.at(i, groupColumn));
            pr.groups.push_back(label);
        }

    // A model of n objects has at most n - 1 components (n with centring off); under
    // cross-validation the smallest training set counts.
    const int training = SmallestTrainingSet(pr.x.rows, pr.validation, pr.plan, pr.groups);
    const int supported = std::min(pr.x.cols, training - (pr.switches.centerX ? 1 : 0));
    if (r.components > 0) {
        if (r.components > supported)
            throw InputError(
                r.file + ": " + std::to_string(r.components) +
                " components need more objects or variables: " + std::to_string(pr.x.rows) +
                " objects (" + std::to_string(training) + " in the smallest training set) and " +
                std::to_string(pr.x.cols) + " X variables support at most " +
                std::to_string(std::max(0, supported)));
        pr.components = r.components;
    } else {
        if (supported < 1)
            throw InputError(
                r.file + ": too few objects for a model: " + std::to_string(pr.x.rows) +
                " objects (" + std::to_string(training) + " in the smallest training set)");
        pr.components = std::min(5, supported);
    }
    if (pr.validation == Validation::Test) {
        const Table test = ReadTable(r.test, Delimiter(r.delimiter));
        pr.testFile = r.test;
        pr.testObjects = test.objectNames;
        pr.testX = MatchColumns(test, pr.xNames, "an X variable");
        if (kind != ModelKind::Pca) pr.testY = MatchColumns(test, pr.yNames, "a response");
    }

    const Analysis analysis = Analyse(pr, MakeProgress());
    EndProgress();
    if (!r.out.empty()) WriteCsvDirectory(r.out, analysis.tables);
    if (!r.xlsx.empty()) WriteWorkbook(r.xlsx, analysis);
    if (!r.save.empty()) SaveModelFile(analysis, r.save);
    std::cout << (r.json ? analysis.summary.dump(2) + "\n" : SummaryText(analysis.summary));
    return 0;
}

int RunPredict(const std::string& modelFile, const Request& r) {
    ModelHandle model;
    try {
        model = LoadModelFile(modelFile);
    } catch (const InputError& e) {
        throw InputError(std::string(e.what()));
    }
    const Table table = ReadTable(r.file, Delimiter(r.delimiter));
    const Matrix x = MatchColumns(table, ModelVariables(model.get()), "an X variable of the model");
    const Predictions p = Predict(model.get(), x);
    NamedTable predictions{"predictions", "object", table.objectNames, p.yNames, p.responses};
    for (const char* c : {"T2", "Q", "flag"}) predictions.cols.push_back(c);
    Matrix values(x.rows, static_cast<int>(p.yNames.size()) + 3);
    for (int i = 0; i < x.rows; ++i) {
        for (size_t k = 0; k < p.yNames.size(); ++k) values.at(i, static_cast<int>(k)) = p.responses.at(i, static_cast<int>(k));
        const int c = static_cast<int>(p.yNames.size());
        values.at(i, c) = p.t2[i];
        values.at(i, c + 1) = p.q[i];
        values.at(i, c + 2) = p.flags[i];
    }
    predictions.values = values;
    if (!r.out.empty()) WriteCsvDirectory(r.out, {predictions});
    const auto number = [](double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); };
    const auto beyond = [](int flags) {
        nlohmann::json b = nlohmann::json::array();
        if (flags & LXA_FLAG_T2) b.push_back("t2");
        if (flags & LXA_FLAG_Q) b.push_back("q");
        return b;
    };
    if (r.json) {
        nlohmann::json j;
        j["model"] = modelFile;
        j["file"] = r.file;
        j["responses"] = p.yNames;
        j["limits"] = {{"confidence", 0.95}, {"t2", number(p.diagnostics ? p.t2Limit : NAN)},
                       {"q", number(p.diagnostics ? p.qLimit : NAN)}};
        j["predictions"] = nlohmann::json::array();
        for (int i = 0; i < x.rows; ++i) {
            nlohmann::json v = nlohmann::json::object();
            for (size_t k = 0; k < p.yNames.size(); ++k) v[p.yNames[k]] = p.responses.at(i, static_cast<int>(k));
            j["predictions"].push_back({{"name", table.objectNames[i]}, {"values", v},
                                        {"t2", number(p.t2[i])}, {"q", number(p.q[i])},
                                        {"outsideModel", p.flags[i] != 0},
                                        {"beyondLimits", beyond(p.flags[i])}});
        }
        std::cout << j.dump(2) << "\n";
    } else {
        std::cout << "Predicted by " << modelFile << " (" << p.kind << ", " << p.components
                  << (p.kind == "pca" ? " components" : " latent variables") << "), original units";
        if (p.diagnostics)
            std::cout << "; 95 % limits T2 " << p.t2Limit << ", Q " << p.qLimit
                      << "; flag 1 beyond T2, 2 beyond Q, 3 both";
        std::cout << "\n" << TableCsv(predictions);
    }
    return 0;
}

void AddModelOptions(CLI::App* app, Request& r, bool pls, bool pls2) {
    app->add_option("file", r.file,
                    "delimited table: header row of names, object names in the first column")
        ->required();
    if (pls)
        app->add_option("--y", r.y,
                        pls2 ? "response columns, comma-separated (e.g. Weight,Waist,Pulse)"
                             : "the response column (e.g. octane)")
            ->required();
    app->add_option(
        "--x", r.x,
        "X columns: names and first:last ranges, comma-separated (default: all others)");
    app->add_option("--exclude", r.exclude, "columns to leave out of X");
    app->add_option("-a,--components", r.components, "number of components (default: up to 5)")
        ->check(CLI::PositiveNumber);
    app->add_flag("--no-center", r.noCenter, "do not centre the X columns");
    app->add_flag("--no-scale", r.noScale, "do not scale the X columns to unit deviation");
    if (pls) {
        app->add_flag("--no-center-y", r.noCenterY, "do not centre the responses");
        app->add_flag("--no-scale-y", r.noScaleY, "do not scale the responses");
    }
    auto* cv = app->add_option("--cv", r.cvPlan,
                               "cross-validation: alone ten contiguous folds; or contiguous:K, "
                               "venetian:K, random:K:SEED, loo, groups:COLUMN")
                   ->expected(0, 1);
    app->add_option("--preprocess", r.preprocess,
                    "preprocessing steps in order: snv, msc, sg:WINDOW:ORDER:DERIV (e.g. snv,sg:15:2:1)");
    auto* test = app->add_option("--test", r.test, "test table with the same columns");
    cv->excludes(test);
    test->excludes(cv);
    app->add_option("--delimiter", r.delimiter, ", ; or tab (default: detected from the header)");
    app->add_flag("--json", r.json, "print the summary as one JSON document");
    app->add_option("--out", r.out, "write every table as a labelled CSV file into DIR");
    app->add_option("--xlsx", r.xlsx, "write one workbook with a sheet per table and charts");
    app->add_option("--save", r.save, "save the model for `latentix predict`");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"latentix: PCA, PLS1 and PLS2 models of a table, built by the Latentix library",
                 "latentix"};
    app.require_subcommand(1);
    app.footer(
        "Examples:\n"
        "  latentix pca data/gasoline.csv --exclude octane --cv\n"
        "  latentix pls1 data/gasoline.csv --y octane -a 4 --cv --out results --xlsx "
        "gasoline.xlsx\n"
        "  latentix pls2 data/linnerud.csv --y Weight,Waist,Pulse -a 2 --cv --save linnerud.model\n"
        "  latentix predict linnerud.model data/linnerud.csv\n"
        "Exit status: 0 done, 1 the library refused the model, 2 bad input.");
    Request r;
    std::string modelFile;
    CLI::App* pca = app.add_subcommand("pca", "principal component analysis");
    AddModelOptions(pca, r, false, false);
    pca->footer(
        "Example:\n  latentix pca data/gasoline.csv --exclude octane -a 3 --cv --xlsx pca.xlsx");
    CLI::App* pls1 = app.add_subcommand("pls1", "PLS regression of one response");
    AddModelOptions(pls1, r, true, false);
    pls1->footer(
        "Example:\n  latentix pls1 data/gasoline.csv --y octane -a 4 --cv --save octane.model");
    CLI::App* pls2 = app.add_subcommand("pls2", "PLS regression of several responses");
    AddModelOptions(pls2, r, true, true);
    pls2->footer("Example:\n  latentix pls2 data/linnerud.csv --y Weight,Waist,Pulse -a 2 --cv");
    CLI::App* predict = app.add_subcommand("predict", "apply a saved model to new objects");
    predict->add_option("model", modelFile, "model file written by --save")->required();
    predict->add_option("file", r.file, "table holding the model's X columns by name")->required();
    predict->add_option("--delimiter", r.delimiter, ", ; or tab (default: detected)");
    predict->add_flag("--json", r.json, "print the predictions as JSON");
    predict->add_option("--out", r.out, "write predictions.csv into DIR");
    predict->footer("Example:\n  latentix predict octane.model new_spectra.csv --out predicted");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    for (CLI::App* sub : {pca, pls1, pls2})
        if (sub->count("--cv")) r.cv = true;
    try {
        if (*pca) return RunModel(ModelKind::Pca, r);
        if (*pls1) return RunModel(ModelKind::Pls1, r);
        if (*pls2) return RunModel(ModelKind::Pls2, r);
        return RunPredict(modelFile, r);
    } catch (const InputError& e) {
        EndProgress();
        std::cerr << "latentix: " << e.what() << "\n";
        return 2;
    } catch (const EngineError& e) {
        EndProgress();
        std::cerr << "latentix: " << e.what() << "\n";
        return 1;
    }
}
