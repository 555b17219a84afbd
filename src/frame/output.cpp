#include "frame/output.h"

namespace lx {

void WriteTable(double* destination, const Buffer& table, std::size_t count) {
    if (destination == nullptr || !table.held()) return;
    if (count > table.size()) count = table.size();
    const double* source = table.data();
    for (std::size_t k = 0; k < count; ++k) destination[k] = source[k];
}

void WritePlaceholder(double* destination) {
    if (destination != nullptr) destination[0] = 1.0;
}

}  // namespace lx
