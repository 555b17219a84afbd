#include "table_rows.h"

#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "errors.h"

namespace lxcli {
namespace {

// An empty field counts as blank too, since all_of is true on an empty range.
bool BlankField(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// UTF-8 validity of a byte stream fed in pieces: a sequence cut by a piece's end is held over
// to the next piece.
class Utf8Check {
public:
    // Looks back at most three bytes for the lead byte of the last sequence and holds that
    // sequence over if its length runs past the piece. With E2 82 at the end, 82 is a continuation
    // byte and E2 at k = 2 announces 3 bytes, so both wait in carry_ until AC arrives. Once a
    // piece has failed, later ones are ignored.
    void Feed(const char* bytes, size_t n) {
        if (!valid_) return;
        std::string data = carry_;
        data.append(bytes, n);
        size_t cut = data.size();
        for (size_t k = 1; k <= 3 && k <= data.size(); ++k) {
            const unsigned char b = static_cast<unsigned char>(data[data.size() - k]);
            if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
            const size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
            if (length > k) cut = data.size() - k;
            break;
        }
        valid_ = IsUtf8(data.substr(0, cut));
        carry_ = data.substr(cut);
    }
    // Call it after the last piece: bytes still held over are a sequence the file's end cut short,
    // and they are judged here.
    bool Finish() {
        if (valid_ && !carry_.empty()) valid_ = IsUtf8(carry_);
        carry_.clear();
        return valid_;
    }

private:
    std::string carry_;
    bool valid_ = true;
};

// Declared ahead because Reader::Next passes them to the parser, while their bodies need the
// complete Reader.
void OnField(void* text, size_t length, void* data);
void OnRowEnd(int, void* data);

}  // namespace

// The file's records one at a time, through the same CSV parser and settings as ReadTable.
struct TableRows::Reader {
    std::FILE* in = nullptr;
    csv_parser parser{};
    bool parserMade = false;
    std::string file;
    std::vector<std::string> current;
    // A queue, because one buffer of input can complete many records; Next drains it before
    // reading again.
    std::deque<std::vector<std::string>> records;
    long long completed = 0;  // records the parser has completed
    bool finished = false, atStart = true;
    Utf8Check* utf8 = nullptr;  // fed the bytes after a byte-order mark, when set

    Reader(const std::string& path, const std::string& name, char delimiter) : file(name) {
        in = std::fopen(path.c_str(), "rb");
        if (!in) throw InputError(file + ": cannot open the file (" + std::strerror(errno) + ")");
        // Strict mode makes csv_parse stop early at misplaced quotes, and CSV_STRICT_FINI makes
        // csv_fini fail when the file ends inside a quoted field. Reader::Next turns both into an
        // InputError.
        if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0)
            throw InputError(file + ": cannot start the CSV reader");
        parserMade = true;
        csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
    }
    ~Reader() {
        if (parserMade) csv_free(&parser);
        if (in) std::fclose(in);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next record; false after the last.
    bool Next(std::vector<std::string>& record) {
        char buffer[1 << 16];
        // A record may span several buffers, so reading goes on until at least one is complete or
        // the file ends.
        while (records.empty() && !finished) {
            const size_t got = std::fread(buffer, 1, sizeof buffer, in);
            if (std::ferror(in)) throw InputError(file + ": cannot read the file (" + std::strerror(errno) + ")");
            const char* text = buffer;
            size_t size = got;
            // Removed before parsing, or the mark would become part of the first header name.
            // fread fills the buffer unless the file ends, so the mark cannot be split between two
            // reads.
            if (atStart && size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
                text += 3;
                size -= 3;
            }
            atStart = false;
            // The check sees raw bytes, before the parser splits them, so headers, cells and
            // separators all count towards the encoding.
            if (utf8) utf8->Feed(text, size);
            bool ok = csv_parse(&parser, text, size, OnField, OnRowEnd, this) == size;
            if (got == 0) {
                // csv_fini delivers a last record that has no line end after it, through the same
                // two callbacks.
                ok = ok && csv_fini(&parser, OnField, OnRowEnd, this) == 0;
                finished = true;
            }
            if (!ok)
                throw InputError(file + ": malformed quoting near row " + std::to_string(completed + 1) + " (" +
                                 csv_strerror(csv_error(&parser)) + ")");
        }
        if (records.empty()) return false;
        record = std::move(records.front());
        records.pop_front();
        return true;
    }
};

namespace {

void OnField(void* text, size_t length, void* data) {
    auto* reader = static_cast<TableRows::Reader*>(data);
    reader->current.emplace_back(text ? static_cast<const char*>(text) : "", text ? length : 0);
}

// The unnamed argument is the character that ended the row, which is not needed. The clear after
// the move matters because a moved-from vector has no guaranteed contents, and the next row's
// fields are appended to it.
void OnRowEnd(int, void* data) {
    auto* reader = static_cast<TableRows::Reader*>(data);
    reader->records.push_back(std::move(reader->current));
    reader->current.clear();
    ++reader->completed;
}

// The file's first line (after a byte-order mark), enough for the delimiter; refuses UTF-16.
std::string FirstLine(const std::string& path, const std::string& file) {
    // Refusals worded as ReadTable words them.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw InputError(file + ": is a directory, not a table file");
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        // Saved at once, since the exists call below may change errno.
        const int code = errno;
        if (!std::filesystem::exists(path, error)) throw InputError(file + ": cannot open the file (no such file)");
        throw InputError(file + ": cannot open the file (" +
                         (code ? std::string(std::strerror(code)) : std::string("unreadable")) + ")");
    }
    std::string text;
    char buffer[1 << 16];
    // A line end inside quotes belongs to a header name and does not end the line. A doubled quote
    // flips the flag twice and so leaves it as it was.
    bool quoted = false, ended = false;
    size_t scanned = 0;
    // Whole buffers are appended, so the result usually runs on past the first line. The size
    // limit (64 MiB) stops the search when an unclosed quote hides every line end.
    while (!ended && text.size() < (64u << 20)) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, in);
        if (got == 0) break;
        text.append(buffer, got);
        for (; scanned < text.size() && !ended; ++scanned) {
            const char c = text[scanned];
            if (c == '"') quoted = !quoted;
            ended = !quoted && (c == '\n' || c == '\r');
        }
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) throw InputError(file + ": cannot read the file (" + std::strerror(errno) + ")");
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
        throw InputError(file + ": the file is UTF-16 text; save it as CSV in UTF-8 (or Windows-1252)");
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

// Makes a field survive another CSV parse whatever it holds: a"b becomes "a""b", and delimiters or
// line ends inside it stay data.
std::string Quoted(const std::string& field) {
    std::string q = "\"";
    for (char c : field) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// What ReadTable decides from every record, gathered one record at a time. Blank rows count
// only once a row with a value follows them (blank rows at the end are dropped).
struct Survey {
    std::vector<std::string> header;
    bool haveHeader = false;
    size_t needed = 0;  // 1 + the last column below the header's width holding a value anywhere
    long long rows = 0;  // data rows, blank ones followed by a value included
    // Ragged rows: the first row (record index) of each field count below the header's, and the
    // first with a value past the header's last field.
    std::map<size_t, long long> firstOfWidth, pendingOfWidth;
    long long overflowRow = -1;
    size_t overflowWidth = 0;
    // Blank rows since the last row with a value. They stay out of rows until a later row with a
    // value proves that they are not the file's tail.
    long long pendingBlanks = 0;
    // Decimal mark: fields that read as numbers only with a comma, only with a point.
    bool countMarks = false;
    // Both are used as flags: counting stops early once the answer cannot change.
    long long commaOnly = 0, pointOnly = 0;
    // Names column: whether every first cell is a number (with either mark), and counts up.
    bool watchNames = false;
    bool allPoint = true, allComma = true, increasing = true;
    long long previous = 0;

    void FirstCellBlank() {
        allPoint = allComma = increasing = false;
    }

    // Expects records in file order with index 0 for the header, which is taken as it is, even
    // when blank. Rows are only noted here, not refused, because the table's width is known after
    // the last record.
    void Record(std::vector<std::string>& r, long long index) {
        if (!haveHeader) {
            header = r;
            haveHeader = true;
            NoteValues(r);
            return;
        }
        long long last = -1;
        for (size_t c = r.size(); c-- > 0;)
            if (!BlankField(r[c])) {
                last = static_cast<long long>(c);
                break;
            }
        if (last < 0) {
            ++pendingBlanks;
            pendingOfWidth.emplace(r.size(), index);
            return;
        }
        if (pendingBlanks > 0) {
            rows += pendingBlanks;
            // emplace keeps an existing entry, so the earliest row of each width stays on record.
            for (const auto& [w, first] : pendingOfWidth) firstOfWidth.emplace(w, first);
            pendingOfWidth.clear();
            pendingBlanks = 0;
            if (watchNames) FirstCellBlank();
        }
        ++rows;
        NoteValues(r);
        if (static_cast<size_t>(last) >= header.size() && overflowRow < 0) {
            overflowRow = index;
            overflowWidth = r.size();
        }
        if (r.size() < header.size()) firstOfWidth.emplace(r.size(), index);
        // One point-only number settles the mark as a point, so the search ends there. "2.5"
        // counts for the point and "2,5" for the comma; a field with both marks, such as
        // "1.234,5", counts for neither.
        if (countMarks && pointOnly == 0)
            for (const std::string& f : r) {
                const bool point = f.find('.') != std::string::npos, comma = f.find(',') != std::string::npos;
                double v = 0.0;
                if (point && !comma)
                    pointOnly += ReadCell(f, '.', &v);
                else if (comma && !point && commaOnly == 0)
                    commaOnly += ReadCell(f, ',', &v);
            }
        // Both marks are followed because the decimal mark is not settled until the end. r[0]
        // exists, as a row without any value has returned above. Once neither flag holds,
        // increasing may go stale, but the constructor looks at it only when the cells are
        // numbers.
        if (watchNames && (allPoint || allComma)) {
            double v = 0.0;
            long long whole = 0;
            if (allPoint) allPoint = ReadCell(r[0], '.', &v);
            if (allComma) allComma = ReadCell(r[0], ',', &v);
            increasing = increasing && ReadWholeNumber(r[0], &whole) && (rows == 1 || whole > previous);
            previous = whole;
        }
    }

    // The widest column below the header's width that holds a value in this record.
    void NoteValues(const std::vector<std::string>& r) {
        // Stops at needed, since columns up to there are already counted. With needed at 3 and a
        // value in the fifth of five header columns, needed becomes 5.
        for (size_t c = std::min(r.size(), header.size()); c > needed; --c)
            if (!BlankField(r[c - 1])) {
                needed = c;
                break;
            }
    }
};

}  // namespace

TableRows::TableRows(const std::string& file, const ReadOptions& options) : path_(file), file_(AsUtf8(file)) {
    const std::string line = FirstLine(file, file_);
    const char delimiter = options.delimiter ? options.delimiter : HeaderDelimiter(line);
    if (options.decimal == ',' && delimiter == ',')
        throw InputError(file_ + ": a decimal comma needs another delimiter (--delimiter ; or tab)");

    Survey s;
    // With a comma as delimiter the mark is not surveyed and stays a point unless the options set
    // it.
    s.countMarks = !options.decimal && delimiter != ',';
    Utf8Check utf8;
    {
        Reader reader(file, file_, delimiter);
        reader.utf8 = &utf8;
        std::vector<std::string> record;
        long long index = 0;
        while (reader.Next(record)) {
            // The first cells matter only for detection under a non-blank header; an empty header
            // already makes the first column the names.
            if (index == 0)
                s.watchNames = options.names == NamesColumn::kDetect && !record.empty() && !Trimmed(record[0]).empty();
            s.Record(record, index++);
        }
    }
    windows1252_ = !utf8.Finish();
    if (!s.haveHeader || (s.rows == 0 && s.needed == 0))
        throw InputError(file_ + ": empty table (no header row)");
    // Trailing header fields with no value in any row are dropped: "a,b,c,," over three-column
    // rows gives a width of 3, so rows of three fields are not ragged.
    const size_t width = std::max<size_t>(1, s.needed);
    if (s.rows == 0) throw InputError(file_ + ": empty table (a header row but no data rows)");
    long long raggedRow = s.overflowRow;
    size_t raggedWidth = s.overflowWidth;
    // Picks the earliest offending row in the file, whether too short or too long. With a width of
    // 4, a five-field row at index 2 wins over a three-field row at index 6 and is reported as row
    // 3.
    for (const auto& [w, first] : s.firstOfWidth)
        if (w < width && (raggedRow < 0 || first < raggedRow)) {
            raggedRow = first;
            raggedWidth = w;
        }
    if (raggedRow >= 0)
        throw InputError(file_ + ": row " + std::to_string(raggedRow + 1) + " has " + std::to_string(raggedWidth) +
                         " fields, the header has " + std::to_string(width) + " (ragged row)");
    char decimal = options.decimal ? options.decimal : '.';
    if (s.countMarks && s.commaOnly > 0 && s.pointOnly == 0) decimal = ',';

    // The rest of the layout (the names column and its note, duplicate names) as ReadTable
    // decides it, from the header and rows that lead it to the same decisions as the file's.
    ReadOptions fixed = options;
    fixed.delimiter = delimiter;
    fixed.decimal = decimal;
    std::string text;
    for (size_t c = 0; c < s.header.size(); ++c)
        text += (c ? std::string(1, delimiter) : std::string()) +
                Quoted(windows1252_ ? Windows1252ToUtf8(s.header[c]) : s.header[c]);
    text += "\n";
    std::vector<std::string> firstCells{"0"};
    if (s.watchNames) {
        const bool numbers = decimal == ',' ? s.allComma : s.allPoint;
        if (!numbers)
            firstCells = {"x"};
        else if (s.rows >= 3 && s.increasing)
            firstCells = {"1", "2", "3"};
    }
    for (const std::string& first : firstCells) {
        text += first;
        for (size_t c = 1; c < width; ++c) text += std::string(1, delimiter) + "0";
        text += "\n";
    }
    layout_ = ReadTableText(text, file, fixed);
    if (windows1252_) layout_.notes.insert(layout_.notes.begin(), file_ + ": not UTF-8 text; read as Windows-1252");
    layout_.objectNames.clear();
    layout_.text.clear();
    layout_.values = Matrix(0, static_cast<int>(layout_.variableNames.size()));
    rows_ = s.rows;
    width_ = width;
    Rewind();
}

// Defined here, where Reader is a complete type, so that reader_ can delete it.
TableRows::~TableRows() = default;

// Needs layout_ for the delimiter, so the constructor calls it last. The old reader is closed
// before the file is opened again, and the header record is read and discarded.
void TableRows::Rewind() {
    reader_.reset();
    reader_.reset(new Reader(path_, file_, layout_.delimiter));
    rowsRead_ = 0;
    std::vector<std::string> header;
    reader_->Next(header);
}

// Appends up to count rows; cells is row-major in the order of columns, which are variable
// columns, not file columns. Returns false when no row was added, as at the end. Trailing blank
// rows lie beyond rows_ and are not reached.
bool TableRows::Next(int count, const std::vector<int>& columns, std::vector<std::string>& names,
                     std::vector<std::string>& cells) {
    names.clear();
    cells.clear();
    std::vector<std::string> record;
    const auto text = [&](std::string& s) { return windows1252_ ? Windows1252ToUtf8(s) : std::move(s); };
    for (int i = 0; i < count && rowsRead_ < rows_; ++i) {
        if (!reader_->Next(record)) throw InputError(file_ + ": the file changed while it was read");
        if (record.size() > width_) record.resize(width_);  // empty fields past the last column
        if (record.size() != width_) throw InputError(file_ + ": the file changed while it was read");
        ++rowsRead_;
        // Without a names column the name is the 1-based data row number, which runs on across
        // calls until Rewind.
        names.push_back(layout_.namedObjects ? text(record[static_cast<size_t>(layout_.namesAt)])
                                             : std::to_string(rowsRead_));
        // FileColumn steps over the names column: with namesAt at 0, variable 0 is file column 2,
        // hence record[1].
        for (int j : columns) cells.push_back(text(record[static_cast<size_t>(layout_.FileColumn(j) - 1)]));
    }
    return !names.empty();
}

}  // namespace lxcli
