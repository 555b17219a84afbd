#include "analysis/json_value.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "analysis/failure.h"

namespace lxa {
namespace {

using nlohmann::json;

class Builder final : public nlohmann::json_sax<json> {
public:
    explicit Builder(JsonValue* root) : root_(root) {}
    bool null() override { return Put(JsonValue{}); }
    bool boolean(bool v) override {
        JsonValue j;
        j.type = JsonValue::kBool;
        j.boolean = v;
        return Put(std::move(j));
    }
    bool number_integer(number_integer_t v) override {
        JsonValue j;
        j.type = JsonValue::kInteger;
        j.integer = v;
        return Put(std::move(j));
    }
    bool number_unsigned(number_unsigned_t v) override {
        JsonValue j;
        if (v <= static_cast<number_unsigned_t>(9007199254740992LL) || v <= 0x7fffffffffffffffULL) {
            j.type = JsonValue::kInteger;
            j.integer = static_cast<long long>(v);
        } else {
            j.type = JsonValue::kNumber;
            j.number = static_cast<double>(v);
        }
        return Put(std::move(j));
    }
    bool number_float(number_float_t v, const string_t&) override {
        JsonValue j;
        j.type = JsonValue::kNumber;
        j.number = v;
        return Put(std::move(j));
    }
    bool string(string_t& v) override {
        JsonValue j;
        j.type = JsonValue::kString;
        j.text = v;
        return Put(std::move(j));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return Open(JsonValue::kObject); }
    bool key(string_t& k) override {
        key_ = k;
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(JsonValue::kArray); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        error = "malformed near byte " + std::to_string(position);
        return false;
    }
    std::string error;

private:
    // Pointers into the tree: a parent's vector only grows at its end while the child is open,
    // so the path is kept as indices and resolved when needed.
    JsonValue* Current() {
        JsonValue* v = root_;
        for (std::size_t i : path_) v = v->type == JsonValue::kArray ? &v->items[i] : &v->members[i].second;
        return v;
    }
    bool Put(JsonValue&& value) {
        if (!started_) {
            *root_ = std::move(value);
            started_ = true;
            return true;
        }
        JsonValue* parent = Current();
        if (parent->type == JsonValue::kArray) {
            parent->items.push_back(std::move(value));
        } else {
            parent->members.emplace_back(key_, std::move(value));
        }
        return true;
    }
    bool Open(JsonValue::Type type) {
        if (path_.size() >= 32) {
            error = "nested too deeply";
            return false;
        }
        JsonValue j;
        j.type = type;
        const bool first = !started_;
        Put(std::move(j));
        if (!first) {
            JsonValue* parent = Current();
            path_.push_back(parent->type == JsonValue::kArray ? parent->items.size() - 1
                                                               : parent->members.size() - 1);
        }
        return true;
    }
    bool Close() {
        if (!path_.empty()) path_.pop_back();
        return true;
    }
    JsonValue* root_;
    std::vector<std::size_t> path_;
    std::string key_;
    bool started_ = false;
};

}  // namespace

bool ParseJson(const std::string& text, JsonValue* out, std::string* error) {
    Builder builder(out);
    bool ok = false;
    try {
        ok = json::sax_parse(text, &builder);
    } catch (const json::exception&) {
        ok = false;
    }
    if (!ok && error) *error = builder.error.empty() ? "malformed" : builder.error;
    return ok;
}

std::string JsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    return json(v).dump();
}

std::string JsonString(const std::string& s) {
    try {
        return json(s).dump();
    } catch (const json::exception&) {
        Fail(kArgument, "a name is not valid UTF-8: \"" + s + "\"", "names");
    }
}

}  // namespace lxa
