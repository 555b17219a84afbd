// The command's model work, all of it done by the analysis library (include/latentix/analysis.h):
// this file maps a request onto the library's options and data, and its tables and figures onto
// the summary and the labelled tables the command prints and writes.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "latentix/analysis.h"
#include "table.h"

namespace lxcli {

enum class ModelKind { Pca, Pls1, Pls2 };
enum class Validation { None, Cross, Test };

struct Switches {
    bool centerX = true, scaleX = true, centerY = true, scaleY = true;
};

// One model request, its data already cut to the chosen columns.
struct Problem {
    ModelKind kind = ModelKind::Pca;
    int libraryKind = 0;  // a kind fitted in place of the one of `kind` (LXA_KIND_OPLS...), 0 none
    std::string file, testFile;
    std::vector<std::string> objects, xNames, yNames, testObjects;
    Matrix x, y, testX, testY;  // y, testY empty for PCA
    int components = 0;  // 0: as many as the data support, up to 5
    int use = 0;         // the count in use (--use); 0: the recommended count after validation
    Switches switches;
    Validation validation = Validation::None;
    std::string plan = "contiguous:10";  // the cross-validation plan under Validation::Cross
    std::string preprocess;              // the library's step list, "" for none
    std::string xScaling, yScaling;      // "pareto", ... as --scale gives them; "" for the switches
    std::string yTransform;              // --transform-y ("log10:1", ...), "" for none
    std::vector<std::string> groups;     // one label per object for the groups plan
    // Missing values: "nipals" or "refuse" (the library's), the projection of objects with
    // gaps, the missing cells read, the objects --missing drop left out.
    std::string missing = "nipals", projection = "pmp";
    long long missingCells = 0;
    std::vector<std::string> dropped;
    std::string jackknife;  // --jackknife: "model" or "mean", "" none
    // Keep each calibration object's T2 and Q contributions (tables of X's size): for --out.
    bool objectContributions = false;
    // --permutations N:SEED: the permutation test after the fit (0 permutations: none).
    int permutations = 0;
    unsigned long long permutationSeed = 0;
};

// A labelled table for --out and --xlsx: rows x columns of values.
struct NamedTable {
    std::string name, corner;
    std::vector<std::string> rows, cols;
    Matrix values;
};

struct ModelDeleter {
    void operator()(LxaModel* m) const { lxa_model_free(m); }
};
using ModelHandle = std::unique_ptr<LxaModel, ModelDeleter>;

struct Analysis {
    nlohmann::json summary;
    std::vector<NamedTable> tables;
    ModelHandle model;
};

using Progress = std::function<void(const std::string&)>;

// Throws InputError for a request the data cannot support, EngineError when the library fails.
Analysis Analyse(const Problem& problem, const Progress& progress);

// The file name without folder and extension ("gasoline" for data/gasoline.csv).
std::string FileStem(const std::string& path);

// The model document (version 2) as text, for --save.
std::string ModelDocument(const Analysis& analysis);

// A saved model (version 1 or 2) and its predictions for a table whose columns hold the model's
// X variables by name: predicted responses (original units), T2, Q, and the flags.
struct Predictions {
    std::string kind;
    int components = 0;
    std::vector<std::string> xNames, yNames;
    Matrix responses;  // rows x responses
    std::vector<double> t2, q;
    std::vector<int> flags;
    double t2Limit = 0.0, qLimit = 0.0;
    bool diagnostics = false;
};
ModelHandle LoadModelFile(const std::string& path);
std::vector<std::string> ModelVariables(const LxaModel* model);
// x: rows firstRow, firstRow + 1, ... of the table (failures name the table's rows).
Predictions Predict(const LxaModel* model, const Matrix& x, long long firstRow = 0);

}  // namespace lxcli
