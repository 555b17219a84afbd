// The saved form of an accumulator: lines of text, the doubles as the base64 of their eight
// bytes (little-endian, IEEE), so a load gives back every bit.
//   latentix-accumulator 2
//   cols M ycols K first F rows N pieces P          the accumulator of all the rows (a body)
//   node LEVEL START COUNT <mean d, low d, high d, M's upper triangle row by row d(d+1)/2>
//   part START COUNT <COUNT x d values row by row>
//   validation PLAN rows TOTAL folds G              "none rows 0 folds 0" without a plan
//   G bodies as the first, each fold's accumulator over its local rows
//   check <FNV-1a 64 of every byte before this line, 16 hex digits>
// Version 1 (still read) is the first body alone.
// Loading treats the text as untrusted: each count and size is checked against the others and
// against the text's own length before anything is allocated, the pieces must be the
// canonical cover of the rows they claim, and the values finite.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/chunked/accumulator.h"
#include "analysis/chunked/folded_accumulator.h"
#include "analysis/failure.h"

namespace lxa {
namespace chunked {
namespace {

const char kHeader[] = "latentix-accumulator";
constexpr int kVersion = 2;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendBase64(const std::vector<double>& values, std::string& out) {
    std::vector<unsigned char> bytes(values.size() * 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &values[i], 8);
        for (int b = 0; b < 8; ++b) bytes[i * 8 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(bits >> (8 * b));
    }
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const unsigned v = static_cast<unsigned>(bytes[i]) << 16 |
                           (left > 1 ? static_cast<unsigned>(bytes[i + 1]) << 8 : 0u) |
                           (left > 2 ? static_cast<unsigned>(bytes[i + 2]) : 0u);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[v & 63] : '=';
    }
}

[[noreturn]] void Bad(const std::string& what) {
    Fail(kDocument, "not a saved accumulator: " + what, "text");
}

int Sextet(char c) {
    const char* p = std::strchr(kAlphabet, c);
    return c != '\0' && p != nullptr ? static_cast<int>(p - kAlphabet) : -1;
}

// `count` doubles from base64 text (exactly that many; padding as written by AppendBase64).
std::vector<double> ReadBase64(const std::string& text, std::size_t count) {
    const std::size_t bytes = count * 8;
    if (text.size() != (bytes + 2) / 3 * 4) Bad("a block of values has the wrong length");
    const std::size_t pad = (3 - bytes % 3) % 3;
    std::vector<unsigned char> raw;
    raw.reserve(bytes + 2);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int s = -1;
            if (last && k >= 4 - pad) s = c == '=' ? 0 : -1;
            else s = Sextet(c);
            if (s < 0) Bad("a block of values is not base64 as saved");
            v = v << 6 | static_cast<unsigned>(s);
        }
        for (int k = 0; k < 3; ++k) raw.push_back(static_cast<unsigned char>(v >> (16 - 8 * k)));
    }
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) bits |= static_cast<std::uint64_t>(raw[i * 8 + static_cast<std::size_t>(b)]) << (8 * b);
        std::memcpy(&values[i], &bits, 8);
        if (!std::isfinite(values[i])) Bad("a value is not a finite number");
    }
    return values;
}

std::uint64_t Fnv1a(const char* p, std::size_t n) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(p[i]);
        h *= 1099511628211ull;
    }
    return h;
}

std::string Hex(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = digits[v & 15];
    return s;
}

// A whole non-negative decimal number of at most 18 digits.
long long Number(const std::string& word) {
    if (word.empty() || word.size() > 18) Bad("a count is missing or too long");
    long long v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') Bad("a count is not a whole number");
        v = v * 10 + (c - '0');
    }
    return v;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t j = line.find(' ', i);
        words.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return words;
}

}  // namespace

// Lines by hand: a string stream would turn a failed allocation into a short read.
struct TextLines {
    const std::string& text;
    std::size_t at, end;  // end: where the check line starts
    std::string line;
    bool Next() {
        if (at >= end) return false;
        const std::size_t stop0 = text.find('\n', at);
        const std::size_t stop = stop0 == std::string::npos || stop0 > end ? end : stop0;
        line.assign(text, at, stop - at);
        at = stop + 1;
        return true;
    }
};

void Accumulator::SaveBody(std::string& out) const {
    CheckSound();
    const std::size_t d = static_cast<std::size_t>(Width());
    out += "cols " + std::to_string(cols_) + " ycols " + std::to_string(yCols_) + " first " +
           std::to_string(first_) + " rows " + std::to_string(count_) + " pieces " +
           std::to_string(pieces_.size()) + "\n";
    for (const Piece& p : pieces_) {
        if (p.partial) {
            out += "part " + std::to_string(p.start) + " " + std::to_string(p.count) + " ";
            AppendBase64(p.rows, out);
        } else {
            out += "node " + std::to_string(p.level) + " " + std::to_string(p.start) + " " +
                   std::to_string(p.count) + " ";
            std::vector<double> v;
            v.reserve(3 * d + d * (d + 1) / 2);
            v.insert(v.end(), p.moments.mean.begin(), p.moments.mean.end());
            v.insert(v.end(), p.moments.low.begin(), p.moments.low.end());
            v.insert(v.end(), p.moments.high.begin(), p.moments.high.end());
            for (std::size_t i = 0; i < d; ++i)
                for (std::size_t j = i; j < d; ++j) v.push_back(p.moments.m2[i * d + j]);
            AppendBase64(v, out);
        }
        out += "\n";
    }
}

Accumulator Accumulator::LoadBody(TextLines& lines) {
    if (!lines.Next()) Bad("an accumulator's shape line is missing");
    const std::vector<std::string> shape = Words(lines.line);
    if (shape.size() != 10 || shape[0] != "cols" || shape[2] != "ycols" || shape[4] != "first" ||
        shape[6] != "rows" || shape[8] != "pieces")
        Bad("a shape line is not \"cols M ycols K first F rows N pieces P\"");
    const long long cols = Number(shape[1]), yCols = Number(shape[3]);
    if (cols < 1 || cols > 100000 || yCols > 100000 - cols) Bad("the column counts are out of range");
    Accumulator acc(static_cast<int>(cols), static_cast<int>(yCols));
    acc.first_ = Number(shape[5]);
    if (acc.first_ > (1ll << 56)) Bad("the first row is out of range");
    const long long rows = Number(shape[7]), pieces = Number(shape[9]);
    if (pieces > 256 || (rows > 0) != (pieces > 0)) Bad("the piece count does not fit the rows");
    const std::size_t d = static_cast<std::size_t>(acc.Width());
    long long at = acc.first_;
    for (long long k = 0; k < pieces; ++k) {
        if (!lines.Next()) Bad("fewer pieces than the shape line says");
        const std::vector<std::string> w = Words(lines.line);
        Piece p;
        if (w.size() == 5 && w[0] == "node") {
            const long long level = Number(w[1]);
            if (level > 40) Bad("a node's level is out of range");
            p.level = static_cast<int>(level);
            p.start = Number(w[2]);
            p.count = Number(w[3]);
            if (p.count != Span(p.level) || p.start % p.count != 0) Bad("a node does not cover an aligned run of rows");
            // The values' length is checked against the text before the values are allocated.
            const std::vector<double> v = ReadBase64(w[4], 3 * d + d * (d + 1) / 2);
            p.moments.count = p.count;
            p.moments.width = acc.Width();
            p.moments.mean.assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(d));
            p.moments.low.assign(v.begin() + static_cast<std::ptrdiff_t>(d), v.begin() + static_cast<std::ptrdiff_t>(2 * d));
            p.moments.high.assign(v.begin() + static_cast<std::ptrdiff_t>(2 * d), v.begin() + static_cast<std::ptrdiff_t>(3 * d));
            p.moments.m2.assign(d * d, 0.0);
            std::size_t e = 3 * d;
            for (std::size_t i = 0; i < d; ++i)
                for (std::size_t j = i; j < d; ++j) p.moments.m2[i * d + j] = p.moments.m2[j * d + i] = v[e++];
        } else if (w.size() == 4 && w[0] == "part") {
            p.partial = true;
            p.start = Number(w[1]);
            p.count = Number(w[2]);
            if (p.count < 1 || p.count >= kTileRows || p.start / kTileRows != (p.start + p.count - 1) / kTileRows)
                Bad("a run of rows kept as rows is not part of one tile");
            if (k != 0 && k != pieces - 1) Bad("rows kept as rows sit between nodes");
            p.rows = ReadBase64(w[3], static_cast<std::size_t>(p.count) * d);
            for (std::size_t e = 0; e < p.rows.size(); ++e)
                if (!(std::fabs(p.rows[e]) <= kLargestValue)) Bad("a row's value is beyond 1e100 in magnitude");
        } else {
            Bad("a piece line is neither \"node\" nor \"part\"");
        }
        if (p.start != at) Bad("the pieces do not follow each other row by row");
        at += p.count;
        if (!acc.pieces_.empty() && Siblings(acc.pieces_.back(), p)) Bad("the pieces are not in their canonical form");
        acc.pieces_.push_back(std::move(p));
    }
    if (at - acc.first_ != rows) Bad("the pieces do not add up to the row count");
    acc.count_ = rows;
    return acc;
}

std::string FoldedAccumulator::Save() const {
    CheckSound();
    std::string out = std::string(kHeader) + " " + std::to_string(kVersion) + "\n";
    whole_.SaveBody(out);
    const RowFolds& f = *folds_;
    out += "validation " + PlanText(f.PlanOf()) + " rows " + std::to_string(f.Total()) + " folds " +
           std::to_string(f.Folds()) + "\n";
    for (const Accumulator& fold : perFold_) fold.SaveBody(out);
    out += "check " + Hex(Fnv1a(out.data(), out.size())) + "\n";
    return out;
}

FoldedAccumulator FoldedAccumulator::Load(const std::string& text) {
    // The first line before the check: a later version may check its contents otherwise.
    const std::string first = text.substr(0, text.find('\n'));
    const std::vector<std::string> head = Words(first);
    if (head.size() != 2 || head[0] != kHeader) Bad("the first line is not \"latentix-accumulator VERSION\"");
    const long long version = Number(head[1]);
    if (version < 1 || version > kVersion)
        Fail(kDocument, "a saved accumulator of version " + head[1] + ": this library reads versions 1 to " +
                            std::to_string(kVersion), "text");
    const std::size_t checkAt = text.rfind("check ");
    if (checkAt == std::string::npos || (checkAt > 0 && text[checkAt - 1] != '\n')) Bad("the check line is missing");
    std::string checkLine = text.substr(checkAt + 6);
    if (!checkLine.empty() && checkLine.back() == '\n') checkLine.pop_back();
    if (checkLine != Hex(Fnv1a(text.data(), checkAt)))
        Bad("the check does not match its contents (the text was changed or cut)");

    TextLines lines{text, 0, checkAt, {}};
    lines.Next();
    Accumulator whole = Accumulator::LoadBody(lines);
    FoldedAccumulator acc(whole.Cols(), whole.YCols());
    acc.whole_ = std::move(whole);
    if (version >= 2) {
        if (!lines.Next()) Bad("the validation line is missing");
        const std::vector<std::string> w = Words(lines.line);
        if (w.size() != 6 || w[0] != "validation" || w[2] != "rows" || w[4] != "folds")
            Bad("the validation line is not \"validation PLAN rows N folds G\"");
        std::shared_ptr<const RowFolds> folds;
        try {
            folds = std::make_shared<const RowFolds>(ParsePlan(w[1]), Number(w[3]));
        } catch (const Failure& f) {
            Bad("its validation plan: " + f.message);
        }
        if (Number(w[5]) != folds->Folds()) Bad("the fold count does not fit the plan");
        const Accumulator& all = acc.whole_;
        if (folds->Total() > 0 && all.First() + all.Count() > folds->Total()) Bad("more rows than the plan's");
        acc.folds_ = folds;
        if (folds->On()) {
            const std::vector<long long> from = folds->RowsBefore(all.First());
            const std::vector<long long> to = folds->RowsBefore(all.First() + all.Count());
            std::vector<Accumulator> perFold;
            perFold.reserve(from.size());
            for (std::size_t f = 0; f < from.size(); ++f) {
                perFold.push_back(Accumulator::LoadBody(lines));
                const Accumulator& a = perFold.back();
                if (a.Cols() != all.Cols() || a.YCols() != all.YCols()) Bad("a fold's columns differ from the whole's");
                if (a.First() != from[f] || a.First() + a.Count() != to[f])
                    Bad("a fold's rows do not fit the plan's folds of the rows held");
            }
            acc.perFold_ = std::move(perFold);
        }
    }
    if (lines.Next()) Bad("more lines than the text says");
    return acc;
}

}  // namespace chunked
}  // namespace lxa
