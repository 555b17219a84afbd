#include "output.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "errors.h"

namespace lxcli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string Cell(double v) {
    if (!std::isfinite(v)) return "";
    // The shortest text that reads back to the same double.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string quoted = "\"";
    for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string Fixed(const json& v, int width, int decimals) {
    char text[64];
    if (!v.is_number())
        std::snprintf(text, sizeof text, "%*s", width, "-");
    else
        std::snprintf(text, sizeof text, "%*.*f", width, decimals, v.get<double>());
    return text;
}

std::string General(const json& v, int width) {
    char text[64];
    if (!v.is_number())
        std::snprintf(text, sizeof text, "%*s", width, "-");
    else
        std::snprintf(text, sizeof text, "%*.5g", width, v.get<double>());
    return text;
}

std::string TemporaryBeside(const std::string& path) {
    const fs::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".tmp" + std::to_string(getpid())))
        .string();
}

const json& Or(const json& j, const char* key) {
    static const json none;
    return j.contains(key) ? j[key] : none;
}

// The recommended number of components and what it rests on, when the model was validated.
std::string Recommended(const json& s) {
    if (!s.contains("recommendedComponents") || !s["recommendedComponents"].is_number_integer())
        return "";
    const json& by = s["recommendedBy"];
    std::ostringstream out;
    out << "\nRecommended: " << s["recommendedComponents"].get<int>()
        << (s["command"] == "pca" ? " components" : " latent variables") << " ("
        << by["figure"].get<std::string>() << " " << General(by["value"], 0)
        << "; the fewest within one standard error of the smallest validation error)\n";
    return out.str();
}

}  // namespace

std::string SummaryText(const json& s) {
    std::ostringstream out;
    const std::string command = s["command"];
    const bool pca = command == "pca";
    const bool validated = s["validation"] != "none";
    out << (pca                 ? "PCA"
            : command == "pls1" ? "PLS1"
                                : "PLS2")
        << " of " << s["file"].get<std::string>() << ": " << s["objects"].get<int>() << " objects, "
        << s["xVariables"].get<int>() << " X variables";
    if (!pca) {
        out << ", response" << (s["responses"].size() > 1 ? "s " : " ");
        for (size_t k = 0; k < s["responses"].size(); ++k)
            out << (k ? "," : "") << s["responses"][k].get<std::string>();
    }
    out << "\n"
        << s["components"].get<int>() << (pca ? " components" : " latent variables") << "; X "
        << (s["centerX"].get<bool>() ? "centred" : "not centred") << ", "
        << (s["scaleX"].get<bool>() ? "scaled" : "not scaled");
    if (!pca)
        out << "; Y " << (s["centerY"].get<bool>() ? "centred" : "not centred") << ", "
            << (s["scaleY"].get<bool>() ? "scaled" : "not scaled");
    if (s.contains("preprocess")) out << "; preprocessing " << s["preprocess"].get<std::string>();
    out << "; validation: ";
    if (s["validation"] == "cross-validation")
        out << s["planDescription"].get<std::string>();
    else if (s["validation"] == "test set")
        out << "test set " << s["testFile"].get<std::string>() << " ("
            << s["testObjects"].get<int>() << " objects)";
    else
        out << "none";
    out << "\n\nExplained variance, % (cal = calibration, val = validation)\n";
    out << (pca ? " PC  eigenvalue" : " LV") << "   X cal  X cal cum";
    if (validated) out << "   X val  X val cum";
    if (!pca) out << "   Y cal  Y cal cum" << (validated ? "   Y val  Y val cum" : "");
    out << "\n";
    for (const json& r : s["perComponent"]) {
        char head[32];
        std::snprintf(head, sizeof head, "%3d", r["component"].get<int>());
        out << head;
        if (pca) out << General(r["eigenvalue"], 12);
        out << Fixed(r["x"]["explained"], 8, 2) << Fixed(r["x"]["cumulative"], 11, 2);
        if (validated)
            out << Fixed(Or(r, "xValidation")["explained"], 8, 2)
                << Fixed(Or(r, "xValidation")["cumulative"], 11, 2);
        if (!pca) {
            out << Fixed(r["y"]["explained"], 8, 2) << Fixed(r["y"]["cumulative"], 11, 2);
            if (validated)
                out << Fixed(r["yValidation"]["explained"], 8, 2)
                    << Fixed(r["yValidation"]["cumulative"], 11, 2);
        }
        out << "\n";
    }
    if (pca) {
        const json& limits = s["limits"];
        out << "\nHotelling T2 and Q residuals per object (95 % limits: T2 "
            << General(limits["t2"], 0) << ", Q " << General(limits["q"], 0)
            << "; * beyond a limit)\n";
        const auto list = [&](const json& objects) {
            out << "  object              T2           Q\n";
            for (const json& o : objects) {
                char name[64];
                std::snprintf(name, sizeof name, "  %-12s", o["name"].get<std::string>().c_str());
                out << name << General(o["t2"], 12) << General(o["q"], 12)
                    << (o["beyondLimits"].get<bool>() ? "  *" : "") << "\n";
            }
        };
        list(s["objectStatistics"]);
        if (s.contains("testObjectStatistics")) {
            out << "Test objects\n";
            list(s["testObjectStatistics"]);
        }
        out << Recommended(s);
        return out.str();
    }
    const char* valName = s["validation"] == "test set" ? "RMSEP" : "RMSECV";
    for (size_t k = 0; k < s["responses"].size(); ++k) {
        out << "\nResponse " << s["responses"][k].get<std::string>() << " (original units)\n";
        out << " LV       RMSEC          R2";
        if (validated)
            out << "  " << (std::string(valName) == "RMSEP" ? "     RMSEP" : "    RMSECV")
                << "          Q2";
        out << "\n";
        for (const json& r : s["perComponent"]) {
            const json& e = r["responses"][k];
            char head[32];
            std::snprintf(head, sizeof head, "%3d", r["component"].get<int>());
            out << head << General(e["rmsec"], 12) << Fixed(e["r2"], 12, 4);
            if (validated)
                out << General(Or(e, s["validation"] == "test set" ? "rmsep" : "rmsecv"), 12)
                    << Fixed(e["q2"], 12, 4);
            out << "\n";
        }
    }
    out << Recommended(s);
    return out.str();
}

void WriteFileAtomically(const std::string& path, const std::string& content) {
    const std::string temporary = TemporaryBeside(path);
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << content;
        file.flush();
        if (!file) {
            std::remove(temporary.c_str());
            throw InputError(path + ": cannot write the file");
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw InputError(path + ": cannot write the file");
    }
}

std::string TableCsv(const NamedTable& t) {
    std::ostringstream out;
    out << CsvField(t.corner);
    for (const std::string& c : t.cols) out << "," << CsvField(c);
    out << "\n";
    for (int i = 0; i < t.values.rows; ++i) {
        out << CsvField(t.rows[i]);
        for (int j = 0; j < t.values.cols; ++j) out << "," << Cell(t.values.at(i, j));
        out << "\n";
    }
    return out.str();
}

void WriteCsvDirectory(const std::string& directory, const std::vector<NamedTable>& tables) {
    std::error_code error;
    fs::create_directories(directory, error);
    if (!fs::is_directory(directory)) throw InputError(directory + ": cannot create the directory");
    std::vector<std::pair<std::string, std::string>> staged;  // temporary, destination
    for (const NamedTable& t : tables) {
        const std::string path = (fs::path(directory) / (t.name + ".csv")).string();
        const std::string temporary = TemporaryBeside(path);
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << TableCsv(t);
        file.flush();
        staged.emplace_back(temporary, path);
        if (!file) {
            for (const auto& s : staged) std::remove(s.first.c_str());
            throw InputError(path + ": cannot write the file");
        }
    }
    for (const auto& s : staged)
        if (std::rename(s.first.c_str(), s.second.c_str()) != 0) {
            for (const auto& r : staged) std::remove(r.first.c_str());
            throw InputError(s.second + ": cannot write the file");
        }
}

namespace {

const NamedTable* Find(const Analysis& a, const std::string& name) {
    for (const NamedTable& t : a.tables)
        if (t.name == name) return &t;
    return nullptr;
}

struct LabelStore {
    std::deque<std::string> texts;
    std::deque<lxw_chart_data_label> labels;
    std::deque<std::vector<lxw_chart_data_label*>> pointers;
};

// A scatter of two columns of a table's sheet, labelled with the table's row names.
void Scatter(lxw_workbook* book, lxw_worksheet* charts, int row, const NamedTable& t, int xCol,
             int yCol, const std::string& title, LabelStore& store, bool labels) {
    lxw_chart* chart = workbook_add_chart(book, LXW_CHART_SCATTER);
    lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
    const int last = t.values.rows;
    chart_series_set_categories(series, t.name.c_str(), 1, xCol + 1, last, xCol + 1);
    chart_series_set_values(series, t.name.c_str(), 1, yCol + 1, last, yCol + 1);
    chart_series_set_name(series, t.cols[yCol].c_str());
    if (labels) {
        // Custom labels point at the object-name cells of the table's sheet.
        // The store keeps the label texts and structs alive until the workbook is closed.
        std::vector<lxw_chart_data_label*>& pointers = store.pointers.emplace_back();
        for (int i = 0; i < last; ++i) {
            std::string& text =
                store.texts.emplace_back("='" + t.name + "'!$A$" + std::to_string(i + 2));
            lxw_chart_data_label& label = store.labels.emplace_back();
            label = lxw_chart_data_label{};
            label.value = &text[0];
            pointers.push_back(&label);
        }
        pointers.push_back(nullptr);
        chart_series_set_labels(series);
        chart_series_set_labels_custom(series, pointers.data());
    }
    chart_title_set_name(chart, title.c_str());
    chart_axis_set_name(chart->x_axis, t.cols[xCol].c_str());
    chart_axis_set_name(chart->y_axis, t.cols[yCol].c_str());
    chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
    worksheet_insert_chart(charts, row, 0, chart);
}

// Lines (or columns) of some columns of a table against its row names.
void Lines(lxw_workbook* book, lxw_worksheet* charts, int row, uint8_t type, const NamedTable& t,
           const std::vector<int>& columns, const std::string& title, const char* xName) {
    lxw_chart* chart = workbook_add_chart(book, type);
    const int last = t.values.rows;
    for (int c : columns) {
        lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
        chart_series_set_categories(series, t.name.c_str(), 1, 0, last, 0);
        chart_series_set_values(series, t.name.c_str(), 1, c + 1, last, c + 1);
        chart_series_set_name_range(series, t.name.c_str(), 0, c + 1);
    }
    chart_title_set_name(chart, title.c_str());
    chart_axis_set_name(chart->x_axis, xName);
    worksheet_insert_chart(charts, row, 0, chart);
}

}  // namespace

void WriteWorkbook(const std::string& path, const Analysis& analysis) {
    const std::string temporary = TemporaryBeside(path);
    lxw_workbook* book = workbook_new(temporary.c_str());
    if (!book) throw InputError(path + ": cannot write the file");
    lxw_worksheet* charts = workbook_add_worksheet(book, "charts");
    for (const NamedTable& t : analysis.tables) {
        lxw_worksheet* sheet = workbook_add_worksheet(book, t.name.c_str());
        worksheet_write_string(sheet, 0, 0, t.corner.c_str(), nullptr);
        for (size_t j = 0; j < t.cols.size(); ++j)
            worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(j + 1), t.cols[j].c_str(),
                                   nullptr);
        for (int i = 0; i < t.values.rows; ++i) {
            worksheet_write_string(sheet, static_cast<lxw_row_t>(i + 1), 0, t.rows[i].c_str(),
                                   nullptr);
            for (int j = 0; j < t.values.cols; ++j)
                if (std::isfinite(t.values.at(i, j)))
                    worksheet_write_number(sheet, static_cast<lxw_row_t>(i + 1),
                                           static_cast<lxw_col_t>(j + 1), t.values.at(i, j),
                                           nullptr);
        }
    }
    LabelStore labelText;
    int row = 0;
    const bool pca = analysis.summary["command"] == "pca";
    const NamedTable* scores = Find(analysis, "scores");
    const NamedTable* loadings = Find(analysis, "loadings");
    const NamedTable* variance = Find(analysis, "explained_variance");
    if (scores && scores->values.cols >= 2) {
        Scatter(book, charts, row, *scores, 0, 1, "Score plot", labelText, true);
        row += 16;
    }
    if (loadings && loadings->values.cols >= 1) {
        std::vector<int> columns;
        for (int c = 0; c < std::min(3, loadings->values.cols); ++c) columns.push_back(c);
        Lines(book, charts, row, LXW_CHART_LINE, *loadings, columns, "Loadings", "variable");
        row += 16;
    }
    if (variance && variance->values.rows > 0) {
        const bool validated = analysis.summary["validation"] != "none";
        std::vector<int> columns = pca ? std::vector<int>{2} : std::vector<int>{1, 5};
        if (validated) {
            if (pca)
                columns.push_back(4);
            else {
                columns.push_back(3);
                columns.push_back(7);
            }
        }
        Lines(book, charts, row, LXW_CHART_COLUMN, *variance, columns,
              "Explained variance, cumulative %", "component");
        row += 16;
    }
    if (pca) {
        if (const NamedTable* stats = Find(analysis, "object_statistics")) {
            Scatter(book, charts, row, *stats, 0, 1, "Hotelling T2 against Q residuals", labelText,
                    true);
            row += 16;
        }
    } else {
        if (const NamedTable* errors = Find(analysis, "errors")) {
            std::vector<int> columns;
            const bool validated = analysis.summary["validation"] != "none";
            for (int c = 0; c < errors->values.cols; c += 7)
                columns.push_back(validated ? c + 2 : c);
            Lines(book, charts, row, LXW_CHART_LINE, *errors, columns,
                  validated ? "Validation error per component" : "RMSEC per component",
                  "component");
            row += 16;
        }
        for (const char* name : {"fitted", "validated"})
            if (const NamedTable* t = Find(analysis, name)) {
                for (int c = 0; c + 1 < t->values.cols; c += 2) {
                    Scatter(book, charts, row, *t, c, c + 1,
                            std::string("Predicted against measured (") + name + ")", labelText,
                            false);
                    row += 16;
                }
            }
    }
    if (workbook_close(book) != LXW_NO_ERROR) {
        std::remove(temporary.c_str());
        throw InputError(path + ": cannot write the workbook");
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw InputError(path + ": cannot write the workbook");
    }
}

}  // namespace lxcli
