// The command's runs over tables larger than memory: `pca --chunked` reads the file twice in
// blocks of rows (the first pass feeds the library's accumulator, with each fold's rows under
// --cv, the fit and its validation follow from the statistics, the second pass writes scores,
// T2 and Q block by block; folds that depend on the row count count the rows first). Memory is
// a block of rows and the model, whatever the file's size. (Predictions stream in
// predict_stream.h.)
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "table_stream.h"

namespace lxcli {

struct ChunkedJob {
    std::vector<int> x;         // the X columns (variable indices of the layout)
    int components = 0;         // 0: as many as the data support, up to 5
    bool centerX = true, scaleX = true;
    std::string scale;          // column scaling ("" for the switches)
    std::string out, save;      // table folder, model file ("" for none)
    char outputDecimal = 0;     // 0: the input's mark
    int blockRows = 4096;
    std::string cvPlan;         // cross-validation plan ("" for none)
    std::function<void(const std::string&)> progress = [](const std::string&) {};  // the progress line
};

// Exit status 0; InputError / EngineError as the other runs.
int RunChunkedPca(TableStream& stream, const ChunkedJob& job);

}  // namespace lxcli
