#include "chunked.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "errors.h"
#include "interrupt.h"
#include "library_calls.h"
#include "output.h"

namespace lxcli {
namespace {

struct AccumulatorDeleter {
    void operator()(LxaAccumulator* a) const { lxa_accumulator_free(a); }
};

CsvFormat FormatOf(const TableStream& s, const ChunkedJob& job) {
    return OutputFormat(s.Layout().delimiter, job.outputDecimal ? job.outputDecimal : s.Layout().decimal);
}

// A CSV file written a block of rows at a time: the header once, then each block's rows.
class CsvBlocks {
public:
    CsvBlocks(std::ostream& out, CsvFormat format) : out_(out), format_(format) {}
    void Write(const NamedTable& block) {
        const std::string text = TableCsv(block, format_);
        out_ << (started_ ? text.substr(text.find('\n') + 1) : text);
        started_ = true;
        if (!out_) throw InputError("cannot write the output (disk full?)");
    }

private:
    std::ostream& out_;
    CsvFormat format_;
    bool started_ = false;
};

std::vector<std::string> ColumnLabels(const LxaModel* m, const char* table) {
    return LibraryTable(m, table).cols;
}

std::string Shortest(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// The rows of the file, for folds that depend on their count: a pass that parses no numbers.
long long CountRows(TableStream& stream, const ChunkedJob& job) {
    std::vector<std::string> names;
    Matrix block;
    while (stream.Next(job.blockRows, {}, "", names, block))
        if (FitWatch::Interrupted()) throw Interrupted();
    const long long rows = stream.RowsRead();
    stream.Rewind();
    return rows;
}

// The progress line of a pass over the rows, at most every 0.1 s; Ctrl-C ends the run.
class PassWatch {
public:
    PassWatch(const ChunkedJob& job, std::string label) : job_(job), label_(std::move(label)) {}
    void Rows(long long rows) {
        if (FitWatch::Interrupted()) throw Interrupted();
        const auto now = std::chrono::steady_clock::now();
        if (now - shown_ < std::chrono::milliseconds(100)) return;
        shown_ = now;
        job_.progress(label_ + ": " + std::to_string(rows) + " rows");
    }

private:
    const ChunkedJob& job_;
    std::string label_;
    std::chrono::steady_clock::time_point shown_ = std::chrono::steady_clock::now();
};

}  // namespace

int RunChunkedPca(TableStream& stream, const ChunkedJob& job) {
    const Table& layout = stream.Layout();
    const int m = static_cast<int>(job.x.size());
    std::vector<std::string> xNames;
    for (int c : job.x) xNames.push_back(layout.variableNames[static_cast<size_t>(c)]);
    ErrorHandle err;
    FitWatch watch(job.progress, "PCA (chunked)");

    // First pass: the statistics, of every fold's rows under --cv.
    LxaAccumulator* made = nullptr;
    Check(lxa_accumulator_create(m, 0, &made, err.e), err, layout.file);
    const std::unique_ptr<LxaAccumulator, AccumulatorDeleter> acc(made);
    watch.Attach(acc.get());
    bool counted = false;
    if (!job.cvPlan.empty()) {
        if (job.cvPlan.rfind("groups", 0) == 0)
            throw InputError("--cv " + job.cvPlan + " is not available with --chunked (its folds read a label per "
                             "row); use contiguous:K, venetian:K, random:K:SEED or loo");
        // venetian folds follow from the row number alone; the others from the row count too.
        long long rows = 0;
        if (job.cvPlan.rfind("venetian", 0) != 0) {
            job.progress("PCA (chunked): counting the rows");
            rows = CountRows(stream, job);
            counted = true;
        }
        Check(lxa_accumulator_set_validation(acc.get(), job.cvPlan.c_str(), rows, err.e), err, "--cv");
    }
    std::vector<std::string> names;
    Matrix block;
    PassWatch first(job, "PCA (chunked): statistics");
    while (stream.Next(job.blockRows, job.x, "an X variable", names, block)) {
        first.Rows(stream.RowsRead());
        if (lxa_accumulator_add(acc.get(), block.v.data(), block.rows, m, m, 1, nullptr, 0, 0, 0, err.e) != LXA_OK) {
            // The library names the row among all rows; the file's row follows the header.
            const int row = lxa_error_row(err.e), col = lxa_error_column(err.e);
            if (lxa_error_code(err.e) == LXA_ERROR_DATA && row >= 0 && col >= 0)
                throw InputError(layout.file + ": row " + std::to_string(row + 2) + ", column " +
                                 std::to_string(layout.FileColumn(job.x[static_cast<size_t>(col)])) + " (" +
                                 QuoteShort(xNames[static_cast<size_t>(col)]) + "): " + lxa_error_message(err.e));
            Check(lxa_error_code(err.e), err, layout.file);
        }
    }
    const long long n = stream.RowsRead();

    LxaOptions* options = nullptr;
    Check(lxa_options_create(&options, err.e), err, "");
    const std::unique_ptr<LxaOptions, OptionsDeleter> owned(options);
    Check(lxa_options_set_kind(options, LXA_KIND_PCA, err.e), err, "");
    Check(lxa_options_set_component_cap(options, 5, err.e), err, "");
    Check(lxa_options_set_components(options, job.components, err.e), err, "-a");
    Check(lxa_options_set_scaling(options, job.centerX, job.scaleX, 1, 1, err.e), err, "");
    if (!job.scale.empty()) Check(lxa_options_set_column_scaling(options, job.scale.c_str(), nullptr, err.e), err, "--scale");
    watch.Attach(options);
    LxaModel* fitted = nullptr;
    const std::vector<const char*> pointers = Pointers(xNames);
    Check(lxa_accumulator_fit(acc.get(), options, pointers.data(), nullptr, &fitted, err.e), err, layout.file);
    const ModelHandle model(fitted);
    int32_t A = 0;
    lxa_model_components_in_use(model.get(), &A);
    double t2Limit = 0.0, qLimit = 0.0;
    lxa_model_limits(model.get(), &t2Limit, &qLimit, nullptr);

    // Second pass: scores, T2, Q and the flags, written a block at a time.
    OutputSet files;
    const CsvFormat format = FormatOf(stream, job);
    if (!job.out.empty()) {
        files.TableFolder(job.out, false);
        std::ofstream scores(files.Reserve(job.out + "/scores.csv"), std::ios::binary);
        std::ofstream statistics(files.Reserve(job.out + "/object_statistics.csv"), std::ios::binary);
        if (!scores || !statistics) throw InputError(job.out + ": cannot write the tables");
        CsvBlocks scoreCsv(scores, format), statisticsCsv(statistics, format);
        const std::vector<std::string> components = ColumnLabels(model.get(), "loadings");
        stream.Rewind();
        PassWatch second(job, "PCA (chunked): scores");
        while (stream.Next(job.blockRows, job.x, "an X variable", names, block)) {
            second.Rows(stream.RowsRead());
            NamedTable t{"scores", "object", names, components, Matrix(block.rows, A)};
            NamedTable s{"object_statistics", "object", names, {"T2", "Q", "beyond limits"}, Matrix(block.rows, 3)};
            std::vector<double> t2(static_cast<size_t>(block.rows)), q(t2.size());
            std::vector<int32_t> flags(t2.size());
            Check(lxa_predict(model.get(), block.v.data(), block.rows, m, m, 1, nullptr, t.values.v.data(), t2.data(),
                              q.data(), flags.data(), err.e),
                  err, layout.file);
            for (int i = 0; i < block.rows; ++i) {
                s.values.at(i, 0) = t2[static_cast<size_t>(i)];
                s.values.at(i, 1) = q[static_cast<size_t>(i)];
                s.values.at(i, 2) = flags[static_cast<size_t>(i)];
            }
            scoreCsv.Write(t);
            statisticsCsv.Write(s);
        }
        scores.close();
        statistics.close();
        if (!scores || !statistics) throw InputError(job.out + ": cannot write the tables (disk full?)");
        for (const char* name : {"loadings", "explained_variance"})
            files.Add(job.out + "/" + name + ".csv", TableCsv(LibraryTable(model.get(), name), format));
    }
    if (!job.save.empty()) {
        char* text = nullptr;
        Check(lxa_model_save_string(model.get(), &text, err.e), err, job.save);
        const std::string document(text);
        lxa_string_free(text);
        files.Add(job.save, document);
    }
    files.Commit();

    const bool cv = !job.cvPlan.empty();
    std::cout << "PCA of " << layout.file << " (chunked: " << (counted ? "a count of the rows, then " : "")
              << "two passes in blocks of " << job.blockRows << " rows): " << n << " objects, " << m
              << " X variables\n"
              << A << " components; X " << (job.centerX ? "centred" : "not centred") << ", "
              << (job.scale.empty() ? (job.scaleX ? "scaled" : "not scaled") : job.scale + " scaling")
              << "; validation: " << (cv ? "cross-validation " + job.cvPlan + " (the folds' cross-products)" : "none")
              << "\n\nExplained variance, %\n PC  eigenvalue   X cal  X cal cum" << (cv ? "   X val  X val cum" : "")
              << "\n";
    for (int a = 1; a <= A; ++a) {
        char line[128];
        std::snprintf(line, sizeof line, "%3d %11.5g %7.2f %10.2f", a, Figure(model.get(), "eigenvalue", a),
                      Figure(model.get(), "x_explained", a), Figure(model.get(), "x_cumulative", a));
        std::cout << line;
        if (cv) {
            std::snprintf(line, sizeof line, " %7.2f %10.2f", Figure(model.get(), "x_val_explained", a),
                          Figure(model.get(), "x_val_cumulative", a));
            std::cout << line;
        }
        std::cout << "\n";
    }
    std::cout << "\n95 % limits: T2 " << Shortest(t2Limit) << ", Q " << Shortest(qLimit) << "\n";
    if (!job.out.empty())
        std::cout << "Scores, T2 and Q of every object: " << job.out << "/scores.csv, " << job.out
                  << "/object_statistics.csv\n";
    return 0;
}

}  // namespace lxcli
