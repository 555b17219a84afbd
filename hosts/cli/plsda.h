// The command's PLS-DA: a class column of the table becomes the library's PLS-DA model
// (include/latentix/analysis.h, LXA_KIND_PLSDA); this file maps the request onto it and its
// classification figures, confusion matrices and tables onto the summary, the tables and a
// workbook with a confusion-matrix sheet and a score plot coloured by class.
#pragma once

#include <string>
#include <vector>

#include "analysis.h"
#include "output.h"

namespace lxcli {

// A PLS-DA request: the Problem's X side, switches (the Y switches are not used: the 0/1
// responses are always centred and scaled), validation, plan and preprocessing, and one class
// label per object (and per test object).
struct ClassProblem {
    Problem base;
    std::string classColumn;
    std::vector<std::string> classes, testClasses;
};

// Throws InputError for a request the data cannot support, EngineError when the library fails.
// The Analysis's summary has "command": "plsda".
Analysis AnalysePlsda(const ClassProblem& problem, const Progress& progress);

// The summary as text: per component the classification figures, per class the rates and the
// confusion matrix at the recommended count (or the model's count without validation).
std::string PlsdaSummaryText(const nlohmann::json& summary);

// The workbook of a PLS-DA run, written to file: a sheet per table, a "confusion" sheet, and a
// "charts" sheet with the score plot (one series per class), the balanced error rate per
// component and the class values of the first two classes.
void WritePlsdaWorkbook(const std::string& file, const Analysis& analysis);

// New objects through a saved PLS-DA model: the assigned class, the per-class values, T2, Q
// and the flags.
struct ClassPredictions {
    int components = 0;
    std::vector<std::string> classes, assigned;
    Matrix values;  // rows x classes
    std::vector<double> t2, q;
    std::vector<int> flags;
    double t2Limit = 0.0, qLimit = 0.0;
};
bool IsPlsda(const LxaModel* model);
// x: rows firstRow, firstRow + 1, ... of the table (failures name the table's rows).
ClassPredictions PredictClasses(const LxaModel* model, const Matrix& x, long long firstRow = 0);

// The predictions as CSV (object, class, one value per class, T2, Q, flag; the class of an
// object outside the model reads "outside (nearest CLASS)") and as the --json document.
std::string ClassPredictionsCsv(const ClassPredictions& p, const std::vector<std::string>& objects,
                                const CsvFormat& format = {});
// The line on standard error that says what the predictions are (the model, its count, the
// limits, the objects outside the model).
std::string ClassPredictionsNote(const std::string& modelFile, const ClassPredictions& p, long long outside);
nlohmann::json ClassPredictionsJson(const ClassPredictions& p,
                                    const std::vector<std::string>& objects,
                                    const std::string& modelFile, const std::string& file);

}  // namespace lxcli
