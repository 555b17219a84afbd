// Products of a row-major table with a few vectors, each entry one running sum in ascending
// order (rows side by side on the team's threads; the bits do not depend on the count).
#pragma once

#include <cstddef>

namespace lxa {
namespace solvers {

// Form out := A V, A n x m row-major, V m x c row-major; entry (i, k) of the product goes to
// out[i * rowStride + k * colStride]. Each entry one running sum over A's columns in ascending
// order, rows side by side on the team's threads.
void TimesStrided(const double* a, std::size_t n, std::size_t m, const double* v, std::size_t c,
                  double* out, std::size_t rowStride, std::size_t colStride);

// out n x c row-major.
void TimesRowMajor(const double* a, std::size_t n, std::size_t m, const double* v, std::size_t c,
                   double* out);

}  // namespace solvers
}  // namespace lxa
