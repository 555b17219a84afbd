#include "plsda.h"

#include "output.h"
#include "permutations.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "errors.h"
#include "interrupt.h"
#include "library_calls.h"
#include "output.h"

namespace lxcli {
namespace {

using nlohmann::json;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double ClassFigure(const LxaModel* m, const std::string& name, int a, int c = 0) {
    double v = kNaN;
    lxa_model_class_figure(m, name.c_str(), a, c, &v, nullptr);
    return v;
}

json ConfusionJson(const LxaModel* m, int a, bool validation,
                   const std::vector<std::string>& names) {
    int32_t rows = 0, cols = 0;
    if (lxa_model_confusion(m, a, validation ? 1 : 0, nullptr, &rows, &cols, nullptr) != LXA_OK)
        return nullptr;
    std::vector<int32_t> counts(static_cast<size_t>(rows) * cols);
    lxa_model_confusion(m, a, validation ? 1 : 0, counts.data(), &rows, &cols, nullptr);
    json matrix = json::array();
    for (int32_t r = 0; r < rows; ++r)
        matrix.push_back(std::vector<int>(counts.begin() + static_cast<long>(r) * cols,
                                          counts.begin() + static_cast<long>(r + 1) * cols));
    return {{"components", a},
            {"of", validation ? "validation" : "calibration"},
            {"actual", std::vector<std::string>(names.begin(), names.begin() + rows)},
            {"assigned", std::vector<std::string>(names.begin(), names.begin() + cols)},
            {"counts", matrix}};
}

NamedTable ConfusionTable(const json& c) {
    NamedTable t;
    t.name = "confusion";
    t.corner = "actual \\ assigned";
    t.rows = c["actual"].get<std::vector<std::string>>();
    t.cols = c["assigned"].get<std::vector<std::string>>();
    t.values = Matrix(static_cast<int>(t.rows.size()), static_cast<int>(t.cols.size()));
    for (size_t r = 0; r < t.rows.size(); ++r)
        for (size_t j = 0; j < t.cols.size(); ++j)
            t.values.at(static_cast<int>(r), static_cast<int>(j)) = c["counts"][r][j].get<int>();
    return t;
}

std::string Fixed(const json& v, int width, int decimals) {
    char text[64];
    if (!v.is_number())
        std::snprintf(text, sizeof text, "%*s", width, "-");
    else
        std::snprintf(text, sizeof text, "%*.*f", width, decimals, v.get<double>());
    return text;
}

std::string Padded(const std::string& s, int width) {
    // Width in characters of UTF-8 text: count the bytes that start a character.
    int length = 0;
    for (unsigned char c : s) length += (c & 0xC0) != 0x80;
    return s + std::string(static_cast<size_t>(std::max(0, width - length)), ' ');
}

}  // namespace

Analysis AnalysePlsda(const ClassProblem& cp, const Progress& progress) {
    const Problem& pr = cp.base;
    const bool test = pr.validation == Validation::Test, cv = pr.validation == Validation::Cross;
    const int n = pr.x.rows;
    progress("PLS-DA model");

    Problem base = pr;
    base.switches.centerY = base.switches.scaleY = true;  // the 0/1 responses
    base.yScaling.clear();
    const LibraryRequest request =
        BuildRequest(base, pr.libraryKind ? pr.libraryKind : LXA_KIND_PLSDA, nullptr);
    {
        ErrorHandle err;
        const auto labels = Pointers(cp.classes);
        Check(lxa_data_set_classes_text(request.data.get(), labels.data(), n, err.e), err,
              pr.file + ": class column \"" + cp.classColumn + "\"");
        if (test) {
            const auto testLabels = Pointers(cp.testClasses);
            Check(lxa_data_set_test_classes_text(request.data.get(), testLabels.data(), pr.testX.rows,
                                                 err.e),
                  err, pr.testFile + ": class column \"" + cp.classColumn + "\"");
        }
    }
    Analysis out;
    out.model = FitRequest(request, pr.file, progress, "PLS-DA model");
    LxaModel* m = out.model.get();
    int32_t fitted = 0;
    lxa_model_shape(m, nullptr, &fitted, nullptr, nullptr, nullptr);
    const int A = fitted;
    const int inUse = UseComponents(m, pr.use);

    int32_t known = 0, unknown = 0;
    lxa_model_class_count(m, &known, &unknown, nullptr);
    std::vector<std::string> names;
    for (int32_t c = 0; c < known + unknown; ++c) {
        const char* name = nullptr;
        lxa_model_class_name(m, c, &name, nullptr);
        names.push_back(name ? name : "");
    }
    const NamedTable sizes = LibraryTable(m, "class_sizes");  // training objects per class

    json h;
    h["command"] = "plsda";
    h["file"] = pr.file;
    h["objects"] = n;
    h["xVariables"] = pr.x.cols;
    h["classColumn"] = cp.classColumn;
    json classes = json::array();
    for (int32_t c = 0; c < known; ++c)
        classes.push_back({{"name", names[c]}, {"objects", static_cast<int>(sizes.values.at(c, 0))}});
    h["classes"] = classes;
    h["responses"] =
        known == 2 ? "one 0/1 column, the first class's (PLS1)" : "one 0/1 column per class (PLS2)";
    h["components"] = A;
    h["componentsInUse"] = inUse;
    {
        int32_t recommended = 0;
        h["componentsInUseBy"] = pr.use > 0 ? "--use"
                                 : lxa_model_recommended(m, &recommended, nullptr, nullptr, nullptr) == LXA_OK
                                     ? "recommended"
                                     : "all";
    }
    h["title"] = ModelTitle((pr.libraryKind == LXA_KIND_OPLSDA ? "OPLS-DA " : "PLS-DA ") + cp.classColumn,
                            inUse, A, false);
    h["centerX"] = pr.switches.centerX;
    h["scaleX"] = pr.switches.scaleX;
    if (pr.xScaling != "" && pr.xScaling != "auto" && pr.xScaling != "none") h["xScaling"] = pr.xScaling;
    if (!pr.preprocess.empty()) h["preprocess"] = pr.preprocess;
    h["validation"] = cv ? "cross-validation" : test ? "test set" : "none";
    if (cv) {
        h["plan"] = pr.plan;
        h["planDescription"] = PlanDescription(pr.plan);
    }
    if (test) {
        h["testFile"] = pr.testFile;
        h["testObjects"] = pr.testX.rows;
        h["unknownTestClasses"] = std::vector<std::string>(names.begin() + known, names.end());
    }
    const int at = inUse;
    if (cv || test) {
        int32_t count = 0;
        const char* figure = nullptr;
        double value = kNaN;
        if (lxa_model_recommended(m, &count, &figure, &value, nullptr) == LXA_OK) {
            h["recommendedComponents"] = count;
            h["recommendedBy"] = {
                {"figure", figure},
                {"value", Number(value)},
                {"rule",
                 "fewest latent variables whose validation balanced error rate is "
                 "within one standard error of the smallest"}};
        } else {
            h["recommendedComponents"] = nullptr;
        }
    }
    double t2Limit = kNaN, qLimit = kNaN;
    lxa_model_limits(m, &t2Limit, &qLimit, nullptr);
    h["limits"] = {{"confidence", 0.95}, {"t2", Number(t2Limit)}, {"q", Number(qLimit)}};

    json rows = json::array();
    const bool validated = cv || test;
    for (int a = 1; a <= A; ++a) {
        json r = {{"component", a},
                  {"x",
                   {{"explained", Number(Figure(m, "x_explained", a))},
                    {"cumulative", Number(Figure(m, "x_cumulative", a))}}},
                  {"accuracy", Number(ClassFigure(m, "accuracy", a))},
                  {"ber", Number(ClassFigure(m, "ber", a))}};
        if (validated) {
            r["xValidation"] = {{"explained", Number(Figure(m, "x_val_explained", a))},
                                {"cumulative", Number(Figure(m, "x_val_cumulative", a))}};
            r["validation"] = {{"accuracy", Number(ClassFigure(m, "val_accuracy", a))},
                               {"ber", Number(ClassFigure(m, "val_ber", a))},
                               {"berStandardError", Number(ClassFigure(m, "val_ber_error", a))}};
        }
        json perClass = json::array();
        for (int32_t c = 0; c < known; ++c) {
            json e = {{"name", names[c]},
                      {"sensitivity", Number(ClassFigure(m, "sensitivity", a, c))},
                      {"specificity", Number(ClassFigure(m, "specificity", a, c))},
                      {"precision", Number(ClassFigure(m, "precision", a, c))}};
            if (validated)
                e["validation"] = {{"sensitivity", Number(ClassFigure(m, "val_sensitivity", a, c))},
                                   {"specificity", Number(ClassFigure(m, "val_specificity", a, c))},
                                   {"precision", Number(ClassFigure(m, "val_precision", a, c))}};
            perClass.push_back(e);
        }
        r["classes"] = perClass;
        rows.push_back(r);
    }
    h["perComponent"] = rows;
    h["confusion"] = ConfusionJson(m, at, validated, names);
    if (validated) h["calibrationConfusion"] = ConfusionJson(m, at, false, names);
    json notes = json::array();
    int32_t noteCount = 0;
    lxa_model_class_note_count(m, &noteCount);
    for (int32_t i = 0; i < noteCount; ++i) {
        const char* note = nullptr;
        if (lxa_model_class_note(m, i, &note, nullptr) == LXA_OK) notes.push_back(note);
    }
    h["notes"] = notes;
    out.summary = h;

    // Tables: the classification first, then those of the regression on the 0/1 columns.
    NamedTable membership;
    membership.name = "class_membership";
    membership.corner = "object";
    membership.rows = pr.objects;
    membership.cols = {cp.classColumn + " (class number)"};
    membership.values = LibraryTable(m, "class_ids").values;
    out.tables.push_back(membership);
    out.tables.push_back(ConfusionTable(h["confusion"]));
    for (const char* name :
         {"class_values", "class_assigned", "classification", "validation_class_values",
          "validation_class_assigned", "validation_classification", "scores", "loadings", "weights",
          "y_loadings", "validation_scores", "folds", "object_statistics", "test_object_statistics",
          "fitted", "validated", "coefficients", "vip", "explained_variance"}) {
        NamedTable t = LibraryTable(m, name);
        if (!t.name.empty()) out.tables.push_back(std::move(t));
    }
    AddPermutationResults(request, {pr.permutations, pr.permutationSeed}, pr.file, progress, out);
    return out;
}

std::string PlsdaSummaryText(const json& s) {
    std::ostringstream out;
    const bool validated = s["validation"] != "none";
    out << "PLS-DA of " << s["file"].get<std::string>() << ": " << s["objects"].get<int>()
        << " objects, " << s["xVariables"].get<int>() << " X variables, class column "
        << s["classColumn"].get<std::string>() << " (" << s["classes"].size() << " classes:";
    for (const json& c : s["classes"])
        out << " " << c["name"].get<std::string>() << " " << c["objects"].get<int>();
    out << ")\n"
        << s["components"].get<int>() << " latent variables; X "
        << (s["centerX"].get<bool>() ? "centred" : "not centred") << ", "
        << (s["scaleX"].get<bool>() ? (s.contains("xScaling") ? s["xScaling"].get<std::string>() + " scaled" : "scaled") : "not scaled")
        << "; responses: " << s["responses"].get<std::string>();
    if (s.contains("preprocess")) out << "; preprocessing " << s["preprocess"].get<std::string>();
    out << "; validation: ";
    if (s["validation"] == "cross-validation")
        out << s["planDescription"].get<std::string>();
    else if (s["validation"] == "test set")
        out << "test set " << s["testFile"].get<std::string>() << " ("
            << s["testObjects"].get<int>() << " objects)";
    else
        out << "none";
    out << "\n" << InUseText(s);
    out << "\nClassification per latent variable (BER = balanced error rate; cal = calibration, "
           "val = "
        << (s["validation"] == "test set" ? "test set" : "validation") << ")\n";
    out << " LV   X cal cum  accuracy cal   BER cal";
    if (validated) out << "  accuracy val   BER val";
    out << "\n";
    for (const json& r : s["perComponent"]) {
        char head[16];
        std::snprintf(head, sizeof head, "%3d", r["component"].get<int>());
        out << head << Fixed(r["x"]["cumulative"], 12, 2) << Fixed(r["accuracy"], 14, 4)
            << Fixed(r["ber"], 10, 4);
        if (validated)
            out << Fixed(r["validation"]["accuracy"], 14, 4)
                << Fixed(r["validation"]["ber"], 10, 4);
        out << "\n";
    }
    const json& confusion = s["confusion"];
    const int at = confusion["components"].get<int>();
    if (s.contains("recommendedComponents") && s["recommendedComponents"].is_number_integer()) {
        const json& by = s["recommendedBy"];
        char value[32];
        std::snprintf(value, sizeof value, "%.4f",
                      by["value"].is_number() ? by["value"].get<double>() : NAN);
        out << "\nRecommended: " << s["recommendedComponents"].get<int>() << " latent variables ("
            << (by["figure"] == "ber_test" ? "test-set BER " : "validation BER ") << value
            << "; the fewest whose validation BER is within one standard error of the smallest)\n";
    }
    size_t width = 8;
    for (const json& c : confusion["actual"])
        width = std::max(width, c.get<std::string>().size() + 2);
    const std::string of = confusion["of"].get<std::string>();
    out << "\nPer class at " << at << " latent variable" << (at == 1 ? "" : "s") << " (" << of
        << ")\n"
        << Padded(" class", static_cast<int>(width)) << "  sensitivity  specificity    precision\n";
    const json& row = s["perComponent"][at - 1];
    for (const json& c : row["classes"]) {
        const json& f = validated ? c["validation"] : c;
        out << Padded(" " + c["name"].get<std::string>(), static_cast<int>(width))
            << Fixed(f["sensitivity"], 13, 4) << Fixed(f["specificity"], 13, 4)
            << Fixed(f["precision"], 13, 4) << "\n";
    }
    out << "\nConfusion matrix at " << at << " latent variable" << (at == 1 ? "" : "s") << " ("
        << of << "; rows actual, columns assigned)\n"
        << Padded("", static_cast<int>(width));
    size_t column = 6;
    for (const json& c : confusion["assigned"])
        column = std::max(column, c.get<std::string>().size() + 2);
    for (const json& c : confusion["assigned"]) {
        const std::string name = c.get<std::string>();
        out << std::string(column - name.size(), ' ') << name;
    }
    out << "\n";
    for (size_t r = 0; r < confusion["actual"].size(); ++r) {
        out << Padded(" " + confusion["actual"][r].get<std::string>(), static_cast<int>(width));
        for (const json& v : confusion["counts"][r]) {
            const std::string text = std::to_string(v.get<int>());
            out << std::string(column - text.size(), ' ') << text;
        }
        out << "\n";
    }
    if (!s["notes"].empty()) out << "\n";
    for (const json& note : s["notes"]) out << "Note: " << note.get<std::string>() << "\n";
    return out.str();
}

namespace {

void WriteSheet(lxw_workbook* book, const NamedTable& t) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, t.name.c_str());
    worksheet_write_string(sheet, 0, 0, t.corner.c_str(), nullptr);
    for (size_t j = 0; j < t.cols.size(); ++j)
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(j + 1), t.cols[j].c_str(), nullptr);
    for (int i = 0; i < t.values.rows; ++i) {
        worksheet_write_string(sheet, static_cast<lxw_row_t>(i + 1), 0, t.rows[i].c_str(), nullptr);
        for (int j = 0; j < t.values.cols; ++j)
            if (std::isfinite(t.values.at(i, j)))
                worksheet_write_number(sheet, static_cast<lxw_row_t>(i + 1),
                                       static_cast<lxw_col_t>(j + 1), t.values.at(i, j), nullptr);
    }
}

const NamedTable* Find(const Analysis& a, const std::string& name) {
    for (const NamedTable& t : a.tables)
        if (t.name == name) return &t;
    return nullptr;
}

// Marker colours of the classes, in class order (distinct in colour and in grey).
const lxw_color_t kClassColours[] = {0x1F77B4, 0xD62728, 0x2CA02C, 0xFF7F0E, 0x9467BD,
                                     0x8C564B, 0xE377C2, 0x7F7F7F, 0xBCBD22, 0x17BECF};

}  // namespace

void WritePlsdaWorkbook(const std::string& file, const Analysis& analysis) {
    lxw_workbook* book = workbook_new(file.c_str());
    if (!book) throw InputError(file + ": cannot write the workbook");
    lxw_worksheet* charts = workbook_add_worksheet(book, "charts");
    for (const NamedTable& t : analysis.tables) WriteSheet(book, t);

    const json& s = analysis.summary;
    const std::string title = s.value("title", std::string("PLS-DA"));
    const NamedTable* scores = Find(analysis, "scores");
    const NamedTable* membership = Find(analysis, "class_membership");
    int row = 0;
    if (scores && membership && scores->values.cols >= 2) {
        // The scores grouped by class, so that each class is one range and one series.
        const int n = scores->values.rows;
        const int classes = static_cast<int>(s["classes"].size());
        lxw_worksheet* byClass = workbook_add_worksheet(book, "scores_by_class");
        worksheet_write_string(byClass, 0, 0, "object", nullptr);
        worksheet_write_string(byClass, 0, 1, "class", nullptr);
        worksheet_write_string(byClass, 0, 2, scores->cols[0].c_str(), nullptr);
        worksheet_write_string(byClass, 0, 3, scores->cols[1].c_str(), nullptr);
        lxw_chart* chart = workbook_add_chart(book, LXW_CHART_SCATTER);
        int line = 1;
        std::vector<lxw_chart_fill> fills(static_cast<size_t>(classes));
        std::vector<lxw_chart_line> borders(static_cast<size_t>(classes));
        for (int c = 0; c < classes; ++c) {
            const std::string name = s["classes"][c]["name"].get<std::string>();
            const int first = line;
            for (int i = 0; i < n; ++i) {
                if (static_cast<int>(membership->values.at(i, 0)) != c + 1) continue;
                worksheet_write_string(byClass, static_cast<lxw_row_t>(line), 0,
                                       scores->rows[i].c_str(), nullptr);
                worksheet_write_string(byClass, static_cast<lxw_row_t>(line), 1, name.c_str(),
                                       nullptr);
                worksheet_write_number(byClass, static_cast<lxw_row_t>(line), 2,
                                       scores->values.at(i, 0), nullptr);
                worksheet_write_number(byClass, static_cast<lxw_row_t>(line), 3,
                                       scores->values.at(i, 1), nullptr);
                ++line;
            }
            if (line == first) continue;
            lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
            chart_series_set_categories(series, "scores_by_class", static_cast<lxw_row_t>(first), 2,
                                        static_cast<lxw_row_t>(line - 1), 2);
            chart_series_set_values(series, "scores_by_class", static_cast<lxw_row_t>(first), 3,
                                    static_cast<lxw_row_t>(line - 1), 3);
            chart_series_set_name(series, name.c_str());
            const lxw_color_t colour = kClassColours[c % 10];
            fills[c] = lxw_chart_fill{};
            fills[c].color = colour;
            borders[c] = lxw_chart_line{};
            borders[c].color = colour;
            chart_series_set_marker_type(series, LXW_CHART_MARKER_CIRCLE);
            chart_series_set_marker_size(series, 6);
            chart_series_set_marker_fill(series, &fills[c]);
            chart_series_set_marker_line(series, &borders[c]);
        }
        chart_title_set_name(
            chart, (title + ": Score plot by " + s["classColumn"].get<std::string>()).c_str());
        chart_axis_set_name(chart->x_axis, scores->cols[0].c_str());
        chart_axis_set_name(chart->y_axis, scores->cols[1].c_str());
        // The axes at the plot's edges, so that their numbers do not cross the points.
        chart_axis_set_crossing_min(chart->x_axis);
        chart_axis_set_crossing_min(chart->y_axis);
        chart_axis_set_label_position(chart->x_axis, LXW_CHART_AXIS_LABEL_POSITION_LOW);
        chart_axis_set_label_position(chart->y_axis, LXW_CHART_AXIS_LABEL_POSITION_LOW);
        chart_legend_set_position(chart, LXW_CHART_LEGEND_RIGHT);
        worksheet_insert_chart(charts, static_cast<lxw_row_t>(row), 0, chart);
        row += 18;
    }
    // Balanced error rate per component: calibration and validation.
    const NamedTable* cal = Find(analysis, "classification");
    if (cal && cal->values.rows > 0) {
        lxw_chart* chart = workbook_add_chart(book, LXW_CHART_LINE);
        const int last = cal->values.rows;
        lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
        chart_series_set_categories(series, "classification", 1, 0, static_cast<lxw_row_t>(last),
                                    0);
        chart_series_set_values(series, "classification", 1, 2, static_cast<lxw_row_t>(last), 2);
        chart_series_set_name(series, "BER calibration");
        if (Find(analysis, "validation_classification")) {
            series = chart_add_series(chart, nullptr, nullptr);
            chart_series_set_categories(series, "validation_classification", 1, 0,
                                        static_cast<lxw_row_t>(last), 0);
            chart_series_set_values(series, "validation_classification", 1, 2,
                                    static_cast<lxw_row_t>(last), 2);
            chart_series_set_name(series, "BER validation");
        }
        chart_title_set_name(chart, (title + ": Balanced error rate per latent variable").c_str());
        chart_axis_set_name(chart->x_axis, "latent variables");
        chart_axis_set_name(chart->y_axis, "BER");
        worksheet_insert_chart(charts, static_cast<lxw_row_t>(row), 0, chart);
        row += 18;
    }
    if (workbook_close(book) != LXW_NO_ERROR)
        throw InputError(file + ": cannot write the workbook");
}

bool IsPlsda(const LxaModel* model) {
    int32_t kind = 0;
    lxa_model_shape(model, &kind, nullptr, nullptr, nullptr, nullptr);
    return kind == LXA_KIND_PLSDA || kind == LXA_KIND_OPLSDA;
}

ClassPredictions PredictClasses(const LxaModel* model, const Matrix& x, long long firstRow) {
    ErrorHandle err;
    ClassPredictions p;
    lxa_model_shape(model, nullptr, &p.components, nullptr, nullptr, nullptr);
    int32_t known = 0;
    Check(lxa_model_class_count(model, &known, nullptr, err.e), err, "");
    for (int32_t c = 0; c < known; ++c) {
        const char* name = nullptr;
        lxa_model_class_name(model, c, &name, nullptr);
        p.classes.push_back(name ? name : "");
    }
    std::vector<int32_t> assigned(static_cast<size_t>(x.rows)), flags(static_cast<size_t>(x.rows));
    p.values = Matrix(x.rows, known);
    p.t2.assign(static_cast<size_t>(x.rows), kNaN);
    p.q.assign(static_cast<size_t>(x.rows), kNaN);
    CheckRows(lxa_predict_classes(model, x.v.data(), x.rows, x.cols, x.cols, 1, assigned.data(),
                                  p.values.v.data(), p.t2.data(), p.q.data(), flags.data(), err.e),
              err, "", firstRow);
    for (int32_t a : assigned) p.assigned.push_back(p.classes[a]);
    p.flags.assign(flags.begin(), flags.end());
    lxa_model_limits(model, &p.t2Limit, &p.qLimit, nullptr);
    return p;
}

namespace {

std::string Shortest(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string ShownClass(const ClassPredictions& p, size_t i) {
    return p.flags[i] ? "outside (nearest " + p.assigned[i] + ")" : p.assigned[i];
}

}  // namespace

std::string ClassPredictionsCsv(const ClassPredictions& p, const std::vector<std::string>& objects,
                                const CsvFormat& format) {
    const char d = format.delimiter;
    std::ostringstream out;
    out << "object" << d << "class";
    for (const std::string& c : p.classes) out << d << CsvText(c, d);
    out << d << "T2" << d << "Q" << d << "flag\n";
    for (size_t i = 0; i < p.assigned.size(); ++i) {
        out << CsvText(objects[i], d) << d << CsvText(ShownClass(p, i), d);
        for (int c = 0; c < p.values.cols; ++c)
            out << d << CsvNumber(p.values.at(static_cast<int>(i), c), format.decimal);
        out << d << CsvNumber(p.t2[i], format.decimal) << d << CsvNumber(p.q[i], format.decimal)
            << d << p.flags[i] << "\n";
    }
    return out.str();
}

std::string ClassPredictionsNote(const std::string& modelFile, const ClassPredictions& p, long long outside) {
    std::ostringstream out;
    out << "Classified by " << modelFile << " (plsda, " << p.components
        << " latent variables); values per class are predicted 0/1 responses, not "
           "probabilities; 95 % limits T2 "
        << Shortest(p.t2Limit) << ", Q " << Shortest(p.qLimit) << "; flag 1 beyond T2, 2 beyond Q, 3 both";
    if (outside) out << "; " << outside << " object" << (outside == 1 ? "" : "s") << " outside the model";
    out << "\n";
    return out.str();
}

nlohmann::json ClassPredictionsJson(const ClassPredictions& p,
                                    const std::vector<std::string>& objects,
                                    const std::string& modelFile, const std::string& file) {
    json j;
    j["model"] = modelFile;
    j["file"] = file;
    j["kind"] = "plsda";
    j["components"] = p.components;
    j["classes"] = p.classes;
    j["limits"] = {{"confidence", 0.95}, {"t2", Number(p.t2Limit)}, {"q", Number(p.qLimit)}};
    j["predictions"] = json::array();
    for (size_t i = 0; i < p.assigned.size(); ++i) {
        json values = json::object();
        for (int c = 0; c < p.values.cols; ++c)
            values[p.classes[c]] = Number(p.values.at(static_cast<int>(i), c));
        json beyond = json::array();
        if (p.flags[i] & LXA_FLAG_T2) beyond.push_back("t2");
        if (p.flags[i] & LXA_FLAG_Q) beyond.push_back("q");
        j["predictions"].push_back({{"name", objects[i]},
                                    {"class", p.assigned[i]},
                                    {"classValues", values},
                                    {"t2", Number(p.t2[i])},
                                    {"q", Number(p.q[i])},
                                    {"outsideModel", p.flags[i] != 0},
                                    {"beyondLimits", beyond}});
    }
    return j;
}

}  // namespace lxcli
