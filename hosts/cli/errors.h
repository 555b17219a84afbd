// The two ways a run of the command can fail, mapped to exit statuses by main.
#pragma once

#include <stdexcept>
#include <string>

namespace lxcli {

// Bad input (a file, a cell, an option): exit status 2. The message names file, row and column.
struct InputError : std::runtime_error {
    explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

// The library refused a call (result 0): exit status 1.
struct EngineError : std::runtime_error {
    explicit EngineError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace lxcli
