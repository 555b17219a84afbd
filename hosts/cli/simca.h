// `latentix simca`: class models (one PCA model per class, or the --target class only, each with
// its own count) with acceptance and outlier limits (chi-squared by moments or the robust
// estimate, or the T2/Q limits), checked on a test file or by cross-validation, and a saved
// class model on new objects.
#pragma once

#include <string>
#include <vector>

#include "analysis.h"
#include "output.h"
#include "table.h"

namespace lxcli {

struct SimcaJob {
    std::string file;
    Matrix x;
    std::vector<std::string> xNames, objects, classes;
    std::string target, limits = "classic", preprocess;
    std::string classComponents;  // CLASS=N,CLASS=N
    std::string plan = "none";    // a cross-validation plan, or none / test
    std::vector<std::string> groups;  // the groups plan's labels
    int components = 2;
    double alpha = 0.05, gamma = 0.01;
    bool centre = true, scale = true;
    bool test = false;
    Matrix testX;
    std::vector<std::string> testObjects, testClasses;
    std::string out, save;
    bool json = false;
    CsvFormat format;
};

// Fits, writes the tables (--out) and the model (--save), prints the summary; the exit status.
int RunSimcaJob(const SimcaJob& job);

bool IsSimca(const LxaModel* model);

// The predictions table of new objects x (rows firstRow, firstRow + 1, ... of the table) through
// a class model: per class the full distance f and 1 where f is within its acceptance limit.
NamedTable SimcaPredictions(const LxaModel* model, const Matrix& x, const std::vector<std::string>& objects,
                            const std::string& modelFile, long long firstRow);
// The line on standard error that says what the table holds.
std::string SimcaPredictionsNote(const std::string& modelFile);

// New objects through a saved class model: per object and class f and the decision, and the
// classes that accept the object.
int PredictSimca(const std::string& modelFile, const LxaModel* model, const Matrix& x,
                 const std::vector<std::string>& objects, const std::string& out, bool json,
                 const CsvFormat& format);

}  // namespace lxcli
