// The command's small bridge to the analysis library's C API, shared by the regression and
// PLS-DA jobs: an owned error handle, failures mapped onto the command's exit statuses, tables
// and figures read out of a model, and the plan said in words.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis.h"
#include "latentix/analysis.h"

namespace lxcli {

// An error record for library calls, freed with the handle.
struct ErrorHandle {
    LxaError* e = nullptr;
    ErrorHandle();
    ~ErrorHandle();
    ErrorHandle(const ErrorHandle&) = delete;
    ErrorHandle& operator=(const ErrorHandle&) = delete;
};

// Raises a library failure in the command's terms: bad input (InputError, exit 2) or the library
// itself (EngineError, exit 1). Nothing for LXA_OK.
void Check(int code, const ErrorHandle& err, const std::string& file);

// Check for a call on rows firstRow, firstRow + 1, ... of a larger table: a failure that names
// one of the block's rows names the table's row instead.
void CheckRows(int code, const ErrorHandle& err, const std::string& file, long long firstRow);

// A finite number, or null in JSON.
nlohmann::json Number(double v);

// The C strings of names, for calls that take const char* const*.
std::vector<const char*> Pointers(const std::vector<std::string>& names);

// The model's table `name` with its labels; an empty table (no name) when the model has none.
NamedTable LibraryTable(const LxaModel* m, const char* name);

// Figure `name` at component count a for response r; NaN when the model has no such figure.
double Figure(const LxaModel* m, const char* name, int a, int r = 0);

// A validation plan's text ("venetian:10") in words ("10 venetian-blind folds").
std::string PlanDescription(const std::string& plan);

// The library's options and data of one request, freed together.
struct OptionsDeleter {
    void operator()(LxaOptions* o) const { lxa_options_free(o); }
};
struct DataDeleter {
    void operator()(LxaData* d) const { lxa_data_free(d); }
};
struct LibraryRequest {
    std::unique_ptr<LxaOptions, OptionsDeleter> options;
    std::unique_ptr<LxaData, DataDeleter> data;
};

// The request the regression and PLS-DA jobs share: kind, components (0: as many as the data
// support, up to 5), scaling, preprocessing, threads, the validation plan, X with its names,
// the test set's X (with testY when given) and names, the groups. The job adds its responses
// or classes.
LibraryRequest BuildRequest(const Problem& problem, int kind, const Matrix* testY);

// Fits the request, the progress line labelled and Ctrl-C cancelling (FitWatch); the model
// handle, or InputError / EngineError with the library's message.
ModelHandle FitRequest(const LibraryRequest& request, const std::string& file,
                       const Progress& progress, const std::string& label);

// Sets the count in use: `use` when given (1 or more), else the recommended count when the
// model was validated, else every component fitted. Returns the count in use.
int UseComponents(LxaModel* model, int use);

// "PLS octane, 3 of 8 LV": what the model is and how many of its components are in use.
std::string ModelTitle(const std::string& what, int inUse, int fitted, bool pca);

// The library's notes on figures the data leave undefined (constant responses, constant X,
// results that are not finite), as sentences.
std::vector<std::string> UndefinedFigureNotes(const LxaModel* model);

}  // namespace lxcli
