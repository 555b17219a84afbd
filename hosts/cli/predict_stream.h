// `latentix predict` by blocks of rows: the table is read as a stream (TableRows: its layout as
// ReadTable gives it) and every block goes through the saved model as it comes, so memory is a
// block and the model whatever the file's size (plus two numbers per object for each response
// whose reference column the file holds). The CSV written is the one the whole table would give,
// byte for byte, for every kind of model; messages for bad input are the in-memory command's.
#pragma once

#include <string>
#include <vector>

#include "analysis.h"
#include "table.h"

namespace lxcli {

struct PredictJob {
    std::string modelFile, file, out;
    ReadOptions reading;
    std::string missing = "nipals", missingProjection = "pmp";
    std::string outputDecimal;  // "" for the input's mark
    int blockRows = 0;  // 0: 4096 rows, fewer for tables wider than 64 columns
};

// Predictions to standard output (and out/predictions.csv when out is given); exit status 0.
// Throws InputError / EngineError as the in-memory command does.
int RunStreamedPredict(const PredictJob& job);

// The variable columns of a table holding the model's X variables by name; InputError naming the
// missing one and the closest names.
std::vector<int> ModelColumns(const Table& t, const std::vector<std::string>& names, const char* role);

// A response's predictions against the reference values the table holds (NaN where the cell is
// not a number): RMSEP and bias by the library.
struct Reference {
    std::string name;
    int objects = 0;
    double rmsep = 0.0, bias = 0.0;
};
Reference EvaluateReference(const std::string& name, const std::vector<double>& predicted,
                            const std::vector<double>& reference, const std::string& file);

// The lines on standard error of a regression's predictions: what they are, and each reference.
std::string PredictionsNote(const std::string& modelFile, const Predictions& p);
std::string ReferenceNote(const Reference& ref, long long objects);

}  // namespace lxcli
