// The command's small bridge to the analysis library's C API, shared by the regression and
// PLS-DA jobs: an owned error handle, failures mapped onto the command's exit statuses, tables
// and figures read out of a model, and the plan said in words.
#pragma once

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

}  // namespace lxcli
