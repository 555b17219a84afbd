// A small JSON value for the model document, filled from nlohmann's SAX parser and written as
// text directly. nlohmann's own DOM allocates while it destroys nested values (a noexcept path),
// so an allocation failure there would end the process; this value releases without allocating
// and limits nesting, so a hostile document cannot exhaust the stack.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lxa {

struct JsonValue {
    enum Type { kNull, kBool, kInteger, kNumber, kString, kArray, kObject } type = kNull;
    bool boolean = false;
    long long integer = 0;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;                             // array
    std::vector<std::pair<std::string, JsonValue>> members;   // object, in document order

    const JsonValue* Find(const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
    bool IsNumber() const { return type == kInteger || type == kNumber; }
    double AsDouble() const { return type == kInteger ? static_cast<double>(integer) : number; }
};

// Parses text; false (with *error a short reason) when it is not JSON or nests deeper than 32.
bool ParseJson(const std::string& text, JsonValue* out, std::string* error);

// Text forms: a double with the shortest digits that read back to the same bits (null when not
// finite), and a string with JSON escapes.
std::string JsonNumber(double v);
std::string JsonString(const std::string& s);

}  // namespace lxa
