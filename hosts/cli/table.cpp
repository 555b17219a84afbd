#include "table.h"

#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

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

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && Blank(s[begin])) ++begin;
    while (end > begin && Blank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

bool AllBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return Blank(c); });
}

// A decimal number, the whole of [begin, end): an optional sign, digits with at most one '.'
// (at least one digit), and an optional exponent. Hexadecimal, "inf", "nan" and the like are
// not numbers in a table (a sample id "0x1A" stays text).
bool DecimalText(const char* begin, const char* end) {
    const char* c = begin;
    if (c < end && (*c == '+' || *c == '-')) ++c;
    bool digits = false;
    while (c < end && *c >= '0' && *c <= '9') ++c, digits = true;
    if (c < end && *c == '.') {
        ++c;
        while (c < end && *c >= '0' && *c <= '9') ++c, digits = true;
    }
    if (!digits) return false;
    if (c < end && (*c == 'e' || *c == 'E')) {
        ++c;
        if (c < end && (*c == '+' || *c == '-')) ++c;
        bool exponent = false;
        while (c < end && *c >= '0' && *c <= '9') ++c, exponent = true;
        if (!exponent) return false;
    }
    return c == end;
}

enum class Reading { kNumber, kText, kOutOfRange };

// A finite number filling the whole field (surrounding blanks allowed), with `decimal` as the
// decimal separator. The field's own length decides where it ends, so a NUL byte inside it is
// not taken for its end. With a decimal comma a '.' is never part of a number (it would be a
// thousands separator, which is not read). A decimal number beyond the double range, or so
// small that it would read as 0 or as a subnormal (digits lost), is out of range, not a number.
Reading ReadNumber(const std::string& field, char decimal, double* value) {
    std::string own;
    const std::string* text = &field;
    if (decimal == ',') {
        if (field.find('.') != std::string::npos) return Reading::kText;
        own = field;
        std::replace(own.begin(), own.end(), ',', '.');
        text = &own;
    }
    const char* begin = text->c_str();
    const char* end = begin + text->size();
    while (begin < end && Blank(*begin)) ++begin;
    while (end > begin && Blank(end[-1])) --end;
    if (begin == end || !DecimalText(begin, end)) return Reading::kText;
    // strtod stops at the blanks after the number, or at a NUL that DecimalText has ruled out.
    char* stop = nullptr;
    errno = 0;
    const double parsed = std::strtod(begin, &stop);
    if (stop != end) return Reading::kText;
    *value = parsed;  // for an out-of-range reading: infinite (too large) or not (too small)
    if (!std::isfinite(parsed)) return Reading::kOutOfRange;
    if (errno == ERANGE || (parsed != 0.0 && std::fabs(parsed) < std::numeric_limits<double>::min()))
        return Reading::kOutOfRange;
    if (parsed == 0.0) {
        // A written zero reads as 0; a mantissa with a non-zero digit that read as 0 underflowed.
        const char* e = begin;
        while (e < end && *e != 'e' && *e != 'E') ++e;
        if (std::find_if(begin, e, [](char c) { return c >= '1' && c <= '9'; }) != e)
            return Reading::kOutOfRange;
    }
    return Reading::kNumber;
}

bool ParseNumber(const std::string& field, char decimal, double* value) {
    return ReadNumber(field, decimal, value) == Reading::kNumber;
}

std::string Quote(const std::string& s) { return QuoteShort(s); }

// A name as it reads in a message: itself when short and plain, else quoted in part.
std::string Plain(const std::string& s) {
    const bool plain = s.size() <= 80 && std::none_of(s.begin(), s.end(), [](char c) {
                           return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                       });
    return plain ? s : QuoteShort(s);
}

// Threads the reader may use: LATENTIX_THREADS when it is a whole number of 1 or more (as for
// the library), else the processors, at most 16.
long ReaderThreads() {
    if (const char* setting = std::getenv("LATENTIX_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(setting, &end, 10);
        if (end != setting && *end == '\0' && n >= 1) return std::min<long>(n, 16);
    }
    return std::min<long>(std::max(1u, std::thread::hardware_concurrency()), 16);
}

// Runs body(from, to) over bands of [0, rows) on several threads when the table has enough cells
// to pay for them; a thread that cannot be started leaves its band to the calling thread.
template <typename Body>
void ForRowBands(int rows, long cells, const Body& body) {
    constexpr long kCellsPerThread = 250000;
    long wanted = std::min<long>(cells / kCellsPerThread, ReaderThreads());
    wanted = std::min<long>(wanted, rows);
    if (wanted <= 1) {
        body(0, rows);
        return;
    }
    const int bands = static_cast<int>(wanted);
    std::vector<std::thread> threads;
    std::vector<int> leftOver;
    for (int b = 1; b < bands; ++b) {
        const int from = static_cast<int>(static_cast<long>(rows) * b / bands);
        const int to = static_cast<int>(static_cast<long>(rows) * (b + 1) / bands);
        try {
            threads.emplace_back(body, from, to);
        } catch (const std::system_error&) {
            leftOver.push_back(b);
        }
    }
    body(0, static_cast<int>(static_cast<long>(rows) / bands));
    for (int b : leftOver)
        body(static_cast<int>(static_cast<long>(rows) * b / bands),
             static_cast<int>(static_cast<long>(rows) * (b + 1) / bands));
    for (std::thread& t : threads) t.join();
}

// Bytes 0x80-0x9F of Windows-1252; the five it leaves undefined map to the C1 controls of the
// same value, as web browsers read them.
const char16_t kHigh1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string ReadWholeFile(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_directory(file, error))
        throw InputError(file + ": is a directory, not a table file");
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int code = errno;
        if (!fs::exists(file, error))
            throw InputError(file + ": cannot open the file (no such file)");
        throw InputError(file + ": cannot open the file (" +
                         (code ? std::string(std::strerror(code)) : std::string("unreadable")) +
                         ")");
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw InputError(file + ": cannot read the file");
    return buffer.str();
}

size_t EditDistance(const std::string& a, const std::string& b) {
    const auto lower = [](char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// Splits at `separator` outside double quotes; the pieces keep their quotes.
std::vector<std::string> SplitOutsideQuotes(const std::string& s, char separator) {
    std::vector<std::string> pieces(1);
    bool quoted = false;
    for (char c : s) {
        if (c == '"') quoted = !quoted;
        if (c == separator && !quoted)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

}  // namespace

bool IsUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t length = 0;
        unsigned long code = 0, least = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (i + length > n) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string Windows1252ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const unsigned code = c >= 0x80 && c < 0xA0 ? kHigh1252[c - 0x80] : c;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::string AsUtf8(const std::string& text) {
    return IsUtf8(text) ? text : Windows1252ToUtf8(text);
}

bool Table::IsNumber(int row, int column) const { return !std::isnan(values.at(row, column)); }

namespace {

// Headers that name a column of ids or sample names, compared without case, blanks or '_'.
bool IdHeader(const std::string& header) {
    std::string key;
    for (char c : header)
        if (c != ' ' && c != '_' && c != '-' && c != '.')
            key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    static const char* const kIds[] = {"id", "sample", "samples", "object", "objects", "name",
                                       "names", "sampleid", "samplename", "objectid",
                                       "objectname"};
    return std::any_of(std::begin(kIds), std::end(kIds), [&](const char* id) { return key == id; });
}

// A whole number written as one (digits, an optional sign), as a row number is.
bool WholeNumber(const std::string& field, long long* value) {
    const std::string t = Trim(field);
    if (t.empty() || t.size() > 18) return false;
    size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
    if (i == t.size()) return false;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return false;
    *value = std::stoll(t);
    return true;
}

// The file column (0-based) of the object names, -1 for none.
int NamesAt(Table& table, const std::vector<std::string>& header,
            const std::vector<std::vector<std::string>>& rows, const ReadOptions& options) {
    const int dataRows = static_cast<int>(rows.size()) - 1;
    if (options.names == NamesColumn::kNone) return -1;
    if (options.names == NamesColumn::kNamed) {
        const std::string wanted = Trim(options.namesColumn);
        for (size_t c = 0; c < header.size(); ++c)
            if (header[c] == wanted) return static_cast<int>(c);
        throw InputError(table.file + ": --names: no column named " + Quote(wanted) +
                         " in the header; closest: " + ClosestNames(wanted, header));
    }
    if (header[0].empty()) return 0;
    double scratch = 0.0;
    for (int r = 1; r <= dataRows; ++r)
        if (!ParseNumber(rows[r][0], table.decimal, &scratch)) return 0;
    // Numbers in the first column: names still when the header says ids, or when they count
    // up as row numbers do (at least three rows, strictly increasing whole numbers). Said on
    // standard error, as the column would otherwise be a variable.
    if (header.size() < 2) return -1;
    std::string why;
    if (IdHeader(header[0])) {
        why = "its header names ids";
    } else if (dataRows >= 3) {
        long long previous = 0, value = 0;
        bool increasing = true;
        for (int r = 1; r <= dataRows && increasing; ++r) {
            increasing = WholeNumber(rows[r][0], &value) && (r == 1 || value > previous);
            previous = value;
        }
        if (increasing) why = "it counts up in whole numbers";
    }
    if (why.empty()) return -1;
    table.notes.push_back(table.file + ": the first column " + Quote(header[0]) +
                          " is taken as object names (" + why +
                          "); --no-names keeps it as a variable");
    return 0;
}

}  // namespace

Table ReadTable(const std::string& file, const ReadOptions& options) {
    return ReadTableText(ReadWholeFile(file), file, options);
}

bool ReadCell(const std::string& field, char decimal, double* value) {
    return ParseNumber(field, decimal, value);
}

Table ReadTableText(std::string text, const std::string& file, const ReadOptions& options) {
    Table table;
    table.file = AsUtf8(file);
    if (text.size() >= 2 &&
        ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
        throw InputError(table.file +
                         ": the file is UTF-16 text; save it as CSV in UTF-8 (or Windows-1252)");
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (!IsUtf8(text)) {
        text = Windows1252ToUtf8(text);
        table.notes.push_back(table.file + ": not UTF-8 text; read as Windows-1252");
    }
    table.delimiter = options.delimiter ? options.delimiter : DetectDelimiter(text);
    if (options.decimal == ',' && table.delimiter == ',')
        throw InputError(table.file +
                         ": a decimal comma needs another delimiter (--delimiter ; or tab)");

    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0)
        throw InputError(table.file + ": cannot start the CSV reader");
    csv_set_delim(&parser, static_cast<unsigned char>(table.delimiter));
    Records records;
    bool parsed =
        csv_parse(&parser, text.data(), text.size(), OnField, OnRowEnd, &records) == text.size();
    parsed = parsed && csv_fini(&parser, OnField, OnRowEnd, &records) == 0;
    const int error = csv_error(&parser);
    csv_free(&parser);
    if (!parsed)
        throw InputError(table.file + ": malformed quoting near row " +
                         std::to_string(records.rows.size() + 1) + " (" + csv_strerror(error) +
                         ")");

    // Rows of nothing but empty fields at the end (a spreadsheet's blank lines) carry nothing.
    auto& rows = records.rows;
    const auto emptyRow = [](const std::vector<std::string>& row) {
        return std::all_of(row.begin(), row.end(), AllBlank);
    };
    while (!rows.empty() && emptyRow(rows.back())) rows.pop_back();
    if (rows.empty()) throw InputError(table.file + ": empty table (no header row)");

    // Trailing columns with neither a header nor a value (",,," after the last column), and
    // empty fields past the header's last column on a data row.
    size_t width = rows[0].size();
    const auto columnEmpty = [&](size_t c) {
        for (const auto& row : rows)
            if (c < row.size() && !AllBlank(row[c])) return false;
        return true;
    };
    while (width > 1 && columnEmpty(width - 1)) --width;
    for (auto& row : rows)
        if (row.size() > width &&
            std::all_of(row.begin() + static_cast<long>(width), row.end(), AllBlank))
            row.resize(width);
    rows[0].resize(width);

    std::vector<std::string> header = rows[0];
    for (std::string& name : header) name = Trim(name);
    const int dataRows = static_cast<int>(rows.size()) - 1;
    if (dataRows == 0)
        throw InputError(table.file + ": empty table (a header row but no data rows)");
    for (int r = 1; r <= dataRows; ++r)
        if (rows[r].size() != width)
            throw InputError(table.file + ": row " + std::to_string(r + 1) + " has " +
                             std::to_string(rows[r].size()) + " fields, the header has " +
                             std::to_string(width) + " (ragged row)");

    // Decimal commas: only with ';' or tab between fields, and only when some field reads as a
    // number with a decimal comma and none reads as one only with a decimal point.
    table.decimal = options.decimal ? options.decimal : '.';
    if (!options.decimal && table.delimiter != ',') {
        long commaOnly = 0, pointOnly = 0;
        double scratch = 0.0;
        for (int r = 1; r <= dataRows; ++r)
            for (const std::string& field : rows[r]) {
                const bool point = ParseNumber(field, '.', &scratch);
                const bool comma = ParseNumber(field, ',', &scratch);
                commaOnly += comma && !point;
                pointOnly += point && !comma;
            }
        if (commaOnly > 0 && pointOnly == 0) table.decimal = ',';
    }

    // The column of object names (see NamesColumn).
    table.namesAt = NamesAt(table, header, rows, options);
    table.namedObjects = table.namesAt >= 0;
    const size_t skip = table.namedObjects ? static_cast<size_t>(table.namesAt) : width;
    if (width <= (table.namedObjects ? 1u : 0u))
        throw InputError(table.file + ": no columns besides the object names");
    if (table.namedObjects) table.objectHeader = header[skip];

    for (size_t c = 0; c < width; ++c)
        if (c != skip) table.variableNames.push_back(header[c]);
    // Every column is found by its name, so two columns may not share one. One pass with a
    // hash of the names; each repeated name is reported with its first column.
    const std::vector<std::string>& names = table.variableNames;
    std::map<int, std::string> repeats;  // first column of a repeated name -> its columns
    table.columnOf.reserve(names.size());
    for (size_t j = 0; j < names.size(); ++j) {
        const auto [it, fresh] = table.columnOf.emplace(names[j], static_cast<int>(j));
        if (fresh) continue;
        std::string& where = repeats[it->second];
        if (where.empty()) where = std::to_string(table.FileColumn(it->second));
        where += ", " + std::to_string(table.FileColumn(static_cast<int>(j)));
    }
    if (!repeats.empty()) {
        std::string duplicates;
        for (const auto& [j, where] : repeats)
            duplicates += std::string(duplicates.empty() ? "" : "; ") +
                          (names[j].empty() ? std::string("no name") : Quote(names[j])) +
                          " in columns " + where;
        throw InputError(table.file + ": the header repeats a column name (" + duplicates +
                         "): give every column a name of its own");
    }

    const int cols = static_cast<int>(names.size());
    table.values = Matrix(dataRows, cols);
    table.text.resize(static_cast<size_t>(dataRows) * cols);
    table.objectNames.resize(static_cast<size_t>(dataRows));
    // Each data row converts on its own (a large table spends most of its reading time in
    // strtod), so bands of rows convert side by side; every cell reads as the same number.
    const auto convert = [&](int from, int to) {
        for (int r = from; r < to; ++r) {
            std::vector<std::string>& row = rows[static_cast<size_t>(r) + 1];
            table.objectNames[static_cast<size_t>(r)] =
                table.namedObjects ? row[skip] : std::to_string(r + 1);
            for (size_t c = 0, j = 0; c < width; ++c) {
                if (c == skip) continue;
                double value = std::numeric_limits<double>::quiet_NaN();
                if (!ParseNumber(row[c], table.decimal, &value))
                    value = std::numeric_limits<double>::quiet_NaN();
                table.values.at(r, static_cast<int>(j)) = value;
                table.text[static_cast<size_t>(r) * cols + j] = std::move(row[c]);
                ++j;
            }
        }
    };
    ForRowBands(dataRows, static_cast<long>(dataRows) * cols, convert);
    return table;
}

std::string ClosestNames(const std::string& name, const std::vector<std::string>& names) {
    std::vector<std::pair<size_t, size_t>> ranked;  // distance, index
    for (size_t j = 0; j < names.size(); ++j) ranked.emplace_back(EditDistance(name, names[j]), j);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (size_t k = 0; k < ranked.size() && k < 3; ++k)
        out += (k ? ", " : "") + Quote(names[ranked[k].second]);
    return out;
}

std::vector<int> SelectColumns(const Table& table, const std::string& list, const char* what) {
    const auto exact = [&](const std::string& name) { return table.ColumnIndex(name); };
    const auto find = [&](const std::string& name) {
        const int j = exact(name);
        if (j >= 0) return j;
        if (table.namedObjects && name == table.objectHeader)
            throw InputError(table.file + ": " + Quote(name) + " is the column of object names (" +
                             (table.namesAt == 0 ? std::string("the first column")
                                                 : "column " + std::to_string(table.namesAt + 1)) +
                             "), not a " + what + " column");
        throw InputError(table.file + ": no " + what + " column named " + Quote(name) +
                         " in the header; closest: " + ClosestNames(name, table.variableNames));
    };
    // One piece of an item: trimmed, and taken literally inside double quotes.
    const auto unquote = [&](const std::string& piece) {
        const std::string t = Trim(piece);
        if (t.size() < 2 || t.front() != '"' || t.back() != '"') {
            if (t.find('"') != std::string::npos)
                throw InputError("the " + std::string(what) + " list item " + Quote(t) +
                                 " has an unmatched quote; quote a whole name: \"\"a,b\"\"");
            return t;
        }
        std::string name;
        for (size_t i = 1; i + 1 < t.size(); ++i) {
            if (t[i] == '"' && i + 2 < t.size() && t[i + 1] == '"') ++i;
            name += t[i];
        }
        return name;
    };

    std::vector<int> columns;
    if (const int whole = exact(Trim(list)); whole >= 0) {
        columns.push_back(whole);
    } else {
        for (const std::string& raw : SplitOutsideQuotes(list, ',')) {
            const std::string item = Trim(raw);
            if (item.empty()) continue;
            if (const int j = exact(item); j >= 0) {
                columns.push_back(j);
                continue;
            }
            const std::vector<std::string> ends = SplitOutsideQuotes(item, ':');
            if (ends.size() == 1) {
                columns.push_back(find(unquote(item)));
                continue;
            }
            if (ends.size() > 2)
                throw InputError("the " + std::string(what) + " range " + Quote(item) +
                                 " has more than one ':'; quote a name that holds one");
            const int from = find(unquote(ends[0])), to = find(unquote(ends[1]));
            if (to < from)
                throw InputError(table.file + ": the " + what + " range " + Quote(item) +
                                 " runs backwards");
            for (int j = from; j <= to; ++j) columns.push_back(j);
        }
    }
    if (columns.empty())
        throw InputError(table.file + ": no " + std::string(what) + " columns chosen");
    std::vector<char> chosen(table.variableNames.size(), 0);
    for (int c : columns) {
        if (chosen[static_cast<size_t>(c)])
            throw InputError(table.file + ": the " + what + " column " +
                             Quote(table.variableNames[c]) + " is chosen twice");
        chosen[static_cast<size_t>(c)] = 1;
    }
    return columns;
}

Matrix NumericColumns(const Table& table, const std::vector<int>& columns, const char* role) {
    std::vector<int> inFileOrder = columns;
    std::sort(inFileOrder.begin(), inFileOrder.end());
    for (int i = 0; i < table.values.rows; ++i)
        for (int c : inFileOrder) {
            if (table.IsNumber(i, c)) continue;
            int numbers = 0;
            for (int r = 0; r < table.values.rows; ++r) numbers += table.IsNumber(r, c);
            throw InputError(NotANumberMessage(table.file, i + 2, table.FileColumn(c), table.variableNames[c],
                                               table.Cell(i, c), table.decimal, role, numbers > 0));
        }
    return TakeColumns(table.values, columns);
}

std::string NotANumberMessage(const std::string& file, long long fileRow, int fileColumn, const std::string& name,
                              const std::string& cell, char decimal, const char* role, bool columnHasNumbers) {
    std::string message = file + ": row " + std::to_string(fileRow) + ", column " + std::to_string(fileColumn) +
                          " (" + Plain(name) + "): ";
    const std::string range = NumberRangeProblem(cell, decimal);
    message += AllBlank(cell)   ? std::string("blank cell")
               : range.empty() ? Quote(cell) + " is not a number"
                               : Quote(cell) + " " + range;
    if (!columnHasNumbers && !AllBlank(cell) && range.empty())
        message += "; " + Quote(name) + " is a text column, used here as " + role +
                   ": leave it out with --exclude or --x";
    else if (decimal == '.' && cell.find(',') != std::string::npos)
        message += " (decimal commas? use --decimal ,)";
    else
        message += " (" + Quote(name) + " is used as " + role + ")";
    return message;
}

bool ReadWholeNumber(const std::string& field, long long* value) { return WholeNumber(field, value); }

char HeaderDelimiter(const std::string& text) { return DetectDelimiter(text); }

int Table::ColumnIndex(const std::string& name) const {
    if (columnOf.empty()) {  // a table not made by ReadTable
        for (size_t j = 0; j < variableNames.size(); ++j)
            if (variableNames[j] == name) return static_cast<int>(j);
        return -1;
    }
    const auto it = columnOf.find(name);
    return it == columnOf.end() ? -1 : it->second;
}

std::string QuoteShort(const std::string& text, size_t limit) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size() && i < limit) {
        const unsigned char c = b[i];
        size_t length = 1;
        if (c >= 0x80) {  // a whole UTF-8 sequence (the reader's text is valid UTF-8)
            length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
            length = std::min(length, text.size() - i);
            out.append(text, i, length);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    out += "\"";
    if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string NumberRangeProblem(const std::string& cell, char decimal) {
    double value = 0.0;
    if (ReadNumber(cell, decimal, &value) != Reading::kOutOfRange) return "";
    return std::isfinite(value) ? "is too small for a double (it would read as 0 or lose digits); write 0 or "
                   "rescale the column"
                 : "is too large for a double (beyond about 1.8e308)";
}

Matrix TakeColumns(const Matrix& values, const std::vector<int>& columns) {
    Matrix out(values.rows, static_cast<int>(columns.size()));
    for (int i = 0; i < values.rows; ++i)
        for (int j = 0; j < out.cols; ++j) out.at(i, j) = values.at(i, columns[j]);
    return out;
}

}  // namespace lxcli
