// Names that identify columns (variables, responses): a name given twice would make two
// columns read as one, so every list is checked in linear time for a repeat.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lxa {

// The first name that appears a second time in `names`; empty when every name is its own (an
// empty name repeated counts too, so check `found` for that case).
inline std::string FirstRepeated(const std::vector<std::string>& names, bool* found = nullptr) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(names.size());
    for (const std::string& name : names)
        if (!seen.insert(std::string_view(name)).second) {
            if (found) *found = true;
            return name;
        }
    if (found) *found = false;
    return std::string();
}

}  // namespace lxa
