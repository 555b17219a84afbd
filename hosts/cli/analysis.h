// Builds a model through the exports and works out what an analyst reads around it: explained
// variances, eigenvalues, Hotelling T2 and Q residuals with their 95 % limits, RMSEC/RMSECV/RMSEP,
// R2 and Q2, regression coefficients and VIP. Every model number comes from the library; the
// column statistics come from the engine's own scaling code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_calls.h"
#include "table.h"

namespace lxcli {

enum class ModelKind { Pca, Pls1, Pls2 };
enum class Validation { None, Cross, Test };

// One model request, its data already cut to the chosen columns.
struct Problem {
    ModelKind kind = ModelKind::Pca;
    std::string file, testFile;
    std::vector<std::string> objects, xNames, yNames, testObjects;
    Matrix x, y, testX, testY;  // y, testY empty for PCA
    int components = 1;
    Switches switches;
    Validation validation = Validation::None;
};

// A labelled table for --out and --xlsx: rows x columns of values.
struct NamedTable {
    std::string name, corner;
    std::vector<std::string> rows, cols;
    Matrix values;
};

// What `predict` needs: the column statistics and the regression coefficients in scaled units.
struct SavedModel {
    std::string kind;
    std::vector<std::string> xNames, yNames;
    int components = 0;
    Switches switches;
    std::vector<double> xMean, xStd, yMean, yStd;
    Matrix coefficients;  // nXVars x nYVars, scaled units
};

struct Analysis {
    nlohmann::json summary;
    std::vector<NamedTable> tables;
    SavedModel model;  // PLS only
};

using Progress = std::function<void(const std::string&)>;

// Throws InputError for a request the data cannot support, EngineError when the library refuses.
Analysis Analyse(const Problem& problem, const Progress& progress);

// Predictions of a saved model for new rows (columns in the model's X order), original units.
Matrix Predict(const SavedModel& model, const Matrix& x);

// The smallest training set of the request: all rows, or the largest fold left out.
int SmallestTrainingSet(int rows, Validation validation);

}  // namespace lxcli
