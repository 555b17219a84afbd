#include "output.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "errors.h"

namespace lxcli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string Cell(double v, char decimal) {
    if (!std::isfinite(v)) return "";
    // The shortest text that reads back to the same double.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    if (decimal != '.') std::replace(text, end, '.', decimal);
    return std::string(text, end);
}

std::string CsvField(const std::string& s, char delimiter) {
    const char special[] = {delimiter, '"', '\n', '\r', '\0'};
    if (s.find_first_of(special) == std::string::npos) return s;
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

// The permissions a file made by open(2) would get (0666 less the umask); mkstemp makes 0600.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// "DIR/.NAME." + six random characters: a hidden name beside the destination, on its file
// system, so the rename into place is atomic.
std::string TemplateBeside(const std::string& path) {
    const fs::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".")).string() + "XXXXXX";
}

// Every table name the command writes into an --out folder, so that a later run can take away
// the ones it does not write (and nothing else).
const char* const kTableNames[] = {
    "scores",        "loadings",         "weights",          "y_scores",
    "y_loadings",    "validation_scores", "validation_y_table", "test_object_statistics",
    "coefficients",  "coefficients_scaled", "fitted",         "validated",
    "vip",           "explained_variance", "errors",          "object_statistics",
    "predictions",   "validation_scores_raw", "folds", "preprocessed",
    "class_membership", "confusion", "class_values", "class_assigned", "classification",
    "validation_class_values", "validation_class_assigned", "validation_classification",
    "t2_contributions", "q_contributions", "selectivity_ratio"};

const json& Or(const json& j, const char* key) {
    static const json none;
    return j.contains(key) ? j[key] : none;
}

// The recommended number of components and what it rests on, when the model was validated.
std::string Recommended(const json& s) {
    if (!s.contains("recommendedComponents") || !s["recommendedComponents"].is_number_integer())
        return "";
    const json& by = s["recommendedBy"];
    // The library names its figures by key; the summary says them in words.
    const std::string figure = by["figure"].get<std::string>();
    const bool percent = figure == "x_val_residual_percent";
    const std::string words = percent                   ? "validation residual X variance"
                              : figure == "rmsecv"        ? "RMSECV"
                              : figure == "rmsep"         ? "RMSEP"
                              : figure == "rmsecv_scaled" ? "RMSECV in scaled units"
                              : figure == "rmsep_scaled"  ? "RMSEP in scaled units"
                                                          : figure;
    std::ostringstream out;
    out << "\nRecommended: " << s["recommendedComponents"].get<int>()
        << (s["command"] == "pca" ? " components" : " latent variables") << " (" << words << " "
        << General(by["value"], 0) << (percent ? " %" : "")
        << "; the fewest within one standard error of the smallest validation error)\n";
    return out.str();
}

}  // namespace

std::string InUseText(const json& s) {
    if (!s.contains("title")) return "";
    const std::string by = s.value("componentsInUseBy", "all");
    return "In use: " + s["title"].get<std::string>() +
           (by == "--use"         ? " (chosen with --use)"
            : by == "recommended" ? " (the recommended count; --use N chooses another)"
                                  : " (every component fitted)") +
           (s.value("command", "") == "pca"
                ? "; scores of new objects, T2/Q, limits and the saved model follow it\n"
                : "; predictions, coefficients, fitted values, T2/Q, limits and the saved model "
                  "follow it\n");
}

std::string SummaryText(const json& s) {
    std::ostringstream out;
    const std::string command = s["command"];
    const bool pca = command == "pca";
    const bool validated = s["validation"] != "none";
    out << (pca                 ? "PCA"
            : command == "pls1" ? "PLS1"
            : command == "opls" ? "OPLS"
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
        << (s["scaleX"].get<bool>() ? (s.contains("xScaling") ? s["xScaling"].get<std::string>() + " scaled" : "scaled") : "not scaled");
    if (!pca)
        out << "; Y " << (s.contains("yTransform") ? s["yTransform"].get<std::string>() + ", " : "")
            << (s["centerY"].get<bool>() ? "centred" : "not centred") << ", "
            << (s["scaleY"].get<bool>() ? (s.contains("yScaling") ? s["yScaling"].get<std::string>() + " scaled" : "scaled") : "not scaled");
    if (s.contains("preprocess")) out << "; preprocessing " << s["preprocess"].get<std::string>();
    if (s.contains("method")) out << "; solver " << s["method"].get<std::string>();
    out << "; validation: ";
    if (s["validation"] == "cross-validation")
        out << s["planDescription"].get<std::string>();
    else if (s["validation"] == "test set")
        out << "test set " << s["testFile"].get<std::string>() << " ("
            << s["testObjects"].get<int>() << " objects)";
    else
        out << "none";
    if (s.contains("missing")) {
        const json& miss = s["missing"];
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.1f", 100.0 * miss["fraction"].get<double>());
        out << "\nmissing values: " << miss["cells"].get<long long>() << " cells (" << percent
            << " %)";
        if (miss["handling"] == "drop")
            out << "; " << miss["dropped"].size() << " object(s) with a gap left out";
        else
            out << ", fitted by NIPALS over the present cells; objects with gaps scored by "
                << miss["projection"].get<std::string>();
        if (miss["predictionOnly"].get<int>() > 0)
            out << "; " << miss["predictionOnly"].get<int>()
                << " object(s) without a response predicted only (table prediction_only)";
    }
    out << "\n" << InUseText(s);
    out << "\nExplained variance, % (cal = calibration, val = validation)\n";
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
        out << "\nHotelling T2 and Q residuals per object, " << s.value("title", std::string("PCA"))
            << " (95 % limits: T2 "
            << General(limits["t2"], 0) << ", Q " << General(limits["q"], 0)
            << "; * beyond a limit)\n";
        // Up to kListed objects are listed; of more, only those beyond a limit (at most
        // kListed of them) and the count: --out and --json hold every object.
        constexpr size_t kListed = 100;
        const auto list = [&](const json& objects) {
            size_t beyond = 0;
            for (const json& o : objects) beyond += o["beyondLimits"].get<bool>();
            const bool all = objects.size() <= kListed;
            if (!all) {
                out << "  " << objects.size() << " objects, " << beyond << " beyond a limit"
                    << (beyond > kListed ? " (the first " + std::to_string(kListed) + " listed)"
                                         : std::string())
                    << "; every object in --out and --json\n";
                if (beyond == 0) return;
            }
            out << "  object              T2           Q\n";
            size_t shown = 0;
            for (const json& o : objects) {
                if (!all && (!o["beyondLimits"].get<bool>() || shown++ >= kListed)) continue;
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

OutputSet::~OutputSet() {
    if (committed_) return;
    for (const Staged& s : staged_) {
        std::remove(s.temporary.c_str());
        if (!s.folder.empty()) rmdir(s.folder.c_str());
    }
    std::error_code error;
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) fs::remove(*it, error);
}

namespace {

void CheckDestination(const std::string& path) {
    std::error_code error;
    if (fs::is_directory(path, error))
        throw InputError(path + ": is a directory; name a file to write");
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error))
        throw InputError(path + ": cannot write the file (no folder " + folder.string() + ")");
}

}  // namespace

// A writer that opens the file by name gets it inside a private folder (mkdtemp, mode 0700)
// beside the destination: no one else can put anything there for it to follow.
std::string OutputSet::Reserve(const std::string& path) {
    CheckDestination(path);
    std::string folder = TemplateBeside(path);
    if (!mkdtemp(&folder[0]))
        throw InputError(path + ": cannot write the file (" + std::strerror(errno) + ")");
    const std::string temporary = (fs::path(folder) / fs::path(path).filename()).string();
    staged_.push_back({temporary, path, folder});
    return temporary;
}

// The temporary is made new under a random name (mkstemp: O_CREAT | O_EXCL, which follows no
// symbolic link) and written through its own descriptor.
void OutputSet::Add(const std::string& path, const std::string& content) {
    CheckDestination(path);
    std::string temporary = TemplateBeside(path);
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) throw InputError(path + ": cannot write the file (" + std::strerror(errno) + ")");
    staged_.push_back({temporary, path, ""});
    bool ok = fchmod(fd, NewFileMode()) == 0;
    for (size_t written = 0; ok && written < content.size();) {
        const ssize_t w = write(fd, content.data() + written, content.size() - written);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) written += static_cast<size_t>(w);
    }
    const int error = errno;
    ok = close(fd) == 0 && ok;
    if (!ok)
        throw InputError(path + ": cannot write the file (" +
                         std::strerror(error ? error : EIO) + ")");
}

void OutputSet::TableFolder(const std::string& directory, bool fresh) {
    std::error_code error;
    if (fs::exists(directory, error) && !fs::is_directory(directory, error))
        throw InputError(directory + ": is a file, not a folder for the tables");
    // Remember each folder this run makes, so a failed run leaves none behind.
    std::vector<fs::path> missing;
    for (fs::path p = fs::absolute(directory, error); !p.empty() && !fs::exists(p, error);
         p = p.parent_path())
        missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, error))
            throw InputError(directory + ": cannot make the folder (" + error.message() + ")");
        madeFolders_.push_back(it->string());
    }
    if (fresh) tableFolders_.push_back(directory);
}

void OutputSet::Commit() {
    for (const Staged& s : staged_)
        if (std::rename(s.temporary.c_str(), s.destination.c_str()) != 0)
            throw InputError(s.destination + ": cannot write the file (" + std::strerror(errno) +
                             ")");
    committed_ = true;
    for (const Staged& s : staged_)
        if (!s.folder.empty()) rmdir(s.folder.c_str());
    // A fresh set of tables: what an earlier run wrote and this one did not goes.
    std::error_code error;
    for (const std::string& folder : tableFolders_)
        for (const char* name : kTableNames) {
            const fs::path old = fs::path(folder) / (std::string(name) + ".csv");
            bool written = false;
            for (const Staged& s : staged_) written = written || fs::path(s.destination) == old;
            if (!written && fs::is_regular_file(old, error)) fs::remove(old, error);
        }
}

std::string CsvNumber(double v, char decimal) { return Cell(v, decimal); }
std::string CsvText(const std::string& s, char delimiter) { return CsvField(s, delimiter); }

std::string TableCsv(const NamedTable& t, const CsvFormat& format) {
    const char d = format.delimiter;
    std::ostringstream out;
    out << CsvField(t.corner, d);
    for (const std::string& c : t.cols) out << d << CsvField(c, d);
    out << "\n";
    for (int i = 0; i < t.values.rows; ++i) {
        out << CsvField(t.rows[i], d);
        for (int j = 0; j < t.values.cols; ++j) out << d << Cell(t.values.at(i, j), format.decimal);
        out << "\n";
    }
    return out.str();
}

CsvFormat OutputFormat(char delimiter, char decimal) {
    CsvFormat f{delimiter, decimal};
    if (f.decimal == ',' && f.delimiter == ',') f.delimiter = ';';
    return f;
}

void WriteCsvDirectory(OutputSet& files, const std::string& directory,
                       const std::vector<NamedTable>& tables, const CsvFormat& format) {
    files.TableFolder(directory, true);
    for (const NamedTable& t : tables)
        files.Add((fs::path(directory) / (t.name + ".csv")).string(), TableCsv(t, format));
}

namespace {

const NamedTable* Find(const Analysis& a, const std::string& name) {
    for (const NamedTable& t : a.tables)
        if (t.name == name) return &t;
    return nullptr;
}

// Axis bounds that enclose [lo, hi] on a round step, so the axis numbers read short.
std::pair<double, double> RoundBounds(double lo, double hi, bool fromZero) {
    if (fromZero) lo = std::min(0.0, lo);
    if (!(hi > lo)) {
        const double pad = std::abs(hi) > 0 ? std::abs(hi) * 0.1 : 1.0;
        lo -= pad;
        hi += pad;
    }
    const double step = std::pow(10.0, std::floor(std::log10((hi - lo) / 4.0)));
    double a = std::floor(lo / step) * step, b = std::ceil(hi / step) * step;
    if (fromZero && lo >= 0.0) a = 0.0;
    return {a, b};
}

std::pair<double, double> FiniteRange(const Matrix& m, const std::vector<int>& columns) {
    double lo = INFINITY, hi = -INFINITY;
    for (int c : columns)
        for (int i = 0; i < m.rows; ++i)
            if (std::isfinite(m.at(i, c))) {
                lo = std::min(lo, m.at(i, c));
                hi = std::max(hi, m.at(i, c));
            }
    if (lo > hi) return {0.0, 1.0};
    return {lo, hi};
}

// The charts sheet: charts down column A; the few cells the charts read that are not in a table
// (object numbers, the 1:1 line, the limit lines) go to the last sheet, chart_data.
class ChartSheet {
public:
    ChartSheet(lxw_workbook* book, lxw_worksheet* sheet, lxw_worksheet* data)
        : book_(book), sheet_(sheet), data_(data) {}

    // What every chart title starts with: the model and the count in use.
    void TitlePrefix(const std::string& prefix) { prefix_ = prefix; }

    // A helper column: a header and values from row 2 down; returns its column.
    int Column(const std::string& header, const std::vector<double>& values) {
        const int c = next_++;
        worksheet_write_string(data_, 0, static_cast<lxw_col_t>(c), header.c_str(), nullptr);
        for (size_t i = 0; i < values.size(); ++i)
            if (std::isfinite(values[i]))
                worksheet_write_number(data_, static_cast<lxw_row_t>(i + 1),
                                       static_cast<lxw_col_t>(c), values[i], nullptr);
        return c;
    }
    lxw_chart* New(uint8_t type, const std::string& title) {
        lxw_chart* chart = workbook_add_chart(book_, type);
        chart_title_set_name(chart, Keep(prefix_.empty() ? title : prefix_ + ": " + title));
        chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
        return chart;
    }
    // Two charts side by side, each pair on a page of its own when printed.
    void Place(lxw_chart* chart) {
        lxw_chart_options options{};
        options.x_scale = 1.25;
        options.y_scale = 1.25;
        const int row = placed_ / 2 * 20, column = placed_ % 2 * 10;
        worksheet_insert_chart_opt(sheet_, static_cast<lxw_row_t>(row),
                                   static_cast<lxw_col_t>(column), chart, &options);
        if (++placed_ % 2 == 0) breaks_.push_back(static_cast<lxw_row_t>(row + 20));
    }
    void Finish() {
        breaks_.push_back(0);
        worksheet_set_h_pagebreaks(sheet_, breaks_.data());
    }
    // Strings the workbook reads only when it is closed live here until then.
    const char* Keep(const std::string& text) { return texts_.emplace_back(text).c_str(); }
    lxw_chart_data_label* Label(const std::string& formula) {
        lxw_chart_data_label& label = labels_.emplace_back();
        label = lxw_chart_data_label{};
        label.value = const_cast<char*>(Keep(formula));
        return &label;
    }
    std::vector<lxw_chart_data_label*>& LabelList() { return lists_.emplace_back(); }
    lxw_chart_line* Line(lxw_color_t color, float width, uint8_t dash) {
        lxw_chart_line& line = lines_.emplace_back();
        line = lxw_chart_line{};
        line.color = color;
        line.width = width;
        line.dash_type = dash;
        return &line;
    }
    const char* Name() const { return "chart_data"; }

private:
    std::string prefix_;
    lxw_workbook* book_;
    lxw_worksheet* sheet_;
    lxw_worksheet* data_;
    int placed_ = 0, next_ = 0;
    std::vector<lxw_row_t> breaks_;
    std::deque<std::string> texts_;
    std::deque<lxw_chart_data_label> labels_;
    std::deque<std::vector<lxw_chart_data_label*>> lists_;
    std::deque<lxw_chart_line> lines_;
};

// Axis numbers and names at the bottom and left edges of the plot area, whatever the data's sign.
void EdgeAxes(lxw_chart* chart) {
    for (lxw_chart_axis* axis : {chart->x_axis, chart->y_axis}) {
        chart_axis_set_crossing_min(axis);
        chart_axis_set_label_position(axis, LXW_CHART_AXIS_LABEL_POSITION_LOW);
    }
    chart_axis_major_gridlines_set_visible(chart->y_axis, LXW_TRUE);
}

// Labels each point of a series with its object's name. The names are written into the labels
// (not as references to the name cells, which Calc shows as the point's value instead).
void NameLabels(ChartSheet& sheet, lxw_chart_series* series,
                const std::vector<std::string>& names) {
    std::vector<lxw_chart_data_label*>& list = sheet.LabelList();
    for (const std::string& name : names) list.push_back(sheet.Label(name.empty() ? " " : name));
    list.push_back(nullptr);
    chart_series_set_labels(series);
    chart_series_set_labels_custom(series, list.data());
    chart_series_set_labels_position(series, LXW_CHART_LABEL_POSITION_RIGHT);
    lxw_chart_font font{};
    font.size = 7;
    chart_series_set_labels_font(series, &font);
}

// A straight line through two points, from two helper columns.
void Segment(ChartSheet& sheet, lxw_chart* chart, const std::string& name, double x0, double y0,
             double x1, double y1, lxw_color_t color) {
    const int cx = sheet.Column(name + " x", {x0, x1});
    const int cy = sheet.Column(name + " y", {y0, y1});
    lxw_chart_series* s = chart_add_series(chart, nullptr, nullptr);
    chart_series_set_categories(s, sheet.Name(), 1, static_cast<lxw_col_t>(cx), 2,
                                static_cast<lxw_col_t>(cx));
    chart_series_set_values(s, sheet.Name(), 1, static_cast<lxw_col_t>(cy), 2,
                            static_cast<lxw_col_t>(cy));
    chart_series_set_name(s, sheet.Keep(name));
    chart_series_set_marker_type(s, LXW_CHART_MARKER_NONE);
    chart_series_set_line(s, sheet.Line(color, 1.25f, LXW_CHART_LINE_DASH_DASH));
}

// Points of column yCol against column xCol of a table's sheet (or, xCol < 0, against the object
// number), labelled with the table's row names when asked.
lxw_chart_series* Points(ChartSheet& sheet, lxw_chart* chart, const NamedTable& t, int xCol,
                         int yCol, bool labels) {
    lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
    const int last = t.values.rows;
    if (xCol >= 0) {
        chart_series_set_categories(series, t.name.c_str(), 1, static_cast<lxw_col_t>(xCol + 1),
                                    static_cast<lxw_row_t>(last), static_cast<lxw_col_t>(xCol + 1));
    } else {
        std::vector<double> number(static_cast<size_t>(last));
        for (int i = 0; i < last; ++i) number[static_cast<size_t>(i)] = i + 1.0;
        const int c = sheet.Column("object number", number);
        chart_series_set_categories(series, sheet.Name(), 1, static_cast<lxw_col_t>(c),
                                    static_cast<lxw_row_t>(last), static_cast<lxw_col_t>(c));
    }
    chart_series_set_values(series, t.name.c_str(), 1, static_cast<lxw_col_t>(yCol + 1),
                            static_cast<lxw_row_t>(last), static_cast<lxw_col_t>(yCol + 1));
    chart_series_set_name(series, sheet.Keep(t.cols[static_cast<size_t>(yCol)]));
    chart_series_set_marker_type(series, LXW_CHART_MARKER_CIRCLE);
    chart_series_set_marker_size(series, 5);
    if (labels) NameLabels(sheet, series, t.rows);
    return series;
}

void ScorePlot(ChartSheet& sheet, const NamedTable& scores) {
    const bool two = scores.values.cols >= 2;
    lxw_chart* chart =
        sheet.New(LXW_CHART_SCATTER, two ? "Score plot" : "Score plot (one component)");
    Points(sheet, chart, scores, two ? 0 : -1, two ? 1 : 0, true);
    chart_axis_set_name(chart->x_axis, two ? sheet.Keep(scores.cols[0]) : "object number");
    chart_axis_set_name(chart->y_axis, sheet.Keep(scores.cols[two ? 1 : 0]));
    if (!two) chart_axis_set_min(chart->x_axis, 0.0);
    EdgeAxes(chart);
    sheet.Place(chart);
}

// Lines (or columns) of some columns of a table against its row names.
void Lines(ChartSheet& sheet, uint8_t type, const NamedTable& t, const std::vector<int>& columns,
           const std::string& title, const char* xName, bool legend) {
    lxw_chart* chart = sheet.New(type, title);
    const int last = t.values.rows;
    for (int c : columns) {
        lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
        chart_series_set_categories(series, t.name.c_str(), 1, 0, static_cast<lxw_row_t>(last), 0);
        chart_series_set_values(series, t.name.c_str(), 1, static_cast<lxw_col_t>(c + 1),
                                static_cast<lxw_row_t>(last), static_cast<lxw_col_t>(c + 1));
        chart_series_set_name_range(series, t.name.c_str(), 0, static_cast<lxw_col_t>(c + 1));
    }
    if (legend) chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    // Many categories (spectra): a tick and a name every so many, not a solid band of ticks.
    const int step = std::max(1, last / 8);
    chart_axis_set_interval_unit(chart->x_axis, static_cast<uint16_t>(std::min(step, 65535)));
    chart_axis_set_interval_tick(chart->x_axis, static_cast<uint16_t>(std::min(step, 65535)));
    if (step > 1) chart_axis_set_major_tick_mark(chart->x_axis, LXW_CHART_AXIS_TICK_MARK_NONE);
    chart_axis_set_name(chart->x_axis, xName);
    EdgeAxes(chart);
    sheet.Place(chart);
}

void MeasuredPredicted(ChartSheet& sheet, const NamedTable& t, int measured,
                       const std::string& title) {
    lxw_chart* chart = sheet.New(LXW_CHART_SCATTER, title);
    Points(sheet, chart, t, measured, measured + 1, false);
    auto [lo, hi] = FiniteRange(t.values, {measured, measured + 1});
    std::tie(lo, hi) = RoundBounds(lo, hi, false);
    Segment(sheet, chart, t.cols[static_cast<size_t>(measured)] + " 1:1", lo, lo, hi, hi,
            LXW_COLOR_GRAY);
    for (lxw_chart_axis* axis : {chart->x_axis, chart->y_axis}) {
        chart_axis_set_min(axis, lo);
        chart_axis_set_max(axis, hi);
    }
    chart_axis_set_name(chart->x_axis, sheet.Keep(t.cols[static_cast<size_t>(measured)]));
    chart_axis_set_name(chart->y_axis, sheet.Keep(t.cols[static_cast<size_t>(measured + 1)]));
    EdgeAxes(chart);
    sheet.Place(chart);
}

void T2AgainstQ(ChartSheet& sheet, const NamedTable& stats, const nlohmann::json& limits) {
    lxw_chart* chart = sheet.New(LXW_CHART_SCATTER, "Hotelling T2 against Q residuals");
    Points(sheet, chart, stats, 0, 1, true);
    const double t2 = limits.value("t2", json()).is_number() ? limits["t2"].get<double>() : NAN;
    const double q = limits.value("q", json()).is_number() ? limits["q"].get<double>() : NAN;
    auto [x0, x1] = FiniteRange(stats.values, {0});
    auto [y0, y1] = FiniteRange(stats.values, {1});
    if (std::isfinite(t2)) x1 = std::max(x1, t2);
    if (std::isfinite(q)) y1 = std::max(y1, q);
    std::tie(x0, x1) = RoundBounds(x0, x1 * 1.05, true);
    std::tie(y0, y1) = RoundBounds(y0, y1 * 1.05, true);
    if (std::isfinite(t2)) Segment(sheet, chart, "T2 limit", t2, y0, t2, y1, LXW_COLOR_RED);
    if (std::isfinite(q)) Segment(sheet, chart, "Q limit", x0, q, x1, q, LXW_COLOR_RED);
    chart_axis_set_min(chart->x_axis, x0);
    chart_axis_set_max(chart->x_axis, x1);
    chart_axis_set_min(chart->y_axis, y0);
    chart_axis_set_max(chart->y_axis, y1);
    chart_axis_set_name(chart->x_axis, "Hotelling T2");
    chart_axis_set_name(chart->y_axis, "Q residual");
    EdgeAxes(chart);
    sheet.Place(chart);
}

}  // namespace

void WriteWorkbook(OutputSet& files, const std::string& path, const Analysis& analysis) {
    const std::string temporary = files.Reserve(path);
    lxw_workbook* book = workbook_new(temporary.c_str());
    if (!book) throw InputError(path + ": cannot write the workbook");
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
    // The charts print on landscape pages, one page wide.
    worksheet_set_landscape(charts);
    worksheet_fit_to_pages(charts, 1, 0);
    ChartSheet sheet(book, charts, workbook_add_worksheet(book, "chart_data"));
    sheet.TitlePrefix(analysis.summary.value("title", std::string()));
    const bool pca = analysis.summary["command"] == "pca";
    const bool validated = analysis.summary["validation"] != "none";
    const NamedTable* scores = Find(analysis, "scores");
    const NamedTable* loadings = Find(analysis, "loadings");
    const NamedTable* variance = Find(analysis, "explained_variance");
    if (scores && scores->values.cols >= 1 && scores->values.rows > 0) ScorePlot(sheet, *scores);
    if (loadings && loadings->values.cols >= 1) {
        std::vector<int> columns;
        for (int c = 0; c < std::min(3, loadings->values.cols); ++c) columns.push_back(c);
        Lines(sheet, LXW_CHART_LINE, *loadings, columns, "Loadings", "variable", true);
    }
    if (variance && variance->values.rows > 0) {
        std::vector<int> columns = pca ? std::vector<int>{2} : std::vector<int>{1, 5};
        if (validated) {
            if (pca)
                columns.push_back(4);
            else {
                columns.push_back(3);
                columns.push_back(7);
            }
        }
        Lines(sheet, LXW_CHART_COLUMN, *variance, columns, "Explained variance, cumulative %",
              "component", true);
    }
    if (pca) {
        if (const NamedTable* stats = Find(analysis, "object_statistics"))
            T2AgainstQ(sheet, *stats, analysis.summary.value("limits", json::object()));
    } else {
        if (const NamedTable* errors = Find(analysis, "errors")) {
            std::vector<int> columns;
            for (int c = 0; c < errors->values.cols; c += 7)
                columns.push_back(validated ? c + 2 : c);
            Lines(sheet, LXW_CHART_LINE, *errors, columns,
                  validated ? "Validation error per component" : "RMSEC per component", "component",
                  true);
        }
        for (const char* name : {"fitted", "validated"})
            if (const NamedTable* t = Find(analysis, name))
                for (int c = 0; c + 1 < t->values.cols; c += 2)
                    MeasuredPredicted(sheet, *t, c,
                                      std::string("Predicted against measured (") + name + ")");
    }
    sheet.Finish();
    if (workbook_close(book) != LXW_NO_ERROR)
        throw InputError(path + ": cannot write the workbook");
}

std::string Dump(const json& j) {
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

json TableJson(const NamedTable& t) {
    json values = json::array();
    for (int i = 0; i < t.values.rows; ++i) {
        json row = json::array();
        for (int j = 0; j < t.values.cols; ++j)
            row.push_back(std::isfinite(t.values.at(i, j)) ? json(t.values.at(i, j)) : json());
        values.push_back(row);
    }
    return {{"rowHeader", t.corner}, {"rows", t.rows}, {"columns", t.cols}, {"values", values}};
}

json JsonDocument(const Analysis& analysis, const std::vector<std::string>& objects,
                  const std::vector<std::string>& xNames) {
    json j = analysis.summary;
    j["schema"] = kJsonSchema;
    j["objectNames"] = objects;
    j["xVariableNames"] = xNames;
    const std::string mode = j.value("validation", "none");
    const char* old = mode == "test set" ? "rmsep" : "rmsecv";
    if (mode != "none") j["validationErrorName"] = mode == "test set" ? "RMSEP" : "RMSECV";
    if (j.contains("perComponent"))
        for (json& row : j["perComponent"])
            if (row.contains("responses"))
                for (json& r : row["responses"])
                    if (r.contains(old)) {
                        r["validationError"] = r[old];
                        r.erase(old);
                    }
    // Which limit each object exceeds, beside the figures.
    const json limits = j.value("limits", json::object());
    for (const char* key : {"objectStatistics", "testObjectStatistics"})
        if (j.contains(key))
            for (json& o : j[key]) {
                json beyond = json::array();
                for (const char* figure : {"t2", "q"})
                    if (o.value(figure, json()).is_number() &&
                        limits.value(figure, json()).is_number() &&
                        o[figure].get<double>() > limits[figure].get<double>())
                        beyond.push_back(figure == std::string("t2") ? "T2" : "Q");
                o["beyond"] = beyond;
            }
    json tables = json::object();
    for (const NamedTable& t : analysis.tables) tables[t.name] = TableJson(t);
    j["tables"] = tables;
    return j;
}

}  // namespace lxcli
