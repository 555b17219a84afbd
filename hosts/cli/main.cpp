// latentix: builds PCA, PLS1 and PLS2 models of a delimited table through the analysis library
// and hands back the summary, the tables, a workbook with charts and a saved model.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "analysis.h"
#include "chunked.h"
#include "contributions.h"
#include "library_calls.h"
#include "missing.h"
#include "errors.h"
#include "library_calls.h"
#include "output.h"
#include "plsda.h"
#include "simca.h"
#include "opls.h"
#include "jackknife.h"
#include "permutations.h"
#include "predict_stream.h"
#include "preprocessed.h"

namespace {

using namespace lxcli;

struct Request {
    std::string scale, scaleY;  // column scaling choices, "" for the switches
    std::string transformY;     // the response transform (log10:OFFSET, ...), "" for none
    std::string file, y, x, exclude, test, out, xlsx, save, delimiter, decimal, preprocess, cvPlan,
        classColumn, names, outputDecimal, missing = "nipals", missingProjection = "pmp", jackknife;
    std::string method;  // --method: the library's solver, "" for its cost rule
    bool noNames = false;
    int components = 0, use = 0;
    int orthogonal = 1, libraryKind = 0;  // opls: orthogonal components; the kind it fits
    std::string target, limits = "classic", classComponents;  // simca: the one class modelled, the limits, CLASS=N,...
    double alpha = 0.05, gamma = 0.01;
    std::vector<std::string> objects;  // contributions: the chosen objects
    bool beyond = false;
    std::string permutations;   // --permutations N:SEED as given
    PermutationRequest permutationTest;  // parsed before anything is read
    bool cv = false, json = false, noCenter = false, noScale = false, noCenterY = false,
         noScaleY = false;
    bool chunked = false;  // pca, predict: stream the file in blocks of blockRows rows
    bool inMemory = false;  // predict: read the whole table first
    int blockRows = 4096;
};

ReadOptions Reading(const Request& r) {
    ReadOptions o;
    const std::string& d = r.delimiter;
    if (d == "tab" || d == "\\t" || d == "\t")
        o.delimiter = '\t';
    else if (d == "," || d == ";")
        o.delimiter = d[0];
    else if (!d.empty())
        throw InputError("--delimiter: use one of , ; tab (got \"" + d + "\")");
    if (r.decimal == "," || r.decimal == ".")
        o.decimal = r.decimal[0];
    else if (!r.decimal.empty())
        throw InputError("--decimal: use . or , (got \"" + r.decimal + "\")");
    if (!r.names.empty()) {
        o.names = NamesColumn::kNamed;
        o.namesColumn = r.names;
    }
    if (r.noNames) o.names = NamesColumn::kNone;
    if (!r.outputDecimal.empty() && r.outputDecimal != "." && r.outputDecimal != ",")
        throw InputError("--output-decimal: use . or , (got \"" + r.outputDecimal + "\")");
    return o;
}

// CSV output in the input's delimiter and decimal mark, or the mark --output-decimal gives.
CsvFormat Format(const Table& t, const Request& r) {
    return OutputFormat(t.delimiter, r.outputDecimal.empty() ? t.decimal : r.outputDecimal[0]);
}

Table Read(const std::string& file, const Request& r) {
    Table t = ReadTable(file, Reading(r));
    for (const std::string& note : t.notes) std::cerr << "latentix: note: " << note << "\n";
    return t;
}

std::vector<std::string> Names(const Table& t, const std::vector<int>& columns) {
    std::vector<std::string> names;
    for (int c : columns) names.push_back(t.variableNames[c]);
    return names;
}

// The named columns of another table with the same variables (a test table, new objects).
Matrix MatchColumns(const Table& t, const std::vector<std::string>& names, const char* role,
                    MissingMode mode = MissingMode::Refuse) {
    return ColumnsWithGaps(t, ModelColumns(t, names, role), role, mode);
}

// Missing values of a model request: the handling, objects with gaps left out under drop (named
// on standard error), and the count of missing cells for the summary.
void ApplyMissing(const Request& r, Problem& pr) {
    const MissingMode mode = ParseMissing(r.missing);
    pr.missing = mode == MissingMode::Nipals ? "nipals" : "refuse";
    pr.projection = r.missingProjection;
    pr.missingCells = MissingCells(pr.x) + MissingCells(pr.y);
    if (mode != MissingMode::Drop) return;
    pr.dropped = DropObjectsWithGaps(pr.x, pr.y, pr.objects, &pr.groups);
    if (!pr.dropped.empty()) {
        std::string names;
        for (size_t i = 0; i < pr.dropped.size(); ++i) names += (i ? ", " : "") + QuoteShort(pr.dropped[i]);
        std::cerr << "latentix: note: " << r.file << ": --missing drop left out " << pr.dropped.size()
                  << " object(s) with missing values: " << names << "\n";
    }
    if (pr.validation == Validation::Test) {
        std::vector<std::string> ignored;
        const std::vector<std::string> testDropped =
            DropObjectsWithGaps(pr.testX, pr.testY, pr.testObjects, nullptr);
        if (!testDropped.empty())
            std::cerr << "latentix: note: " << r.test << ": --missing drop left out "
                      << testDropped.size() << " test object(s) with missing values\n";
    }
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



// The labels of a group or class column as its cells read: text or numbers, the same text one
// label; a blank cell is refused with its place in the file.
std::vector<std::string> ColumnLabels(const Table& t, int column, const std::string& what) {
    std::vector<std::string> labels;
    for (int i = 0; i < t.values.rows; ++i) {
        const std::string& label = t.Cell(i, column);
        if (label.empty())
            throw InputError(t.file + ": row " + std::to_string(i + 2) + ", column " +
                             std::to_string(t.FileColumn(column)) + " (" + t.variableNames[column] +
                             "): the " + what + " label is blank; every object needs a " + what);
        labels.push_back(label);
    }
    return labels;
}

// The columns of a job: X (given by --x, or every column not taken, excluded or the groups
// column) and the validation plan, with the column of a groups:COLUMN plan.
struct ColumnChoice {
    std::vector<int> x;
    std::string plan;
    int groupColumn = -1;
};

// taken: the response or class columns; takenWhat names them (with the groups and excluded
// columns) in the message for an X column that is one of them.
ColumnChoice ChooseColumns(const Request& r, const Table& table, std::set<int> taken,
                           const char* takenWhat) {
    ColumnChoice choice;
    // --cv PLAN: contiguous:K, venetian:K, random:K:SEED, loo or groups:COLUMN (the column's
    // values label the groups and it is not an X variable).
    choice.plan = r.cvPlan.empty() ? "contiguous:10" : r.cvPlan;
    if (r.cv && choice.plan.rfind("groups:", 0) == 0) {
        const std::vector<int> g = SelectColumns(table, choice.plan.substr(7), "group");
        if (g.size() != 1) throw InputError("--cv groups:COLUMN: name one column");
        choice.groupColumn = g[0];
        choice.plan = "groups";
    }
    if (choice.groupColumn >= 0) taken.insert(choice.groupColumn);
    if (!r.exclude.empty())
        for (int c : SelectColumns(table, r.exclude, "excluded")) taken.insert(c);
    if (!r.x.empty()) {
        choice.x = SelectColumns(table, r.x, "X");
        for (int c : choice.x)
            if (taken.count(c))
                throw InputError(r.file + ": column \"" + table.variableNames[c] +
                                 "\" is both an X column and " + takenWhat);
    } else {
        for (int c = 0; c < table.values.cols; ++c)
            if (!taken.count(c)) choice.x.push_back(c);
    }
    if (choice.x.empty()) throw InputError(r.file + ": no X columns left");
    return choice;
}

// The column scaling choices, checked by the library when the options are set.
void SetScaling(const Request& r, Problem& pr) {
    pr.xScaling = r.scale;
    pr.yScaling = r.scaleY;
    if (!r.scale.empty()) pr.switches.scaleX = r.scale != "none";
    if (!r.scaleY.empty()) pr.switches.scaleY = r.scaleY != "none";
    pr.yTransform = r.transformY;
}

// The problem's validation mode, plan, preprocessing and group labels from the request.
void SetValidation(const Request& r, const Table& table, const ColumnChoice& choice, Problem& pr) {
    pr.validation = r.cv              ? Validation::Cross
                    : !r.test.empty() ? Validation::Test
                                      : Validation::None;
    pr.plan = choice.plan;
    pr.preprocess = r.preprocess;
    pr.method = r.method;
    if (choice.groupColumn >= 0) pr.groups = ColumnLabels(table, choice.groupColumn, "group");
}

int RunModel(ModelKind kind, const Request& r) {
    const Table table = Read(r.file, r);
    Problem pr;
    pr.kind = kind;
    pr.file = r.file;
    pr.objects = table.objectNames;
    std::vector<int> yColumns;
    if (kind != ModelKind::Pca) {
        if (r.y.empty()) throw InputError("--y: name the response column(s), e.g. --y octane");
        yColumns = SelectColumns(table, r.y, "response");
        if (kind == ModelKind::Pls1 && yColumns.size() != 1)
            throw InputError(r.libraryKind ? "--y: opls takes exactly one response column (several responses are not supported)"
                                           : "--y: pls1 takes exactly one response column (use pls2 for several)");
    }
    const ColumnChoice choice = ChooseColumns(
        r, table, std::set<int>(yColumns.begin(), yColumns.end()), "a response or excluded column");
    const std::vector<int>& xColumns = choice.x;
    pr.xNames = Names(table, xColumns);
    pr.yNames = Names(table, yColumns);
    const MissingMode mode = ParseMissing(r.missing);
    pr.y = ColumnsWithGaps(table, yColumns, "a response", mode);
    pr.x = ColumnsWithGaps(table, xColumns, "an X variable", mode);
    pr.switches = {!r.noCenter, !r.noScale, !r.noCenterY, !r.noScaleY};
    SetScaling(r, pr);
    SetValidation(r, table, choice, pr);
    if (pr.validation == Validation::Test) {
        const Table test = Read(r.test, r);
        pr.testFile = r.test;
        pr.testObjects = test.objectNames;
        pr.testX = MatchColumns(test, pr.xNames, "an X variable", mode);
        if (kind != ModelKind::Pca) pr.testY = MatchColumns(test, pr.yNames, "a response", mode);
    }
    ApplyMissing(r, pr);
    pr.components = r.components;
    pr.use = r.use;
    pr.libraryKind = r.libraryKind;
    pr.jackknife = r.jackknife;
    pr.objectContributions = !r.out.empty();
    pr.permutations = r.permutationTest.count;
    pr.permutationSeed = r.permutationTest.seed;

    Analysis analysis = Analyse(pr, MakeProgress());
    EndProgress();
    if (pr.libraryKind) AddOplsResults(analysis);
    if (!pr.jackknife.empty()) AddJackknifeResults(analysis, pr.jackknife);
    OutputSet files;
    if (!r.out.empty())
        WriteCsvDirectory(files, r.out,
                          WithCalibrationContributions(WithPreprocessed(analysis.tables, pr), analysis.model.get()),
                          Format(table, r));
    if (!r.xlsx.empty()) {
        // The workbook holds the preprocessed rows as a sheet too; the summary does not.
        std::vector<NamedTable> tables = WithPreprocessed(analysis.tables, pr);
        std::swap(analysis.tables, tables);
        WriteWorkbook(files, r.xlsx, analysis);
        std::swap(analysis.tables, tables);
    }
    if (!r.save.empty()) files.Add(r.save, ModelDocument(analysis));
    files.Commit();
    std::cout << (r.json ? Dump(JsonDocument(analysis, pr.objects, pr.xNames))
                         : SummaryText(analysis.summary) + OplsSummaryText(analysis.summary) +
                               JackknifeSummaryText(analysis.summary) +
                               PermutationSummaryText(analysis.summary));
    const std::vector<std::string> causes = UndefinedFigureNotes(analysis.model.get());
    for (const std::string& cause : causes)
        std::cerr << "latentix: warning: " << r.file
                  << ": the data cannot support the model: " << cause
                  << "; the figures it leaves undefined are blank\n";
    return causes.empty() ? 0 : 1;
}

int RunPlsda(const Request& r) {
    const Table table = Read(r.file, r);
    ClassProblem cp;
    Problem& pr = cp.base;
    pr.kind = ModelKind::Pls2;
    pr.file = r.file;
    pr.objects = table.objectNames;
    const std::vector<int> classColumns = SelectColumns(table, r.classColumn, "class");
    if (classColumns.size() != 1) throw InputError("--class: name one column");
    const int classColumn = classColumns[0];
    cp.classColumn = table.variableNames[classColumn];
    cp.classes = ColumnLabels(table, classColumn, "class");
    const ColumnChoice choice =
        ChooseColumns(r, table, {classColumn}, "the class, group or an excluded column");
    const std::vector<int>& xColumns = choice.x;
    pr.xNames = Names(table, xColumns);
    pr.x = ColumnsWithGaps(table, xColumns, "an X variable", ParseMissing(r.missing));
    if (ParseMissing(r.missing) == MissingMode::Drop)
        throw InputError("--missing drop: plsda takes nipals or refuse");
    pr.missing = ParseMissing(r.missing) == MissingMode::Nipals ? "nipals" : "refuse";
    pr.projection = r.missingProjection;
    pr.missingCells = MissingCells(pr.x);
    pr.switches = {!r.noCenter, !r.noScale, true, true};
    SetScaling(r, pr);
    SetValidation(r, table, choice, pr);
    pr.components = r.components;
    pr.use = r.use;
    if (pr.validation == Validation::Test) {
        const Table test = Read(r.test, r);
        pr.testFile = r.test;
        pr.testObjects = test.objectNames;
        pr.testX = MatchColumns(test, pr.xNames, "an X variable");
        const auto it =
            std::find(test.variableNames.begin(), test.variableNames.end(), cp.classColumn);
        if (it == test.variableNames.end())
            throw InputError(r.test + ": no class column \"" + cp.classColumn +
                             "\"; closest: " + ClosestNames(cp.classColumn, test.variableNames));
        cp.testClasses =
            ColumnLabels(test, static_cast<int>(it - test.variableNames.begin()), "class");
    }

    pr.libraryKind = r.libraryKind;
    pr.jackknife = r.jackknife;
    pr.objectContributions = !r.out.empty();
    pr.permutations = r.permutationTest.count;
    pr.permutationSeed = r.permutationTest.seed;
    Analysis analysis = AnalysePlsda(cp, MakeProgress());
    EndProgress();
    if (pr.libraryKind) AddOplsResults(analysis);
    if (!pr.jackknife.empty()) AddJackknifeResults(analysis, pr.jackknife);
    OutputSet files;
    if (!r.out.empty())
        WriteCsvDirectory(files, r.out,
                          WithCalibrationContributions(WithPreprocessed(analysis.tables, pr), analysis.model.get()),
                          Format(table, r));
    if (!r.xlsx.empty()) {
        std::vector<NamedTable> tables = WithPreprocessed(analysis.tables, pr);
        std::swap(analysis.tables, tables);
        WritePlsdaWorkbook(files.Reserve(r.xlsx), analysis);
        std::swap(analysis.tables, tables);
    }
    if (!r.save.empty()) files.Add(r.save, ModelDocument(analysis));
    files.Commit();
    std::cout << (r.json ? Dump(JsonDocument(analysis, pr.objects, pr.xNames))
                         : PlsdaSummaryText(analysis.summary) + OplsSummaryText(analysis.summary) +
                               JackknifeSummaryText(analysis.summary) +
                               PermutationSummaryText(analysis.summary));
    return 0;
}

// OPLS of one response (--y) or OPLS-DA of two classes (--class): the regression or the class
// job with the library's OPLS kind and 1 + K components.
int RunOpls(const Request& r) {
    if (r.y.empty() == r.classColumn.empty())
        throw InputError("opls: give --y NAME (OPLS of one response) or --class COLUMN (OPLS-DA of two classes)");
    if (r.components > 0)
        throw InputError("opls: the model is one predictive and --orthogonal K components; -a does not apply");
    Request q = r;
    q.components = 1 + r.orthogonal;
    q.libraryKind = r.y.empty() ? LXA_KIND_OPLSDA : LXA_KIND_OPLS;
    return r.y.empty() ? RunPlsda(q) : RunModel(ModelKind::Pls1, q);
}

// Class models of a class column: every class, or the --target class with the others as
// aliens; a test file with the same class column gives the test set's acceptance, --cv the
// members held out by the plan.
int RunSimca(const Request& r) {
    if (!r.xlsx.empty()) throw InputError("simca: no workbook for class models yet; --out DIR writes every table");
    if (r.use > 0) throw InputError("simca: --use does not apply; each class keeps its count (-a, --class-components)");
    if (!r.scale.empty() && r.scale != "auto" && r.scale != "none")
        throw InputError("simca: --scale auto or none");
    const Table table = Read(r.file, r);
    const std::vector<int> classColumns = SelectColumns(table, r.classColumn, "class");
    if (classColumns.size() != 1) throw InputError("--class: name one column");
    const int classColumn = classColumns[0];
    const std::string className = table.variableNames[classColumn];
    const ColumnChoice choice = ChooseColumns(r, table, {classColumn}, "the class or an excluded column");
    SimcaJob job;
    job.file = r.file;
    job.xNames = Names(table, choice.x);
    job.x = ColumnsWithGaps(table, choice.x, "an X variable", MissingMode::Refuse);
    job.objects = table.objectNames;
    job.classes = ColumnLabels(table, classColumn, "class");
    job.target = r.target;
    job.limits = r.limits;
    job.classComponents = r.classComponents;
    job.components = r.components > 0 ? r.components : 2;
    if (r.cv) {
        job.plan = choice.plan;
        if (choice.groupColumn >= 0) job.groups = ColumnLabels(table, choice.groupColumn, "group");
    }
    job.alpha = r.alpha;
    job.gamma = r.gamma;
    job.centre = !r.noCenter;
    job.scale = !r.noScale && r.scale != "none";
    job.preprocess = r.preprocess;
    if (!r.test.empty()) {
        const Table test = Read(r.test, r);
        job.test = true;
        job.testObjects = test.objectNames;
        job.testX = MatchColumns(test, job.xNames, "an X variable");
        const auto it = std::find(test.variableNames.begin(), test.variableNames.end(), className);
        if (it == test.variableNames.end())
            throw InputError(r.test + ": no class column \"" + className + "\"; closest: " +
                             ClosestNames(className, test.variableNames));
        job.testClasses = ColumnLabels(test, static_cast<int>(it - test.variableNames.begin()), "class");
    }
    job.out = r.out;
    job.save = r.save;
    job.json = r.json;
    job.format = Format(table, r);
    return RunSimcaJob(job);
}

// A saved PLS-DA model on new objects: per object the class (an object outside the model is
// shown as outside, with its nearest class), each class's value, T2, Q and the flag.
int RunPredictClasses(const std::string& modelFile, const LxaModel* model, const Table& table,
                      const Request& r) {
    const Matrix x = MatchColumns(table, ModelVariables(model), "an X variable of the model");
    const ClassPredictions p = PredictClasses(model, x);
    const std::string csv = ClassPredictionsCsv(p, table.objectNames, Format(table, r));
    OutputSet files;
    if (!r.out.empty()) {
        files.TableFolder(r.out, false);
        files.Add(r.out + "/predictions.csv", csv);
    }
    files.Commit();
    if (r.json) {
        nlohmann::json j = ClassPredictionsJson(p, table.objectNames, modelFile, r.file);
        j["schema"] = kJsonSchema;
        std::cout << Dump(j);
        return 0;
    }
    long long outside = 0;
    for (int f : p.flags) outside += f != 0;
    std::cerr << ClassPredictionsNote(modelFile, p, outside);
    std::cout << csv;
    return 0;
}

// Prediction error against reference values, by the library (lxa_evaluate): RMSEP and bias
// (mean of predicted - reference) over the objects whose reference cell is a number, for each
// response the table holds a column of.
std::vector<Reference> References(const Table& t, const std::vector<std::string>& yNames,
                                  const Matrix& y) {
    std::vector<Reference> out;
    for (size_t k = 0; k < yNames.size(); ++k) {
        auto it = std::find(t.variableNames.begin(), t.variableNames.end(), yNames[k]);
        if (it == t.variableNames.end()) continue;
        const int c = static_cast<int>(it - t.variableNames.begin());
        std::vector<double> predicted(static_cast<size_t>(y.rows)), reference(predicted.size());
        for (int i = 0; i < y.rows; ++i) {
            predicted[i] = y.at(i, static_cast<int>(k));
            reference[i] = t.IsNumber(i, c) ? t.values.at(i, c) : NAN;
        }
        const Reference ref = EvaluateReference(yNames[k], predicted, reference, t.file);
        if (ref.objects > 0) out.push_back(ref);
    }
    return out;
}

// pca --chunked: the options that need the whole table are refused.
int RunChunked(const CLI::App* command, const Request& r) {
    for (const char* option : {"--test", "--preprocess", "--xlsx", "--json", "--use", "--missing",
                               "--missing-projection", "--method"})
        if (command->get_option_no_throw(option) != nullptr && command->count(option) > 0)
            throw InputError(std::string(option) + " is not available with --chunked (it needs the whole table in memory)");
    TableStream stream(r.file, Reading(r));
    for (const std::string& note : stream.Layout().notes) std::cerr << "latentix: note: " << note << "\n";
    ChunkedJob job;
    job.out = r.out;
    job.save = r.save;
    job.blockRows = r.blockRows;
    job.outputDecimal = r.outputDecimal.empty() ? 0 : r.outputDecimal[0];
    job.x = ChooseColumns(r, stream.Layout(), {}, "an excluded column").x;
    job.components = r.components;
    job.centerX = !r.noCenter;
    job.scaleX = !r.noScale;
    job.scale = r.scale;
    if (!r.scale.empty()) job.scaleX = r.scale != "none";
    if (r.cv) job.cvPlan = r.cvPlan.empty() ? "contiguous:10" : r.cvPlan;
    job.progress = MakeProgress();
    const int status = RunChunkedPca(stream, job);
    EndProgress();
    return status;
}

int RunPredict(const std::string& modelFile, const Request& r) {
    const ModelHandle model = LoadModelFile(modelFile);
    const Table table = Read(r.file, r);
    if (IsSimca(model.get()))
        return PredictSimca(modelFile, model.get(),
                            MatchColumns(table, ModelVariables(model.get()), "an X variable of the model"),
                            table.objectNames, r.out, r.json, Format(table, r));
    if (IsPlsda(model.get())) return RunPredictClasses(modelFile, model.get(), table, r);
    const MissingMode mode = ParseMissing(r.missing);
    if (mode == MissingMode::Drop) throw InputError("--missing drop: predict takes nipals or refuse");
    const Matrix x = MatchColumns(table, ModelVariables(model.get()), "an X variable of the model", mode);
    if (mode == MissingMode::Nipals && MissingCells(x) > 0) {
        ErrorHandle err;
        Check(lxa_model_set_missing_projection(model.get(), r.missingProjection.c_str(), err.e), err,
              "--missing-projection");
        std::cerr << "latentix: note: " << r.file << ": " << MissingCells(x)
                  << " missing cell(s), scores by " << r.missingProjection << "\n";
    }
    const Predictions p = Predict(model.get(), x);
    // Per object the responses (original units), then T2, Q and the flag (1 beyond the T2
    // limit, 2 beyond Q, 3 both).
    NamedTable predictions{"predictions", "object", table.objectNames, p.yNames, Matrix()};
    for (const char* c : {"T2", "Q", "flag"}) predictions.cols.push_back(c);
    const int k = static_cast<int>(p.yNames.size());
    predictions.values = Matrix(x.rows, k + 3);
    for (int i = 0; i < x.rows; ++i) {
        for (int kk = 0; kk < k; ++kk) predictions.values.at(i, kk) = p.responses.at(i, kk);
        predictions.values.at(i, k) = p.t2[i];
        predictions.values.at(i, k + 1) = p.q[i];
        predictions.values.at(i, k + 2) = p.flags[i];
    }
    const std::vector<Reference> references = References(table, p.yNames, p.responses);
    OutputSet files;
    if (!r.out.empty()) {
        files.TableFolder(r.out, false);
        files.Add(r.out + "/predictions.csv", TableCsv(predictions, Format(table, r)));
    }
    files.Commit();
    const auto number = [](double v) {
        return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
    };
    const auto beyond = [](int flags) {
        nlohmann::json b = nlohmann::json::array();
        if (flags & LXA_FLAG_T2) b.push_back("T2");
        if (flags & LXA_FLAG_Q) b.push_back("Q");
        return b;
    };
    if (r.json) {
        nlohmann::json j;
        j["schema"] = kJsonSchema;
        j["model"] = modelFile;
        j["file"] = r.file;
        j["responses"] = p.yNames;
        j["limits"] = {{"confidence", 0.95},
                       {"t2", number(p.diagnostics ? p.t2Limit : NAN)},
                       {"q", number(p.diagnostics ? p.qLimit : NAN)}};
        j["predictions"] = nlohmann::json::array();
        for (int i = 0; i < x.rows; ++i) {
            nlohmann::json v = nlohmann::json::object();
            for (int kk = 0; kk < k; ++kk) v[p.yNames[kk]] = p.responses.at(i, kk);
            j["predictions"].push_back({{"name", table.objectNames[i]},
                                        {"values", v},
                                        {"t2", number(p.t2[i])},
                                        {"q", number(p.q[i])},
                                        {"outsideModel", p.flags[i] != 0},
                                        {"beyondLimits", beyond(p.flags[i])}});
        }
        j["reference"] = nlohmann::json::array();
        for (const Reference& ref : references)
            j["reference"].push_back({{"name", ref.name},
                                      {"objects", ref.objects},
                                      {"rmsep", ref.rmsep},
                                      {"bias", ref.bias}});
        j["tables"] = {{"predictions", TableJson(predictions)}};
        std::cout << Dump(j);
    } else {
        // Standard output is the CSV alone, so `> file.csv` gives a table.
        std::cerr << PredictionsNote(modelFile, p);
        for (const Reference& ref : references) std::cerr << ReferenceNote(ref, x.rows);
        std::cout << TableCsv(predictions, Format(table, r));
    }
    return 0;
}

// Each variable's contribution to the T2 and Q of chosen objects of a table through a saved model.
int RunContributionsCommand(const std::string& modelFile, const Request& r) {
    const ModelHandle model = LoadModelFile(modelFile);
    if (IsSimca(model.get()))
        throw InputError(modelFile + ": a class model holds one PCA model per class; contributions "
                         "are of one PCA, PLS, PLS-DA or OPLS model");
    const Table table = Read(r.file, r);
    ContributionsJob job;
    job.modelFile = modelFile;
    job.file = r.file;
    job.model = model.get();
    job.variables = ModelVariables(model.get());
    job.x = MatchColumns(table, job.variables, "an X variable of the model", MissingMode::Nipals);
    job.objects = table.objectNames;
    job.chosen = r.objects;
    job.beyond = r.beyond;
    job.out = r.out;
    job.json = r.json;
    job.format = Format(table, r);
    return RunContributions(job);
}

// Whole numbers from 1 up, said so in the words of the option.
CLI::Validator AtLeastOne() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const long v = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno == ERANGE || v < 1 || v > 100000000)
                return "the number of components is a whole number from 1 up (got " + text + ")";
            return "";
        },
        "N >= 1");
}

// Where the object names are and how the CSV output writes numbers (every command).
void AddTableOptions(CLI::App* app, Request& r) {
    auto* names = app->add_option(
        "--names", r.names,
        "the column of object names (default: the first column when it is text, has an id "
        "header such as id or sample, or counts up 1, 2, 3, ...)");
    auto* noNames = app->add_flag("--no-names", r.noNames,
                                  "no column of object names: every column is a variable");
    names->excludes(noNames);
    app->add_option("--output-decimal", r.outputDecimal,
                    ". or , in the CSV output (default: the input's; with , the fields are "
                    "separated by ;)");
}

void AddMissingOptions(CLI::App* app, Request& r, bool drop) {
    app->add_option("--missing", r.missing,
                    std::string("missing values (blank cells, NA, NaN, #N/A, -, ? in a used column): "
                                "nipals (default: NIPALS over the present cells") +
                        (drop ? "; a blank response makes a prediction-only object), drop (leave out "
                                "objects with a gap, named on standard error)"
                              : ")") +
                        ", refuse (a missing value is an error)");
    app->add_option("--missing-projection", r.missingProjection,
                    "scores of objects with gaps: pmp (default, projection to the model plane), scp "
                    "(one component at a time), tsr (trimmed score regression)");
}

const char* const kScaleYHelp =
    "response scaling after centring (and after --transform-y): auto (unit deviation, the "
    "default), pareto, range, level or none";
const char* const kTransformYHelp =
    "transform the responses before scaling: log, log10 or log1p, each optionally :OFFSET added "
    "first (e.g. log10:1); predictions, RMSEC and RMSECV stay in original units";

void AddModelOptions(CLI::App* app, Request& r, bool pls, bool pls2, bool classes = false) {
    app->add_option("file", r.file,
                    "delimited table: header row of names, object names in the first column")
        ->required();
    if (classes)
        app->add_option("--class", r.classColumn,
                        "the class column (text or numbers), e.g. --class cultivar")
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
        ->check(AtLeastOne());
    app->add_option("--use", r.use,
                    "components in use: the model's predictions, coefficients, fitted values, "
                    "T2/Q and saved model (default: the recommended count after validation, "
                    "else all)")
        ->check(AtLeastOne());
    app->add_flag("--no-center", r.noCenter, "do not centre the X columns");
    auto* noScale = app->add_flag("--no-scale", r.noScale, "do not scale the X columns to unit deviation");
    auto* scale = app->add_option("--scale", r.scale,
                                  "X column scaling after centring: auto (unit deviation, the default), "
                                  "pareto (by the square root of the deviation), range, level (by the "
                                  "mean) or none");
    scale->excludes(noScale);
    if (pls) {
        app->add_flag("--no-center-y", r.noCenterY, "do not centre the responses");
        auto* noScaleY = app->add_flag("--no-scale-y", r.noScaleY, "do not scale the responses");
        app->add_option("--scale-y", r.scaleY, kScaleYHelp)->excludes(noScaleY);
        app->add_option("--transform-y", r.transformY, kTransformYHelp);
    }
    auto* cv =
        app->add_option("--cv", r.cvPlan,
                        classes ? "cross-validation: alone ten contiguous folds; or contiguous:K, "
                                  "venetian:K, random:K:SEED, stratified:K:SEED (every fold "
                                  "holds every class in proportion), loo, groups:COLUMN"
                                : "cross-validation: alone ten contiguous folds; or contiguous:K, "
                                  "venetian:K, random:K:SEED, loo, groups:COLUMN")
            ->expected(0, 1);
    std::string forms = lxa_preprocessing_forms();
    std::replace(forms.begin(), forms.end(), '\n', ' ');
    app->add_option("--preprocess", r.preprocess,
                    "preprocessing steps in order, comma-separated (e.g. snv,sg:15:2:1 or "
                    "pqn,log10:1); the library's forms: " + forms + " (the README gives each formula)");
    app->add_option("--method", r.method,
                    "the solver: auto (by the table's shape, the default), nipals (the "
                    "spreadsheet functions' arithmetic, bit for bit), gram, svd or krylov (PCA), "
                    "kernel (PLS); the summary says which ran");
    auto* test = app->add_option("--test", r.test, "test table with the same columns");
    cv->excludes(test);
    test->excludes(cv);
    app->add_option("--delimiter", r.delimiter, ", ; or tab (default: detected from the header)");
    app->add_option("--decimal", r.decimal,
                    ". or , (default: a decimal comma when the table is plainly written so)");
    AddTableOptions(app, r);
    app->add_flag("--json", r.json, "print the summary as one JSON document");
    app->add_option("--out", r.out, "write every table as a labelled CSV file into DIR");
    app->add_option("--xlsx", r.xlsx, "write one workbook with a sheet per table and charts");
    app->add_option("--save", r.save, "save the model for `latentix predict`");
    AddMissingOptions(app, r, true);
}

void AddPermutationOption(CLI::App* app, Request& r) {
    app->add_option("--permutations", r.permutations,
                    "permutation test N:SEED: the responses (classes) permuted N times, each "
                    "permutation refitted and validated on the same folds; R2Y and Q2 with "
                    "p-values in the summary, permutations.csv in --out");
}

// --cv and --jackknife take an optional value. A parser alone takes whatever follows them, so
// "pls1 --cv gasoline.csv" would read the table's name as the plan and then miss the table. The
// word after such an option is its value unless it names an existing file: then the option
// stands alone and the word is the table (no plan or centring is ever a file's name).
std::vector<std::string> WithOptionalValuesResolved(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != "--cv" && args[i] != "--jackknife") continue;
        std::error_code ec;
        if (std::filesystem::is_regular_file(args[i + 1], ec))
            args[i] += args[i] == "--cv" ? "=contiguous:10" : "=model";
    }
    return args;
}

int Main(int argc, char** argv) {
    CLI::App app{
        "latentix: PCA, PLS1, PLS2 and PLS-DA models of a table, built by the Latentix library",
        "latentix"};
    app.require_subcommand(1);
    app.footer(
        "Examples:\n"
        "  latentix pca data/gasoline.csv --exclude octane --cv\n"
        "  latentix pls1 data/gasoline.csv --y octane -a 4 --cv --out results --xlsx "
        "gasoline.xlsx\n"
        "  latentix pls2 data/linnerud.csv --y Weight,Waist,Pulse -a 2 --cv --save linnerud.model\n"
        "  latentix predict linnerud.model data/linnerud.csv\n"
        "  latentix plsda data/wine.csv --class cultivar --cv stratified:5:1\n"
        "  latentix opls data/gasoline.csv --y octane --orthogonal 3 --cv venetian:5\n"
        "  latentix pls1 data/gasoline.csv --y octane -a 3 --cv --permutations 200:1\n"
        "  latentix help pls1\n"
        "Exit status: 0 done, 1 no usable model (the library refused it, or the data cannot\n"
        "support it: see the warning), 2 bad input.");
    app.set_version_flag("--version", std::string("latentix ") + LATENTIX_VERSION);
    Request r;
    std::string modelFile;
    CLI::App* pca = app.add_subcommand("pca", "principal component analysis");
    AddModelOptions(pca, r, false, false);
    pca->add_flag("--chunked", r.chunked,
                  "for files larger than memory: read the file twice in blocks of rows (statistics, "
                  "then scores, T2 and Q into --out); --cv by the folds' cross-products (contiguous, "
                  "venetian, random, loo); no preprocessing or workbook");
    pca->add_option("--block", r.blockRows, "rows per block with --chunked (default 4096)")
        ->check(CLI::Range(1, 1 << 20));
    pca->footer(
        "Example:\n  latentix pca data/gasoline.csv --exclude octane -a 3 --cv --xlsx pca.xlsx\n"
        "  latentix pca cube.csv --chunked -a 3 --out cube --save cube.model");
    CLI::App* pls1 = app.add_subcommand("pls1", "PLS regression of one response");
    AddModelOptions(pls1, r, true, false);
    pls1->footer(
        "Example:\n  latentix pls1 data/gasoline.csv --y octane -a 4 --cv --save octane.model");
    CLI::App* pls2 = app.add_subcommand("pls2", "PLS regression of several responses");
    AddModelOptions(pls2, r, true, true);
    pls2->footer("Example:\n  latentix pls2 data/linnerud.csv --y Weight,Waist,Pulse -a 2 --cv");
    CLI::App* plsda = app.add_subcommand("plsda", "PLS discriminant analysis of a class column");
    AddModelOptions(plsda, r, false, false, true);
    plsda->footer(
        "Example:\n  latentix plsda data/wine.csv --class cultivar -a 5 --cv stratified:5:1 --xlsx "
        "wine.xlsx --save wine.model\n"
        "Rows sorted by class: contiguous folds then hold out whole classes; use venetian:K or\n"
        "stratified:K:SEED.");
    for (CLI::App* sub : {pls1, pls2, plsda}) AddJackknifeOption(sub, r.jackknife);
    CLI::App* simca = app.add_subcommand("simca", "class models (SIMCA): is each object a member of the class?");
    AddModelOptions(simca, r, false, false, true);
    simca->add_option("--target", r.target, "model this class only; the other classes are its aliens");
    simca->add_option("--alpha", r.alpha, "significance of the acceptance limit (default 0.05)");
    simca->add_option("--gamma", r.gamma, "significance of the outlier limit (default 0.01)");
    simca->add_option("--limits", r.limits,
                      "the limits: classic (degrees of freedom of the distances by moments, the default), robust "
                      "(by median and IQR) or jm (T2 by F and Q by Jackson-Mudholkar)");
    simca->add_option("--class-components", r.classComponents,
                      "component counts of named classes, e.g. cultivar_1=2,cultivar_3=4 (the others take -a)");
    simca->footer("Example:\n  latentix simca data/wine.csv --class cultivar --target cultivar_1 -a 3 --save c1.model\n"
                  "  latentix simca data/wine.csv --class cultivar -a 3 --class-components cultivar_2=4 --cv venetian:5\n"
                  "  latentix predict c1.model new.csv");
    CLI::App* opls = app.add_subcommand(
        "opls", "orthogonal PLS: one response (--y) or two classes (--class, OPLS-DA)");
    AddModelOptions(opls, r, false, false);
    opls->add_option("--y", r.y, "the response column (OPLS)");
    opls->add_option("--class", r.classColumn, "a class column of two classes (OPLS-DA)");
    opls->add_option("--scale-y", r.scaleY, kScaleYHelp);
    opls->add_option("--transform-y", r.transformY, kTransformYHelp);
    AddJackknifeOption(opls, r.jackknife);
    opls->add_option("--orthogonal", r.orthogonal,
                     "orthogonal components beside the one predictive component (default 1)")
        ->check(CLI::NonNegativeNumber);
    opls->footer(
        "Examples:\n  latentix opls data/gasoline.csv --y octane --orthogonal 3 --cv venetian:5\n"
        "  latentix opls wine2.csv --class cultivar --orthogonal 1 --cv stratified:5:1 --out oplsda\n"
        "With validation the summary recommends the fewest orthogonal components after which one\n"
        "more raises Q2 by less than 0.01.");
    for (CLI::App* c : {pls1, pls2, plsda, opls}) AddPermutationOption(c, r);
    CLI::App* predict = app.add_subcommand("predict", "apply a saved model to new objects");
    predict->add_option("model", modelFile, "model file written by --save")->required();
    predict->add_option("file", r.file, "table holding the model's X columns by name")->required();
    predict->add_option("--delimiter", r.delimiter, ", ; or tab (default: detected)");
    predict->add_option("--decimal", r.decimal, ". or , (default: detected)");
    AddTableOptions(predict, r);
    predict->add_flag("--json", r.json, "print the predictions as JSON (reads the whole table into memory)");
    predict->add_option("--out", r.out, "write predictions.csv into DIR");
    AddMissingOptions(predict, r, false);
    predict->add_flag("--chunked", r.chunked,
                      "stream the table in blocks of rows (what predict does unless --json or "
                      "--in-memory is given; kept for scripts)");
    predict->add_flag("--in-memory", r.inMemory,
                      "read the whole table before predicting, as --json does (the same CSV; memory "
                      "several times the file's size)");
    predict->add_option("--block", r.blockRows,
                        "rows per block of the streamed reading (default 4096, fewer for tables of more than 64 "
                        "of the model's columns)")
        ->check(CLI::Range(1, 1 << 20));
    predict->footer("Example:\n  latentix predict octane.model new_spectra.csv --out predicted\n"
                    "The table streams past in blocks of rows (memory a block and the model, whatever the\n"
                    "file's size; it is read twice, first for its layout); --json builds its document in memory.");

    CLI::App* contributions = app.add_subcommand(
        "contributions", "each variable's contribution to the T2 and Q of chosen objects");
    contributions->add_option("model", modelFile, "model file written by --save")->required();
    contributions->add_option("file", r.file, "table holding the model's X columns by name")->required();
    contributions->add_option("--object", r.objects, "an object of FILE by name (repeat for more)");
    contributions->add_flag("--beyond", r.beyond,
                            "every object of FILE beyond the model's 95 % T2 or Q limit");
    contributions->add_option("--delimiter", r.delimiter, ", ; or tab (default: detected)");
    contributions->add_option("--decimal", r.decimal, ". or , (default: detected)");
    AddTableOptions(contributions, r);
    contributions->add_flag("--json", r.json, "print the contributions as JSON");
    contributions->add_option("--out", r.out, "write contributions.csv and object_statistics.csv into DIR");
    contributions->footer(
        "Example:\n  latentix contributions octane.model data/gasoline.csv --beyond --out why\n"
        "Standard output: per variable and object the T2 contribution, the Q contribution (the\n"
        "squared residual) and the signed residual; each object's T2 contributions sum to its T2,\n"
        "its Q contributions to its Q.");

    const std::vector<CLI::App*> commands{pca, pls1, pls2, plsda, opls, simca, predict, contributions};
    std::vector<std::string> commandNames{"pca", "pls1", "pls2", "plsda", "opls", "simca", "predict", "contributions", "help"};
    // `latentix help [COMMAND]`, and a first word that is no command, before the parser sees them.
    if (argc >= 2 && argv[1][0] != '-') {
        const std::string word = argv[1];
        if (word == "help") {
            if (argc == 2) {
                std::cout << app.help();
                return 0;
            }
            for (CLI::App* c : commands)
                if (c->get_name() == argv[2]) {
                    std::cout << c->help();
                    return 0;
                }
            std::cerr << "latentix: no command \"" << AsUtf8(argv[2]) << "\"; the commands are "
                      << "pca, pls1, pls2, plsda, opls, simca, predict, contributions\n";
            return 2;
        }
        if (std::find(commandNames.begin(), commandNames.end(), word) == commandNames.end()) {
            commandNames.pop_back();
            std::cerr << "latentix: unknown command \"" << AsUtf8(word)
                      << "\"; the commands are pca, pls1, pls2, plsda, opls, simca, predict, contributions (closest: "
                      << ClosestNames(word, commandNames) << "); see latentix --help\n";
            return 2;
        }
    }
    try {
        std::vector<std::string> args = WithOptionalValuesResolved(argc, argv);
        std::vector<char*> pointers;
        for (std::string& a : args) pointers.push_back(a.data());
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    for (CLI::App* sub : {pca, pls1, pls2, plsda, opls, simca})
        if (sub->count("--cv")) r.cv = true;
    for (CLI::App* sub : {pls1, pls2, plsda, opls})
        if (sub->count("--jackknife") && r.jackknife.empty()) r.jackknife = "model";
    try {
        if (!r.permutations.empty()) r.permutationTest = ParsePermutations(r.permutations);
        if (*pca && r.chunked) return RunChunked(pca, r);
        if (*predict && r.chunked && (r.json || r.inMemory))
            throw InputError(std::string(r.json ? "--json" : "--in-memory") +
                             " reads the whole table into memory; leave out --chunked");
        if (*predict && !r.json && !r.inMemory) {
            PredictJob job;
            job.modelFile = modelFile;
            job.file = r.file;
            job.out = r.out;
            job.reading = Reading(r);
            job.missing = r.missing;
            job.missingProjection = r.missingProjection;
            job.outputDecimal = r.outputDecimal;
            job.blockRows = predict->count("--block") ? r.blockRows : 0;
            return RunStreamedPredict(job);
        }
        if (*pca) return RunModel(ModelKind::Pca, r);
        if (*pls1) return RunModel(ModelKind::Pls1, r);
        if (*pls2) return RunModel(ModelKind::Pls2, r);
        if (*plsda) return RunPlsda(r);
        if (*opls) return RunOpls(r);
        if (*simca) return RunSimca(r);
        if (*contributions) return RunContributionsCommand(modelFile, r);
        return RunPredict(modelFile, r);
    } catch (const InputError& e) {
        EndProgress();
        std::cerr << "latentix: " << e.what() << "\n";
        return 2;
    } catch (const EngineError& e) {
        EndProgress();
        std::cerr << "latentix: " << e.what() << "\n";
        return 1;
    } catch (const Interrupted& e) {
        EndProgress();
        std::cerr << "latentix: " << e.what() << "\n";
        return 130;
    }
}

}  // namespace

// Nothing leaves main but an exit status: every failure is a message.
int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "latentix: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "latentix: internal error: " << e.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "latentix: internal error\n";
        return 1;
    }
}
