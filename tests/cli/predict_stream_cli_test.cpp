// `latentix predict` streams the table in blocks; `--in-memory` reads it whole first (the reader
// every other command uses). Both run here on the same files: every kind of model, awkward
// layouts whose decisions only the rows past the first thousand settle, and bad input; the
// standard output, the standard error, the exit status and predictions.csv must be the same
// bytes, whatever the block size.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_run.h"

namespace {

using namespace cmdtest;

const std::string kData = LATENTIX_DATA_DIR;

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Equal texts; else where they part.
void ExpectSameText(const std::string& got, const std::string& want, const std::string& what) {
    if (got == want) return;
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const size_t from = at < 80 ? 0 : at - 80;
    ADD_FAILURE() << what << ": " << got.size() << " bytes against " << want.size() << ", first difference at byte "
                  << at << ":\n" << got.substr(from, 160) << "\nagainst\n" << want.substr(from, 160);
}

// Runs predict on the file whole and streamed (blocks of each size) and compares everything
// it hands back. Returns the in-memory run.
Result ExpectSameAsWhole(const fs::path& dir, const fs::path& model, const fs::path& file, const std::string& args,
                         const std::string& what, const std::vector<std::string>& blocks = {"", "--block 7"}) {
    const fs::path whole = dir / "whole", streamed = dir / "streamed";
    fs::remove_all(whole);
    const Result w = Latentix("predict " + Q(model) + " " + Q(file) + " " + args + " --in-memory --out " + Q(whole), dir);
    for (const std::string& block : blocks) {
        fs::remove_all(streamed);
        const Result s = Latentix("predict " + Q(model) + " " + Q(file) + " " + args + " " + block + " --out " + Q(streamed), dir);
        const std::string label = what + " (" + (block.empty() ? "default blocks" : block) + ")";
        EXPECT_EQ(s.status, w.status) << label << "\n" << s.err << "\n" << w.err;
        EXPECT_EQ(s.err, w.err) << label;
        // A failure past the first block leaves the blocks before it on standard output.
        if (w.status == 0) ExpectSameText(s.out, w.out, label + ", standard output");
        EXPECT_EQ(fs::exists(streamed / "predictions.csv"), fs::exists(whole / "predictions.csv")) << label;
        if (fs::exists(whole / "predictions.csv")) {
            ExpectSameText(Slurp(streamed / "predictions.csv"), Slurp(whole / "predictions.csv"), label + ", predictions.csv");
        }
    }
    fs::remove_all(whole);
    fs::remove_all(streamed);
    return w;
}

std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The data rows of a bundled table repeated to `rows` rows (more than the thousand a reader
// might learn the layout from), each object renamed, every 97th with a gap when asked.
fs::path Longer(const fs::path& dir, const std::string& name, int rows, bool gaps) {
    const std::vector<std::string> lines = Lines(kData + "/" + name);
    const fs::path path = dir / ("long_" + name);
    std::ofstream out(path);
    out << lines[0] << "\n";
    for (int i = 0; i < rows; ++i) {
        std::string line = lines[1 + static_cast<size_t>(i) % (lines.size() - 1)];
        line = "obj" + std::to_string(i) + line.substr(line.find(','));
        if (gaps && i % 97 == 5) {
            const size_t a = line.find(',', line.find(',', line.find(',') + 1) + 1), b = line.find(',', a + 1);
            line = line.substr(0, a + 1) + "NA" + line.substr(b);
        }
        out << line << "\n";
    }
    return path;
}

TEST(StreamedPredict, EveryKindOfModelWritesWhatTheWholeTableGives) {
    const fs::path dir = Scratch();
    const fs::path gasoline = kData + "/gasoline.csv", wine = kData + "/wine.csv", linnerud = kData + "/linnerud.csv";
    // Two wine classes for OPLS-DA.
    const fs::path wine2 = dir / "wine2.csv";
    {
        std::ofstream out(wine2);
        for (const std::string& line : Lines(wine))
            if (line.find(",cultivar_3,") == std::string::npos) out << line << "\n";
    }
    struct Kind {
        std::string name, fit;
        fs::path data;
    };
    const std::vector<Kind> kinds = {
        {"pca", "pca " + Q(gasoline) + " --exclude octane -a 3", gasoline},
        {"pls1", "pls1 " + Q(gasoline) + " --y octane -a 3", gasoline},
        {"pls2", "pls2 " + Q(linnerud) + " --y Weight,Waist,Pulse -a 2", linnerud},
        {"plsda", "plsda " + Q(wine) + " --class cultivar -a 3", wine},
        {"opls", "opls " + Q(gasoline) + " --y octane --orthogonal 2", gasoline},
        {"oplsda", "opls " + Q(wine2) + " --class cultivar --orthogonal 1", wine2},
        {"simca", "simca " + Q(wine) + " --class cultivar -a 2 --class-components cultivar_2=3", wine},
    };
    for (const Kind& k : kinds) {
        const fs::path model = dir / (k.name + ".model");
        const Result fit = Latentix(k.fit + " --save " + Q(model), dir);
        ASSERT_EQ(fit.status, 0) << k.fit << "\n" << fit.err;
        // The fit's own table, and a long one (with gaps for the models that take them).
        const bool gaps = k.name == "pca" || k.name == "pls1" || k.name == "opls" || k.name == "pls2";
        const fs::path data = k.name == "oplsda" ? wine2 : k.data;
        const fs::path longer = k.name == "oplsda" ? data : Longer(dir, data.filename().string(), 2500, gaps);
        Result w = ExpectSameAsWhole(dir, model, data, "", k.name, {"", "--block 1", "--chunked --block 7"});
        EXPECT_EQ(w.status, 0) << k.name << "\n" << w.err;
        w = ExpectSameAsWhole(dir, model, longer, "", k.name + " long");
        EXPECT_EQ(w.status, 0) << k.name << "\n" << w.err;
        // Decimal commas out (fields then separated by ';').
        ExpectSameAsWhole(dir, model, longer, "--output-decimal ,", k.name + " decimal comma out", {"--block 100"});
        if (gaps) {
            EXPECT_NE(w.err.find("missing cell(s), scores by pmp"), std::string::npos) << w.err;
            ExpectSameAsWhole(dir, model, longer, "--missing-projection tsr", k.name + " tsr", {"--block 64"});
        }
        if (k.name == "pls1") {
            EXPECT_NE(w.err.find("Reference octane for"), std::string::npos) << w.err;
        }
        if (k.name == "plsda") {
            EXPECT_NE(w.err.find("outside the model"), std::string::npos) << w.err;
        }
    }
    fs::remove_all(dir);
}

// A table of 1500 rows: an id column, three variables and a response, written with the layout
// a case asks for.
struct Layout {
    std::string what;
    char delimiter = ',';
    bool decimalComma = false, bom = false, crlf = false, trailingColumn = false, blankRows = false;
    std::string firstHeader = "sample";
    int textIdAt = -1;        // a row whose id is text (the others count up 1, 2, ...)
    bool countingIds = false;  // ids 1, 2, 3, ... instead of names
    int latin1At = -1;        // a row whose name is Windows-1252 text
    bool integersFirst = false;  // the first thousand rows hold whole numbers only
};

std::string Number(double v, bool comma) {
    std::ostringstream s;
    s.precision(12);
    s << v;
    std::string t = s.str();
    if (comma)
        for (char& c : t)
            if (c == '.') c = ',';
    return t;
}

fs::path WriteLayout(const fs::path& dir, const Layout& l, const std::string& name) {
    const fs::path path = dir / name;
    std::ofstream out(path, std::ios::binary);
    const std::string d(1, l.delimiter), end = l.crlf ? "\r\n" : "\n";
    if (l.bom) out << "\xEF\xBB\xBF";
    out << l.firstHeader << d << "a" << d << "b" << d << "\"c, the third\"" << d << "y" << (l.trailingColumn ? d + d : "") << end;
    for (int i = 0; i < 1500; ++i) {
        std::string id = l.countingIds ? std::to_string(i + 1) : "s" + std::to_string(i);
        if (i == l.textIdAt) id = "late";
        if (i == l.latin1At) id = "ros\xE9";  // é in Windows-1252
        if (i == 1) id = l.countingIds ? id : "\"caf\xC3\xA9, \"\"two\"\"\"";  // UTF-8 é, quoted delimiter
        const double a = (i % 13) - 6.0, b = ((i * 7) % 11) - 5.0, c = ((i * 3) % 5) - 2.0;
        const double shift = l.integersFirst && i < 1000 ? 0.0 : 0.25 * ((i % 4) + 1);
        double y = 2.0 * a - b + 0.5 * c + ((i * 5) % 3) * 0.125;
        if (l.integersFirst && i < 1000) y = std::round(y);
        out << id << d << Number(a + shift, l.decimalComma) << d << Number(b, l.decimalComma) << d
            << Number(c - shift, l.decimalComma) << d << Number(y, l.decimalComma) << (l.trailingColumn ? d + d : "") << end;
    }
    if (l.blankRows) out << d << d << d << d << end << end;
    return path;
}

TEST(StreamedPredict, LayoutsSettledByTheWholeFile) {
    const fs::path dir = Scratch();
    const fs::path model = dir / "abc.model";
    const Result fit = Latentix("pls1 " + Q(WriteLayout(dir, Layout{}, "plain.csv")) + " --y y -a 2 --save " + Q(model), dir);
    ASSERT_EQ(fit.status, 0) << fit.err;
    std::vector<Layout> cases(9);
    cases[0].what = "plain";
    cases[1].what = "decimal commas, ';', only past the first thousand rows";
    cases[1].delimiter = ';';
    cases[1].decimalComma = cases[1].integersFirst = true;
    cases[2].what = "tabs, byte-order mark, CRLF, an empty trailing column, blank rows at the end";
    cases[2].delimiter = '\t';
    cases[2].bom = cases[2].crlf = cases[2].trailingColumn = cases[2].blankRows = true;
    cases[3].what = "ids that count up (a note says they are names)";
    cases[3].countingIds = true;
    cases[3].firstHeader = "n";
    cases[4].what = "ids that count up until a text id at row 1300";
    cases[4].countingIds = true;
    cases[4].firstHeader = "n";
    cases[4].textIdAt = 1300;
    cases[5].what = "a Windows-1252 name at row 1400 (the file is read as Windows-1252)";
    cases[5].latin1At = 1400;
    cases[6].what = "an id header over counting ids";
    cases[6].countingIds = true;
    cases[6].firstHeader = "id";
    cases[7].what = "no header for the names";
    cases[7].firstHeader = "";
    cases[8].what = "decimal commas with ';' from the start";
    cases[8].delimiter = ';';
    cases[8].decimalComma = true;
    for (size_t k = 0; k < cases.size(); ++k) {
        const fs::path file = WriteLayout(dir, cases[k], "case" + std::to_string(k) + ".csv");
        const Result w = ExpectSameAsWhole(dir, model, file, "", cases[k].what);
        EXPECT_EQ(w.status, 0) << cases[k].what << "\n" << w.err;
    }
    // The notes the reader gives are there (so the comparisons above compare them).
    const Result counted = ExpectSameAsWhole(dir, model, dir / "case3.csv", "", "notes");
    EXPECT_NE(counted.err.find("taken as object names (it counts up in whole numbers)"), std::string::npos) << counted.err;
    const Result latin = ExpectSameAsWhole(dir, model, dir / "case5.csv", "", "encoding");
    EXPECT_NE(latin.err.find("not UTF-8 text; read as Windows-1252"), std::string::npos) << latin.err;
    fs::remove_all(dir);
}

TEST(StreamedPredict, BadInputGivesTheWholeTablesMessageAndWritesNothing) {
    const fs::path dir = Scratch();
    const fs::path good = WriteLayout(dir, Layout{}, "good.csv");
    const fs::path model = dir / "abc.model", classes = dir / "classes.model";
    ASSERT_EQ(Latentix("pls1 " + Q(good) + " --y y -a 2 --save " + Q(model), dir).status, 0);
    const std::vector<std::string> lines = Lines(good);
    // A copy of the good table with line `at` (1 = the header) replaced, or the header's cells.
    const auto edited = [&](const std::string& name, int at, const std::string& line, bool append = false) {
        const fs::path path = dir / name;
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < lines.size(); ++i) out << (static_cast<int>(i) + 1 == at && !append ? line : lines[i]) << "\n";
        if (append) out << line << "\n";
        return path;
    };
    {
        // A class model on the same columns (y as two classes).
        std::ofstream out(dir / "two.csv");
        out << "sample,a,b,\"c, the third\",y,grade\n";
        for (size_t i = 1; i < lines.size(); ++i) out << lines[i] << "," << (i % 3 ? "low" : "high") << "\n";
    }
    ASSERT_EQ(Latentix("plsda " + Q(dir / "two.csv") + " --class grade --exclude y -a 2 --save " + Q(classes), dir).status, 0);
    struct Case {
        std::string what, file, args, says;
        const fs::path* model;
    };
    const std::vector<Case> cases = {
        {"too few fields", edited("short.csv", 1401, "s1399,1,2").string(), "", "row 1401 has 3 fields, the header has 5 (ragged row)", &model},
        {"a field past the header", edited("long.csv", 1301, lines[1300] + ",7").string(), "", "row 1301 has 6 fields", &model},
        {"text in a cell", edited("text.csv", 1402, "s1400,1,n/a,3,4").string(), "", "row 1402, column 3 (b): \"n/a\" is not a number", &model},
        {"a text column", edited("textcol.csv", 2, "s0,1,two,3,4").string(), "", "column 3 (b): \"two\" is not a number", &model},
        {"a decimal comma", edited("comma.csv", 1200, "s1198,\"1,5\",2,3,4").string(), "", "(decimal commas? use --decimal ,)", &model},
        {"a blank cell refused", edited("blank.csv", 1300, "s1298,1,,3,4").string(), "--missing refuse", "row 1300, column 3 (b): blank cell", &model},
        {"a blank cell, class model", edited("blank.csv", 1300, "s1298,1,,3,4").string(), "", "row 1300, column 3 (b): blank cell", &classes},
        {"every cell of a row missing", edited("gaps.csv", 1300, "s1298,NA,NA,NA,4").string(), "", "row 1299 has no present value", &model},
        {"malformed quoting", edited("quote.csv", 1300, "s1298,\"1\"x,2,3,4").string(), "", "malformed quoting near row 1300", &model},
        {"a column the model needs", edited("header.csv", 1, "sample,a,bb,\"c, the third\",y").string(), "", "no column \"b\"", &model},
        {"ragged beats a repeated name", edited("twice.csv", 1, "sample,a,b,b,y", false).string(), "", "", &model},
        {"no data rows", edited("empty.csv", 0, "").string(), "", "", &model},
        {"a column of text", (dir / "alltext.csv").string(), "", "\"b\" is a text column, used here as an X variable", &model},
        {"no such file", (dir / "none.csv").string(), "", "cannot open the file (no such file)", &model},
        {"a folder", dir.string(), "", "is a directory, not a table file", &model},
    };
    {
        std::ofstream text(dir / "alltext.csv");
        text << lines[0] << "\n";
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            // b is the third of five fields; the names may hold a quoted comma.
            const size_t b = l.rfind(',', l.rfind(',') - 1), a = l.rfind(',', b - 1);
            text << l.substr(0, a + 1) << "t" << i << l.substr(b) << "\n";
        }
        std::ofstream out(dir / "twice.csv", std::ios::app);
        out << "s9,1\n";
        std::ofstream empty(dir / "empty.csv");
        empty << lines[0] << "\n\n";
    }
    for (const Case& c : cases) {
        const Result w = ExpectSameAsWhole(dir, *c.model, c.file, c.args, c.what);
        EXPECT_EQ(w.status, 2) << c.what << "\n" << w.err;
        EXPECT_NE(w.err.find(c.says), std::string::npos) << c.what << "\n" << w.err;
    }
    fs::remove_all(dir);
}

}  // namespace
