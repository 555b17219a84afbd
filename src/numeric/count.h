// Counts arrive as 32-bit signed integers; indices and extents are computed in size_t.
#pragma once

#include <cstddef>

namespace lx {

// A count as an extent: a count of 0 or less covers nothing.
inline std::size_t Count(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

}  // namespace lx
