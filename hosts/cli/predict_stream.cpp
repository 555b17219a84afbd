/*
 * Predicts a table's objects through a saved model block by block, so the X cells need not be held
 * for the whole table at once. The entry point loads the model, opens the row reader and picks one
 * of three loops by the kind of model. In each loop a block of text cells becomes a numeric
 * matrix, goes through the library, and leaves as CSV on standard output and, if a folder was
 * asked for, in a staged file. That file is committed after the last block, and the closing notes
 * go to standard error. When the library fails on a block, the remaining rows are still read,
 * because a bad cell further on takes precedence over the library's error.
 */
#include "predict_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>

#include "errors.h"
#include "library_calls.h"
#include "missing.h"
#include "output.h"
#include "plsda.h"
#include "simca.h"
#include "table_rows.h"

namespace lxcli {
namespace {

// Stands for a missing X cell and for a reference value that does not read as a number.
const double kMissing = std::numeric_limits<double>::quiet_NaN();

// Six significant digits for the notes: 12.345678 reads 12.3457. The longest such text, sign and
// exponent included, is well below the 32 characters.
std::string Shortest(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Standard output, and the table folder's predictions.csv when there is one, written as the
// blocks come; the file is staged and renamed into place at the end (nothing on a failure).
class PredictionsOut {
public:
    // An empty folder name leaves file_ closed, and both Write and Commit test is_open to skip the
    // file side.
    explicit PredictionsOut(const std::string& out) : out_(out) {
        if (out.empty()) return;
        files_.TableFolder(out, false);
        file_.open(files_.Reserve(out + "/predictions.csv"), std::ios::binary);
        if (!file_) throw InputError(out + ": cannot write predictions.csv");
    }
    // A block's CSV text whose first `header` bytes are the header line(s): written once.
    void Write(const std::string& text, size_t header) {
        // Callers pass the header with every block and its length in bytes; from the second block
        // on, that many bytes are skipped. Rows already sent to standard output stay there if a
        // later block fails, unlike the staged file.
        const size_t from = started_ ? header : 0;
        started_ = true;
        std::cout.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
        if (file_.is_open()) {
            file_.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
            if (!file_) throw InputError(out_ + ": cannot write predictions.csv (disk full?)");
        }
    }
    void Commit() {
        if (!file_.is_open()) return;
        // Closing flushes what is still buffered, so a full disk may show up only here; the check
        // has to come before the staged file is committed.
        file_.close();
        if (!file_) throw InputError(out_ + ": cannot write predictions.csv (disk full?)");
        files_.Commit();
    }

private:
    std::string out_;
    OutputSet files_;
    // Declared after files_, so it is destroyed first: on a failure the stream is closed before
    // the set that staged its file goes away.
    std::ofstream file_;
    bool started_ = false;
};

// The blocks of the model's X columns as numbers, refused cell by cell as the whole table's
// reading refuses them (the first bad cell in row order, the same message).
class XBlocks {
public:
    // blockRows 0: as many rows as hold about 2^18 cells (4096 rows up to 64 columns, fewer
    // for wider tables: the cells are held as text for a block).
    XBlocks(TableRows& rows, std::vector<int> columns, std::vector<int> extra, MissingMode mode, int blockRows)
        : rows_(rows), columns_(std::move(columns)), mode_(mode),
          blockRows_(blockRows > 0 ? blockRows
                                   : static_cast<int>(std::clamp<size_t>((size_t{1} << 18) / std::max<size_t>(columns_.size() + extra.size(), 1),
                                                                          64, 4096))) {
        // Each row of cells_ holds the model's X columns in model order, then the extra columns.
        // With 3 X columns and 2 extras a row is 5 cells wide, and extra 1 of row 2 is cell 2 * 5
        // + 3 + 1 = 14.
        wanted_ = columns_;
        wanted_.insert(wanted_.end(), extra.begin(), extra.end());
        fileOrder_.resize(columns_.size());
        std::iota(fileOrder_.begin(), fileOrder_.end(), 0);
        // Positions in columns_, sorted by where the columns stand in the table: columns 5, 2, 9
        // give the order 1, 0, 2. Walking a row this way meets its leftmost bad cell first,
        // whatever order the model keeps its variables in.
        std::stable_sort(fileOrder_.begin(), fileOrder_.end(),
                         [&](int a, int b) { return columns_[static_cast<size_t>(a)] < columns_[static_cast<size_t>(b)]; });
    }

    // The next block: its first row, object names, X and the cells of the extra columns.
    bool Next() {
        // Taken before the read, so it is the zero-based table row of the block's first object.
        first_ = rows_.RowsRead();
        if (!rows_.Next(blockRows_, wanted_, names, cells_)) return false;
        const int n = static_cast<int>(names.size()), m = static_cast<int>(columns_.size());
        const size_t w = wanted_.size();
        x = Matrix(n, m);
        const char decimal = rows_.Layout().decimal;
        for (int i = 0; i < n; ++i)
            for (int k : fileOrder_) {
                const std::string& cell = cells_[static_cast<size_t>(i) * w + static_cast<size_t>(k)];
                double v = 0.0;
                // A number is tried first, then a missing spelling if the mode takes those;
                // anything else ends the run. Cells are visited in table order, but k is the
                // model's position, so x keeps the column order the model expects.
                if (ReadCell(cell, decimal, &v))
                    x.at(i, k) = v;
                else if (mode_ != MissingMode::Refuse && MissingSpelling(cell))
                    x.at(i, k) = kMissing;
                else
                    Refuse(first_ + i, k, cell);
            }
        return true;
    }
    long long First() const { return first_; }
    // Valid for the current block, since the next call of Next refills the cells. It does not
    // depend on names or x, which a caller may have moved from.
    const std::string& Extra(int i, size_t e) const {
        return cells_[static_cast<size_t>(i) * wanted_.size() + columns_.size() + e];
    }

    std::vector<std::string> names;
    Matrix x;

private:
    // Builds the error for a bad cell and throws it. The reader may be rewound on the way, which
    // loses its place, so no block can be read afterwards.
    [[noreturn]] void Refuse(long long row, int k, const std::string& cell) {
        const Table& layout = rows_.Layout();
        const int c = columns_[static_cast<size_t>(k)];
        // Whether the column holds a number (missing cells count as such when they are taken):
        // only a bad cell on the first row can lack one before it, so only then are the later
        // rows read for it.
        bool numbers = row > 0;
        if (!numbers) {
            rows_.Rewind();
            // Local buffers on purpose: cell refers into cells_, and reading into that member
            // would destroy the text the message still has to quote.
            std::vector<std::string> objects, cells;
            long long at = 0;
            while (!numbers && rows_.Next(blockRows_, {c}, objects, cells))
                for (size_t i = 0; i < cells.size() && !numbers; ++i, ++at) {
                    double v = 0.0;
                    // Row 0 is the bad cell itself and is passed over; the search ends at the
                    // first later cell that counts as a number.
                    numbers = at > 0 && (ReadCell(cells[i], layout.decimal, &v) ||
                                         (mode_ != MissingMode::Refuse && MissingSpelling(cells[i])));
                }
        }
        // The row is zero-based here and is reported two higher, so the first object is 2 and the
        // tenth is 11.
        throw InputError(NotANumberMessage(layout.file, row + 2, layout.FileColumn(c),
                                           layout.variableNames[static_cast<size_t>(c)], cell, layout.decimal,
                                           "an X variable of the model", numbers));
    }

    TableRows& rows_;
    std::vector<int> columns_, wanted_, fileOrder_;
    MissingMode mode_;
    // Declared after columns_, because its initialiser reads that member's size once the argument
    // has been moved into it. Without a requested size, 100 columns give 262144 / 100 = 2621 rows,
    // and from 4096 columns on the floor of 64 rows holds.
    int blockRows_;
    long long first_ = 0;
    std::vector<std::string> cells_;
};

// After a failure of the library on a block, the rest of the table is read as the whole
// table's reading would have read it before predicting: a bad cell further on is the error
// then; the missing cells are counted for the note that comes before the failure.
long long RestOfTheCells(XBlocks& blocks) {
    // Each step overwrites blocks.x, so a caller must count the failed block's own missing cells
    // before calling this.
    long long missing = 0;
    while (blocks.Next()) missing += MissingCells(blocks.x);
    return missing;
}

// The loop for models that are neither SIMCA nor PLS-DA. It takes the model non-const because the
// missing-data projection is set on it, and it also gathers predicted and reference values for the
// closing evaluation.
int PredictRegression(const PredictJob& job, LxaModel* model, TableRows& rows, const CsvFormat& format) {
    const Table& layout = rows.Layout();
    const MissingMode mode = ParseMissing(job.missing);
    if (mode == MissingMode::Drop) throw InputError("--missing drop: predict takes nipals or refuse");
    const std::vector<int> columns = ModelColumns(layout, ModelVariables(model), "an X variable of the model");
    std::vector<std::string> yNames;
    int32_t responses = 0;
    lxa_model_shape(model, nullptr, nullptr, nullptr, nullptr, &responses);
    for (int32_t r = 0; r < responses; ++r) {
        const char* name = nullptr;
        lxa_model_name(model, LXA_NAMES_RESPONSES, r, &name, nullptr);
        yNames.push_back(name ? name : "");
    }
    // Reference values: the responses the table holds a column of, kept for the evaluation.
    std::vector<int> referenceColumns;
    // Runs parallel to referenceColumns and gives the response each one belongs to. For responses
    // A, B, C and a table with columns A and C it holds 0, 2.
    std::vector<size_t> referenceOf;
    for (size_t k = 0; k < yNames.size(); ++k) {
        const auto it = std::find(layout.variableNames.begin(), layout.variableNames.end(), yNames[k]);
        if (it == layout.variableNames.end()) continue;
        referenceColumns.push_back(static_cast<int>(it - layout.variableNames.begin()));
        referenceOf.push_back(k);
    }
    // One pair of vectors per matched response. Unlike the blocks, these grow with the whole
    // table, as the evaluation needs all objects together.
    std::vector<std::vector<double>> predicted(referenceOf.size()), reference(referenceOf.size());

    XBlocks blocks(rows, columns, referenceColumns, mode, job.blockRows);
    PredictionsOut out(job.out);
    long long missingCells = 0;
    bool projectionSet = false;
    Predictions last;
    while (blocks.Next()) {
        const long long gaps = MissingCells(blocks.x);
        // The projection is set once, at the first block with a gap, so a complete table never
        // touches this setting.
        if (gaps > 0 && !projectionSet) {
            ErrorHandle err;
            const int code = lxa_model_set_missing_projection(model, job.missingProjection.c_str(), err.e);
            // Runs before Check raises the error, so that an unreadable cell further down is
            // reported instead.
            if (code != LXA_OK) RestOfTheCells(blocks);
            Check(code, err, "--missing-projection");
            projectionSet = true;
        }
        // Added before predicting, so the handler below has to add just the blocks after this one.
        missingCells += gaps;
        Predictions p;
        try {
            p = Predict(model, blocks.x, blocks.First());
        } catch (const std::exception&) {
            // If this meets a bad cell, its exception leaves the handler in place of the
            // library's; otherwise the original is rethrown below, after the note.
            missingCells += RestOfTheCells(blocks);
            if (mode == MissingMode::Nipals && missingCells > 0)
                std::cerr << "latentix: note: " << job.file << ": " << missingCells << " missing cell(s), scores by "
                          << job.missingProjection << "\n";
            throw;
        }
        // Per object the responses (original units), then T2, Q and the flag.
        const int k = static_cast<int>(p.yNames.size()), n = blocks.x.rows;
        NamedTable t{"predictions", "object", {}, p.yNames, Matrix(0, k + 3)};
        for (const char* c : {"T2", "Q", "flag"}) t.cols.push_back(c);
        // The table has its columns but no rows yet, so its CSV text is exactly the header. The
        // same format must be used for both texts or the byte count would not fit.
        const size_t header = TableCsv(t, format).size();
        t.rows = std::move(blocks.names);
        t.values = Matrix(n, k + 3);
        for (int i = 0; i < n; ++i) {
            for (int kk = 0; kk < k; ++kk) t.values.at(i, kk) = p.responses.at(i, kk);
            t.values.at(i, k) = p.t2[static_cast<size_t>(i)];
            t.values.at(i, k + 1) = p.q[static_cast<size_t>(i)];
            t.values.at(i, k + 2) = p.flags[static_cast<size_t>(i)];
        }
        out.Write(TableCsv(t, format), header);
        for (size_t e = 0; e < referenceOf.size(); ++e)
            for (int i = 0; i < n; ++i) {
                double v = 0.0;
                predicted[e].push_back(p.responses.at(i, static_cast<int>(referenceOf[e])));
                // A reference that is not a number becomes NaN rather than an error or a skipped
                // entry, which keeps both vectors at one value per object.
                reference[e].push_back(ReadCell(blocks.Extra(i, e), layout.decimal, &v) ? v : kMissing);
            }
        // Kept for the closing note, which uses the model's kind, component count and limits, not
        // the per-object values. The move comes last because the steps above still read p.
        last = std::move(p);
    }
    std::vector<Reference> references;
    for (size_t e = 0; e < referenceOf.size(); ++e) {
        Reference ref = EvaluateReference(yNames[referenceOf[e]], predicted[e], reference[e], layout.file);
        if (ref.objects > 0) references.push_back(ref);
    }
    // Comes after the evaluation, so a failure there also leaves no predictions.csv behind.
    out.Commit();
    if (mode == MissingMode::Nipals && missingCells > 0)
        std::cerr << "latentix: note: " << job.file << ": " << missingCells << " missing cell(s), scores by "
                  << job.missingProjection << "\n";
    std::cerr << PredictionsNote(job.modelFile, last);
    for (const Reference& ref : references) std::cerr << ReferenceNote(ref, rows.Rows());
    return 0;
}

// The PLS-DA loop. Missing cells are refused like any other text that is not a number, so there is
// no projection to set and no count to report.
int PredictPlsda(const PredictJob& job, const LxaModel* model, TableRows& rows, const CsvFormat& format) {
    const std::vector<int> columns = ModelColumns(rows.Layout(), ModelVariables(model), "an X variable of the model");
    XBlocks blocks(rows, columns, {}, MissingMode::Refuse, job.blockRows);
    PredictionsOut out(job.out);
    ClassPredictions last;
    long long outside = 0;
    while (blocks.Next()) {
        ClassPredictions p;
        try {
            p = PredictClasses(model, blocks.x, blocks.First());
        } catch (const std::exception&) {
            RestOfTheCells(blocks);
            throw;
        }
        // The same classes with no rows: its CSV text is the header alone, and its length tells
        // Write what to skip in later blocks.
        ClassPredictions empty;
        empty.classes = p.classes;
        empty.values = Matrix(0, p.values.cols);
        out.Write(ClassPredictionsCsv(p, blocks.names, format), ClassPredictionsCsv(empty, {}, format).size());
        // Adds one per object with a nonzero flag, whichever it is: flags 0, 2, 3, 0 add 2.
        for (int f : p.flags) outside += f != 0;
        last = std::move(p);
    }
    out.Commit();
    std::cerr << ClassPredictionsNote(job.modelFile, last, outside);
    return 0;
}

// The SIMCA loop, with the same refusal of missing cells as for PLS-DA. The prediction call
// returns a finished table, so the block is written as it comes.
int PredictClassModels(const PredictJob& job, const LxaModel* model, TableRows& rows, const CsvFormat& format) {
    const std::vector<int> columns = ModelColumns(rows.Layout(), ModelVariables(model), "an X variable of the model");
    XBlocks blocks(rows, columns, {}, MissingMode::Refuse, job.blockRows);
    PredictionsOut out(job.out);
    while (blocks.Next()) {
        NamedTable t;
        try {
            t = SimcaPredictions(model, blocks.x, blocks.names, job.modelFile, blocks.First());
        } catch (const std::exception&) {
            RestOfTheCells(blocks);
            throw;
        }
        // A copy of the table's layout without its rows, used to measure the header.
        NamedTable head{t.name, t.corner, {}, t.cols, Matrix(0, t.values.cols)};
        out.Write(TableCsv(t, format), TableCsv(head, format).size());
    }
    out.Commit();
    std::cerr << SimcaPredictionsNote(job.modelFile);
    return 0;
}

}  // namespace

// Looks up each model variable by name and returns table column indices in the order of names, so
// the table may order its columns differently or hold others besides. The first name not found
// ends the run.
std::vector<int> ModelColumns(const Table& t, const std::vector<std::string>& names, const char* role) {
    std::vector<int> columns;
    for (const std::string& name : names) {
        const int c = t.ColumnIndex(name);
        if (c < 0)
            throw InputError(t.file + ": the columns do not match the model: no column " + QuoteShort(name) + " (" +
                             role + "); closest: " + ClosestNames(name, t.variableNames));
        columns.push_back(c);
    }
    return columns;
}

// Scores one response over all objects. Both vectors must have the same length, since the count
// handed to the library comes from predicted alone.
Reference EvaluateReference(const std::string& name, const std::vector<double>& predicted,
                            const std::vector<double>& reference, const std::string& file) {
    ErrorHandle err;
    LxaEvaluation* e = nullptr;
    Check(lxa_evaluate(predicted.data(), reference.data(), static_cast<int32_t>(predicted.size()), 1, 1, 1, &e,
                       err.e),
          err, file);
    // Takes over the result once Check has passed, so it is freed on every way out of the
    // function.
    std::unique_ptr<LxaEvaluation, void (*)(LxaEvaluation*)> own(e, lxa_evaluation_free);
    double objects = 0.0;
    Reference ref{name};
    lxa_evaluation_figure(e, "objects", 0, &objects, nullptr);
    lxa_evaluation_figure(e, "rmsep", 0, &ref.rmsep, nullptr);
    lxa_evaluation_figure(e, "bias", 0, &ref.bias, nullptr);
    ref.objects = static_cast<int>(objects);
    return ref;
}

std::string PredictionsNote(const std::string& modelFile, const Predictions& p) {
    std::string s = "Predicted by " + modelFile + " (" + p.kind + ", " + std::to_string(p.components) +
                    (p.kind == "pca" ? " components" : " latent variables") + "), original units";
    // The limits and the meaning of the flags are given just for predictions that carry
    // diagnostics.
    if (p.diagnostics)
        s += "; 95 % limits T2 " + Shortest(p.t2Limit) + ", Q " + Shortest(p.qLimit) +
             "; flag 1 beyond T2, 2 beyond Q, 3 both";
    return s + "\n";
}

std::string ReferenceNote(const Reference& ref, long long objects) {
    return "Reference " + ref.name + " for " + std::to_string(ref.objects) + " of " + std::to_string(objects) +
           " objects: RMSEP " + Shortest(ref.rmsep) + ", bias " + Shortest(ref.bias) + " (predicted - reference)\n";
}

// Tests for SIMCA first, then PLS-DA, and treats everything else as regression or PCA. The handle
// owns the model for the whole run; the loops borrow the pointer. Notes go to standard error,
// which keeps standard output pure CSV.
int RunStreamedPredict(const PredictJob& job) {
    const ModelHandle model = LoadModelFile(job.modelFile);
    TableRows rows(job.file, job.reading);
    for (const std::string& note : rows.Layout().notes) std::cerr << "latentix: note: " << note << "\n";
    // The output follows the table's own delimiter and decimal sign, unless a decimal was
    // requested, of which the first character counts.
    const CsvFormat format =
        OutputFormat(rows.Layout().delimiter, job.outputDecimal.empty() ? rows.Layout().decimal : job.outputDecimal[0]);
    if (IsSimca(model.get())) return PredictClassModels(job, model.get(), rows, format);
    if (IsPlsda(model.get())) return PredictPlsda(job, model.get(), rows, format);
    return PredictRegression(job, model.get(), rows, format);
}

}  // namespace lxcli
