// `latentix pca --chunked` and `latentix predict --chunked` run as a user runs them: the tables
// they stream out against the in-memory command's on the same files (a table longer than the
// rows the reader learns the layout from, and gasoline), the same bytes whatever the block
// size, and bad input refused with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_run.h"

namespace {

using namespace cmdtest;

const std::string kData = LATENTIX_DATA_DIR;

struct Csv {
    std::vector<std::string> header, names;
    std::vector<std::vector<double>> values;
};

Csv ReadCsv(const fs::path& path, char delimiter = ',', char decimal = '.') {
    std::ifstream in(path);
    Csv t;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, delimiter)) cells.push_back(cell);
        if (first) {
            t.header = cells;
            first = false;
            continue;
        }
        t.names.push_back(cells[0]);
        std::vector<double> row;
        for (size_t c = 1; c < cells.size(); ++c) {
            std::string v = cells[c];
            std::replace(v.begin(), v.end(), decimal, '.');
            row.push_back(v.empty() ? NAN : std::stod(v));
        }
        row.resize(t.header.size() - 1, NAN);  // empty fields at the end of the line
        t.values.push_back(row);
    }
    return t;
}

// Same labels; numbers within tol of the table's largest magnitude in their column.
void ExpectSameTable(const Csv& got, const Csv& want, double tol, const std::string& what) {
    ASSERT_EQ(got.header, want.header) << what;
    ASSERT_EQ(got.names, want.names) << what;
    for (size_t c = 0; c + 1 < want.header.size(); ++c) {
        double scale = 0.0;
        for (const auto& row : want.values)
            if (std::isfinite(row[c])) scale = std::max(scale, std::fabs(row[c]));
        for (size_t i = 0; i < want.values.size(); ++i) {
            const double a = got.values[i][c], b = want.values[i][c];
            if (std::isnan(b)) {
                EXPECT_TRUE(std::isnan(a)) << what << " row " << i << " column " << want.header[c + 1];
                continue;
            }
            ASSERT_LE(std::fabs(a - b), tol * std::max(scale, 1e-300))
                << what << " row " << i << " column " << want.header[c + 1] << ": " << a << " against " << b;
        }
    }
}

// 1500 rows (more than the reader's head of 1000) of 16 correlated columns far from zero (the
// in-memory command then takes the cross-product route, not NIPALS with its stop rule), with
// sample names; decimal commas and ';' between fields when asked.
fs::path WriteTable(const fs::path& dir, const std::string& name, bool decimalComma, int badRow = -1,
                    const std::string& badCell = "") {
    const fs::path path = dir / name;
    std::ofstream out(path);
    const char sep = decimalComma ? ';' : ',';
    out << "sample";
    for (int j = 0; j < 16; ++j) out << sep << "band " << 400 + 10 * j;
    out << "\n";
    std::mt19937_64 rng(7);
    std::normal_distribution<double> z(0.0, 1.0);
    for (int i = 0; i < 1500; ++i) {
        const double a = z(rng), b = z(rng);
        out << "px" << i;
        for (int j = 0; j < 16; ++j) {
            std::ostringstream v;
            v.precision(17);
            v << 100.0 + j + a * (1.0 + 0.1 * j) + b * (j % 3) + 0.05 * z(rng);
            std::string s = i == badRow && j == 5 ? badCell : v.str();
            if (decimalComma) std::replace(s.begin(), s.end(), '.', ',');
            out << sep << s;
        }
        out << "\n";
    }
    return path;
}

TEST(ChunkedCommand, PcaEqualsTheInMemoryCommandAndIgnoresTheBlockSize) {
    const fs::path dir = Scratch();
    struct Case {
        std::string file, args;
        char delimiter, decimal;
    };
    const std::vector<Case> cases = {
        {WriteTable(dir, "long.csv", false).string(), "-a 3", ',', '.'},
        {WriteTable(dir, "long_comma.csv", true).string(), "-a 2 --no-scale", ';', ','},
        {kData + "/gasoline.csv", "--exclude octane -a 4", ',', '.'},
        // Cross-validation from the folds' cross-products: the validation columns too.
        {WriteTable(dir, "long_cv.csv", false).string(), "-a 3 --cv venetian:5", ',', '.'},
        {kData + "/gasoline.csv", "--exclude octane -a 4 --cv random:6:1", ',', '.'},
    };
    for (const Case& c : cases) {
        const std::string memory = (dir / "memory").string(), chunked = (dir / "chunked").string();
        Result r = Latentix("pca '" + c.file + "' " + c.args + " --out '" + memory + "' --save '" + memory + ".model'", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        r = Latentix("pca '" + c.file + "' " + c.args + " --chunked --block 97 --out '" + chunked + "' --save '" + chunked + ".model'", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("chunked"), std::string::npos) << r.out;
        for (const char* table : {"scores", "object_statistics", "loadings", "explained_variance"}) {
            const std::string name = std::string(table) + ".csv";
            // The T2 and Q columns are sums over components: their rounding is the components'.
            ExpectSameTable(ReadCsv(fs::path(chunked) / name, c.delimiter, c.decimal),
                            ReadCsv(fs::path(memory) / name, c.delimiter, c.decimal), 1e-9, c.file + " " + name);
        }
        // Another block size: the same bytes.
        const std::string other = (dir / "other").string();
        r = Latentix("pca '" + c.file + "' " + c.args + " --chunked --block 1 --out '" + other + "'", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* table : {"scores.csv", "object_statistics.csv", "loadings.csv"})
            EXPECT_EQ(Slurp(fs::path(other) / table), Slurp(fs::path(chunked) / table)) << table;

        // predict --chunked: the same file as predict of the whole table (--in-memory), for either model.
        for (const std::string& model : {memory + ".model", chunked + ".model"}) {
            const std::string whole = (dir / "whole").string(), streamed = (dir / "streamed").string();
            r = Latentix("predict '" + model + "' '" + c.file + "' --in-memory --out '" + whole + "'", dir);
            ASSERT_EQ(r.status, 0) << r.err;
            r = Latentix("predict '" + model + "' '" + c.file + "' --chunked --block 33 --out '" + streamed + "'", dir);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Slurp(fs::path(streamed) / "predictions.csv"), Slurp(fs::path(whole) / "predictions.csv"));
            // Standard output when there is no folder.
            r = Latentix("predict '" + model + "' '" + c.file + "' --chunked", dir);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, Slurp(fs::path(whole) / "predictions.csv"));
            fs::remove_all(whole);
            fs::remove_all(streamed);
        }
        for (const std::string& d : {memory, chunked, other}) fs::remove_all(d);
    }
    fs::remove_all(dir);
}

TEST(ChunkedCommand, BadInputIsRefusedAndNothingIsWritten) {
    const fs::path dir = Scratch();
    const std::string text = WriteTable(dir, "text.csv", false, 1400, "n/a").string();
    const std::string blank = WriteTable(dir, "blank.csv", false, 1200, "").string();
    const std::string good = WriteTable(dir, "good.csv", false).string();
    const std::string ragged = (dir / "ragged.csv").string();
    {
        std::ofstream out(ragged);
        out << Slurp(good) << "px9999,1,2\n";
    }
    struct Case {
        std::string args, says;
    };
    const std::string out = (dir / "out").string();
    const std::vector<Case> cases = {
        {"pca '" + text + "' --chunked -a 2", "row 1402, column 7 (\"band 450\"): \"n/a\" is not a number"},
        {"pca '" + blank + "' --chunked -a 2", "row 1202, column 7 (\"band 450\"): blank cell"},
        {"pca '" + ragged + "' --chunked -a 2", "ragged row"},
        {"pca '" + good + "' --chunked -a 2 --cv 'groups:band 400'", "--cv groups:band 400 is not available with --chunked"},
        {"pca '" + good + "' --chunked -a 2 --cv stratified:3:1", "cannot be decided from the row number"},
        {"pca '" + good + "' --chunked -a 2 --preprocess snv", "--preprocess is not available with --chunked"},
        {"pca '" + good + "' --chunked -a 17", "17 components asked; the data support at most 16"},
    };
    for (const Case& c : cases) {
        const Result r = Latentix(c.args + " --out '" + out + "' --save '" + out + ".model'", dir);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_FALSE(fs::exists(fs::path(out) / "scores.csv")) << c.args;
        EXPECT_FALSE(fs::exists(out + ".model")) << c.args;
    }
    fs::remove_all(dir);
}

}  // namespace
