// `latentix plsda` and `latentix predict` on a PLS-DA model, run as a user runs them: the
// confusion matrix against one counted from the written tables, the plan on sorted data, bad
// input, an unknown test class, a far object, and the workbook's score plot drawn by
// LibreOffice in one colour per class.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kWine = std::string(LATENTIX_DATA_DIR) + "/wine.csv";

using namespace cmdtest;

std::vector<std::vector<std::string>> Csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// The wine table with some lines changed: change(line number from 1 for the first object,
// cells) may edit the cells; a line is dropped when it returns false.
fs::path WineVariant(const fs::path& dir, const std::string& name,
                     const std::function<bool(int, std::vector<std::string>&)>& change) {
    const auto rows = Csv(Slurp(kWine));
    std::ofstream out(dir / name);
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> cells = rows[i];
        if (i > 0 && !change(static_cast<int>(i), cells)) continue;
        for (size_t j = 0; j < cells.size(); ++j) out << (j ? "," : "") << cells[j];
        out << "\n";
    }
    return dir / name;
}

TEST(LatentixPlsda, ConfusionMatrixEqualsTheCountOfTheWrittenTables) {
    const fs::path dir = Scratch();
    const Result r =
        Latentix("plsda '" + kWine + "' --class cultivar -a 5 --cv stratified:5:1 --json --out '" +
                     (dir / "tables").string() + "'",
                 dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = json::parse(r.out);
    EXPECT_EQ(s["command"], "plsda");
    const int recommended = s["recommendedComponents"].get<int>();
    EXPECT_EQ(s["confusion"]["components"], recommended);
    EXPECT_EQ(s["confusion"]["of"], "validation");
    // Count it again from the actual classes (class_membership) and the validated assignments.
    const auto membership = Csv(Slurp(dir / "tables" / "class_membership.csv"));
    const auto assigned = Csv(Slurp(dir / "tables" / "validation_class_assigned.csv"));
    ASSERT_EQ(membership.size(), 179u);  // header, 178 objects
    std::vector<std::vector<int>> counts(3, std::vector<int>(3, 0));
    for (size_t i = 1; i < membership.size(); ++i) {
        ASSERT_EQ(membership[i][0], assigned[i][0]);
        ++counts[std::stoi(membership[i][1]) - 1]
                [std::stoi(assigned[i][static_cast<size_t>(recommended)]) - 1];
    }
    EXPECT_EQ(s["confusion"]["counts"].get<std::vector<std::vector<int>>>(), counts);
    // The summary's figures at that count from the same counts.
    const json& row = s["perComponent"][recommended - 1];
    int correct = 0;
    double ber = 0.0;
    for (int c = 0; c < 3; ++c) {
        correct += counts[c][c];
        const double inClass = counts[c][0] + counts[c][1] + counts[c][2];
        EXPECT_DOUBLE_EQ(row["classes"][c]["validation"]["sensitivity"].get<double>(),
                         counts[c][c] / inClass);
        ber += 1.0 - counts[c][c] / inClass;
    }
    EXPECT_DOUBLE_EQ(row["validation"]["accuracy"].get<double>(), correct / 178.0);
    EXPECT_DOUBLE_EQ(row["validation"]["ber"].get<double>(), ber / 3.0);
    fs::remove_all(dir);
}

TEST(LatentixPlsda, ThePlanMattersOnTheSortedWineRows) {
    const fs::path dir = Scratch();
    const auto ber = [&](const std::string& plan) {
        const Result r =
            Latentix("plsda '" + kWine + "' --class cultivar -a 3 --cv " + plan + " --json", dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out);
    };
    const json contiguous = ber("contiguous:3"), venetian = ber("venetian:3"),
               stratified = ber("stratified:3:7");
    EXPECT_GT(contiguous["perComponent"][2]["validation"]["ber"].get<double>(), 0.5);
    EXPECT_LT(venetian["perComponent"][2]["validation"]["ber"].get<double>(), 0.05);
    EXPECT_LT(stratified["perComponent"][2]["validation"]["ber"].get<double>(), 0.05);
    ASSERT_EQ(contiguous["notes"].size(), 2u);
    const Result text =
        Latentix("plsda '" + kWine + "' --class cultivar -a 3 --cv contiguous:3", dir);
    EXPECT_NE(
        text.out.find("Note: fold 1 of contiguous:3 holds every object of class \"cultivar_1\""),
        std::string::npos)
        << text.out;
    fs::remove_all(dir);
}

TEST(LatentixPlsda, BadInputNamesTheClassOrTheCellWithStatusTwoAndNoFiles) {
    const fs::path dir = Scratch();
    const fs::path blank = WineVariant(dir, "blank.csv", [](int i, std::vector<std::string>& c) {
        if (i == 7) c[1] = "";
        return true;
    });
    const fs::path one = WineVariant(dir, "one.csv", [](int i, std::vector<std::string>& c) {
        c[1] = "cultivar_1";
        return i > 0;
    });
    const fs::path lonely = WineVariant(dir, "lonely.csv", [](int i, std::vector<std::string>& c) {
        if (i == 90) c[1] = "cultivar_9";
        return true;
    });
    const fs::path names = WineVariant(dir, "names.csv", [](int, std::vector<std::string>& c) {
        c[1] = c[0];
        return true;
    });
    struct Case {
        std::string what, args, message;
    };
    const std::vector<Case> cases = {
        {"a blank class cell", "plsda '" + blank.string() + "' --class cultivar",
         "row 8, column 2 (cultivar): the class label is blank"},
        {"one class", "plsda '" + one.string() + "' --class cultivar",
         "every object is of class \"cultivar_1\""},
        {"a class of one object under cross-validation",
         "plsda '" + lonely.string() + "' --class cultivar --cv venetian:5",
         "class \"cultivar_9\" has one object"},
        {"every object its own class", "plsda '" + names.string() + "' --class cultivar -a 2",
         "178 classes among 178 objects"},
        {"an unknown class column", "plsda '" + kWine + "' --class cultivr", "\"cultivar\""},
        {"a test table without the class column",
         "plsda '" + kWine + "' --class cultivar --test '" + (dir / "no_class.csv").string() + "'",
         "no class column \"cultivar\""},
        {"a fold that trains on one class",
         "plsda '" + kWine + "' --class cultivar --cv contiguous:2 -a 2", ""},
    };
    {
        std::ofstream test(dir / "no_class.csv");
        const auto rows = Csv(Slurp(kWine));
        for (size_t i = 0; i < 5; ++i) {
            for (size_t j = 0; j < rows[i].size(); ++j)
                if (j != 1) test << (j ? "," : "") << rows[i][j];
            test << "\n";
        }
    }
    for (const Case& c : cases) {
        const Result r = Latentix(c.args + " --out '" + (dir / "out").string() + "' --xlsx '" +
                                      (dir / "out.xlsx").string() + "' --save '" +
                                      (dir / "m.model").string() + "'",
                                  dir);
        if (c.message.empty()) {
            // contiguous:2 on the sorted rows: each fold still trains on two classes, so this one
            // is a model, with notes.
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
            fs::remove_all(dir / "out");
            fs::remove(dir / "out.xlsx");
            fs::remove(dir / "m.model");
            continue;
        }
        EXPECT_EQ(r.status, 2) << c.what << ": " << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "out")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "out.xlsx")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "m.model")) << c.what;
    }
    fs::remove_all(dir);
}

TEST(LatentixPlsda, UnknownTestClassesCountAsErrorsAndAFarObjectIsOutside) {
    const fs::path dir = Scratch();
    // Train on cultivars 1 and 2, test on every fourth wine of all three.
    const fs::path train = WineVariant(
        dir, "train.csv", [](int, std::vector<std::string>& c) { return c[1] != "cultivar_3"; });
    const fs::path test =
        WineVariant(dir, "test.csv", [](int i, std::vector<std::string>&) { return i % 4 == 0; });
    const Result r =
        Latentix("plsda '" + train.string() + "' --class cultivar -a 3 --test '" + test.string() +
                     "' --json --save '" + (dir / "two.model").string() + "'",
                 dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = json::parse(r.out);
    EXPECT_EQ(s["responses"], "one 0/1 column, the first class's (PLS1)");
    EXPECT_EQ(s["unknownTestClasses"], json({"cultivar_3"}));
    const json& confusion = s["confusion"];
    ASSERT_EQ(confusion["actual"].size(), 3u);
    const int third = confusion["counts"][2][0].get<int>() + confusion["counts"][2][1].get<int>();
    EXPECT_EQ(third, 12);  // wines 132, 136, ..., 176
    ASSERT_EQ(s["notes"].size(), 1u);
    EXPECT_NE(s["notes"][0].get<std::string>().find("\"cultivar_3\" (12); each counts as an error"),
              std::string::npos);

    // A far object through the saved model: outside, with its nearest class.
    const fs::path far = WineVariant(dir, "far.csv", [](int i, std::vector<std::string>& c) {
        if (i == 3)
            for (size_t j = 2; j < c.size(); ++j)
                c[j] = std::to_string(std::stod(c[j]) * (j % 2 ? 6.0 : -3.0));
        return i <= 3;
    });
    const Result p =
        Latentix("predict '" + (dir / "two.model").string() + "' '" + far.string() + "'", dir);
    ASSERT_EQ(p.status, 0) << p.err;
    const auto rows = Csv(p.out);
    ASSERT_EQ(rows.size(), 4u) << p.out;
    EXPECT_EQ(rows[0][1], "class");
    EXPECT_EQ(rows[1][1], "cultivar_1");
    EXPECT_EQ(rows[3][1].rfind("outside (nearest ", 0), 0u) << rows[3][1];
    EXPECT_NE(rows[3].back(), "0");
    EXPECT_NE(p.err.find("1 object outside the model"), std::string::npos) << p.err;
    fs::remove_all(dir);
}

// A binary PPM (P6), as pdftoppm writes it.
struct Picture {
    int width = 0, height = 0;
    std::string pixels;
};
Picture ReadPpm(const fs::path& p) {
    Picture pic;
    std::ifstream in(p, std::ios::binary);
    std::string magic;
    int most = 0;
    in >> magic >> pic.width >> pic.height >> most;
    in.get();
    pic.pixels.resize(static_cast<size_t>(pic.width) * pic.height * 3);
    in.read(&pic.pixels[0], static_cast<std::streamsize>(pic.pixels.size()));
    if (magic != "P6" || most != 255 || !in) pic.width = pic.height = 0;
    return pic;
}

TEST(LatentixPlsda, WorkbookScorePlotShowsEachClassInItsColour) {
    const fs::path dir = Scratch();
    const Result r =
        Latentix("plsda '" + kWine + "' --class cultivar -a 3 --cv venetian:5 --xlsx '" +
                     (dir / "wine.xlsx").string() + "'",
                 dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Result sheets =
        Shell("unzip -p '" + (dir / "wine.xlsx").string() + "' xl/workbook.xml", dir);
    for (const char* sheet : {"charts", "confusion", "scores_by_class", "class_values"})
        EXPECT_NE(sheets.out.find(std::string("name=\"") + sheet + "\""), std::string::npos)
            << sheet;
    const std::string convert = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                                "' timeout 180 soffice --headless -env:UserInstallation=file://" +
                                dir.string() + "/profile --convert-to pdf wine.xlsx";
    ASSERT_EQ(Shell(convert, dir).status, 0);
    ASSERT_EQ(Shell("pdftoppm -r 50 -f 1 -l 1 '" + (dir / "wine.pdf").string() + "' '" +
                        (dir / "page").string() + "'",
                    dir)
                  .status,
              0);
    fs::path ppm;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".ppm") ppm = e.path();
    const Picture pic = ReadPpm(ppm);
    ASSERT_GT(pic.width, 0);
    // The three class colours (blue, red, green markers), each drawn on the first page.
    const unsigned colours[3][3] = {{0x1F, 0x77, 0xB4}, {0xD6, 0x27, 0x28}, {0x2C, 0xA0, 0x2C}};
    for (const auto& colour : colours) {
        int near = 0;
        for (size_t p = 0; p + 2 < pic.pixels.size(); p += 3) {
            int d = 0;
            for (int k = 0; k < 3; ++k)
                d = std::max(
                    d, std::abs(static_cast<int>(static_cast<unsigned char>(pic.pixels[p + k])) -
                                static_cast<int>(colour[k])));
            near += d < 40;
        }
        EXPECT_GT(near, 100) << "colour " << colour[0] << "," << colour[1] << "," << colour[2];
    }
    fs::remove_all(dir);
}

}  // namespace
