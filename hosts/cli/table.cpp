#include "table.h"

#include <csv.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "errors.h"

namespace lxcli {
namespace {

struct Records {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> current;
};

void OnField(void* text, size_t length, void* data) {
    auto* records = static_cast<Records*>(data);
    records->current.emplace_back(text ? static_cast<const char*>(text) : "", text ? length : 0);
}

void OnRowEnd(int, void* data) {
    auto* records = static_cast<Records*>(data);
    records->rows.push_back(std::move(records->current));
    records->current.clear();
}

// The most frequent of comma, semicolon and tab on the first line, outside quotes.
char DetectDelimiter(const std::string& text) {
    int comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n' || c == '\r') break;
        comma += c == ',';
        semicolon += c == ';';
        tab += c == '\t';
    }
    if (tab > comma && tab >= semicolon) return '\t';
    if (semicolon > comma) return ';';
    return ',';
}

// A finite number filling the whole field (surrounding blanks allowed). The field's own length
// decides where it ends, so a NUL byte inside it is not taken for its end.
bool ParseNumber(const std::string& field, double* value) {
    const char* begin = field.c_str();
    const char* const fieldEnd = begin + field.size();
    while (begin < fieldEnd && (*begin == ' ' || *begin == '\t')) ++begin;
    if (begin == fieldEnd) return false;
    char* end = nullptr;
    double parsed = std::strtod(begin, &end);
    while (end < fieldEnd && (*end == ' ' || *end == '\t')) ++end;
    if (end != fieldEnd || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

Table ReadTable(const std::string& file, char delimiter) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file + ": cannot open the file");
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    Table table;
    table.file = file;
    table.delimiter = delimiter ? delimiter : DetectDelimiter(text);

    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0)
        throw InputError(file + ": cannot start the CSV reader");
    csv_set_delim(&parser, static_cast<unsigned char>(table.delimiter));
    Records records;
    bool parsed =
        csv_parse(&parser, text.data(), text.size(), OnField, OnRowEnd, &records) == text.size();
    parsed = parsed && csv_fini(&parser, OnField, OnRowEnd, &records) == 0;
    const int error = csv_error(&parser);
    csv_free(&parser);
    if (!parsed)
        throw InputError(file + ": malformed quoting near row " +
                         std::to_string(records.rows.size() + 1) + " (" + csv_strerror(error) +
                         ")");

    if (records.rows.empty()) throw InputError(file + ": empty table (no header row)");
    const std::vector<std::string>& header = records.rows[0];
    const size_t width = header.size();
    const int dataRows = static_cast<int>(records.rows.size()) - 1;
    if (dataRows == 0) throw InputError(file + ": empty table (a header row but no data rows)");
    for (int r = 1; r <= dataRows; ++r)
        if (records.rows[r].size() != width)
            throw InputError(file + ": row " + std::to_string(r + 1) + " has " +
                             std::to_string(records.rows[r].size()) + " fields, the header has " +
                             std::to_string(width) + " (ragged row)");

    // Object names in the first column when its header is empty or any of its cells is not a
    // number (a table whose first column is numeric keeps it as a variable).
    double scratch = 0.0;
    table.namedObjects = width > 0 && header[0].empty();
    for (int r = 1; r <= dataRows && !table.namedObjects; ++r)
        table.namedObjects = !ParseNumber(records.rows[r][0], &scratch);
    const size_t first = table.namedObjects ? 1 : 0;
    if (width <= first) throw InputError(file + ": no numeric columns");

    table.variableNames.assign(header.begin() + static_cast<long>(first), header.end());
    table.values = Matrix(dataRows, static_cast<int>(width - first));
    for (int r = 1; r <= dataRows; ++r) {
        const std::vector<std::string>& row = records.rows[r];
        table.objectNames.push_back(table.namedObjects ? row[0] : std::to_string(r));
        for (size_t c = first; c < width; ++c) {
            double value = 0.0;
            if (!ParseNumber(row[c], &value))
                throw InputError(file + ": row " + std::to_string(r + 1) + ", column " +
                                 std::to_string(c + 1) + " (" + header[c] + "): " + Quote(row[c]) +
                                 " is not a number");
            table.values.at(r - 1, static_cast<int>(c - first)) = value;
        }
    }
    return table;
}

std::vector<int> SelectColumns(const Table& table, const std::string& list, const char* what) {
    auto find = [&](const std::string& name) {
        for (size_t j = 0; j < table.variableNames.size(); ++j)
            if (table.variableNames[j] == name) return static_cast<int>(j);
        throw InputError(table.file + ": no " + what + " column named " + Quote(name) +
                         " in the header");
    };
    std::vector<int> columns;
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.empty()) continue;
        const size_t colon = item.find(':');
        if (colon == std::string::npos) {
            columns.push_back(find(item));
            continue;
        }
        const int from = find(item.substr(0, colon)), to = find(item.substr(colon + 1));
        if (to < from)
            throw InputError(table.file + ": the " + what + " range " + Quote(item) +
                             " runs backwards");
        for (int j = from; j <= to; ++j) columns.push_back(j);
    }
    if (columns.empty())
        throw InputError(table.file + ": no " + std::string(what) + " columns chosen");
    for (size_t a = 0; a < columns.size(); ++a)
        for (size_t b = a + 1; b < columns.size(); ++b)
            if (columns[a] == columns[b])
                throw InputError(table.file + ": the " + what + " column " +
                                 Quote(table.variableNames[columns[a]]) + " is chosen twice");
    return columns;
}

Matrix TakeColumns(const Matrix& values, const std::vector<int>& columns) {
    Matrix out(values.rows, static_cast<int>(columns.size()));
    for (int i = 0; i < values.rows; ++i)
        for (int j = 0; j < out.cols; ++j) out.at(i, j) = values.at(i, columns[j]);
    return out;
}

}  // namespace lxcli
