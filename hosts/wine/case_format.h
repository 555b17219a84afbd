// What the Linux case generator (make_wine_cases) and the Windows test host (wine_host) agree
// on: the text format of a case file, the host bytes of the cells, and the output sentinels.
//
// A case file is whitespace-separated tokens:
//   LXCASES 1 <number of cases>
//   case <name> <number of calls>
//   then per call:  call <export name> <number of arguments>
//                   one argument each:  i <int32>                 a count, switch or code
//                                       z                         a null reference
//                                       c <rows> <cols> <tags> <rows*cols values>
//                                                                 host cells, column-major
//                                       o <count>                 an output array of doubles
//                   r <expected result>
//                   per o argument, in argument order:  e <count> <count values>
// Every double is written as the 16 hex digits of its bits, so nothing is lost on the way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lxcase {

// The export table of Latentix.dll holds exactly these names.
constexpr const char* kExportNames[6] = {"GetMatrixPCA", "OutPCA",        "GetMatrixPLS1",
                                         "OutPLS1",      "GetMatrixPLS2", "OutPLS2"};

// Output element k starts as kSentinelBits + k: a NaN no arithmetic produces, different at every
// position, so that an element a call leaves alone, or writes in the wrong place, shows.
constexpr uint64_t kSentinelBits = 0x7FF4C0DE00000000ull;

// Host bytes 0 to 7 of cell k for a tag pattern: pattern 0 is a plain double variant (type tag
// VT_R8, reserved words zero), as a spreadsheet range delivers; pattern 1 rotates through type
// tags that are not VT_R8 and fills the reserved words, which the library must never read. Only
// tags of variants that own no resources are used, so the automation library can free the array.
inline void HostBytes(int pattern, std::size_t k, uint8_t bytes[8]) {
    // VT_EMPTY, VT_I4, VT_CY, VT_DATE, VT_ERROR, VT_BOOL, VT_UI4, VT_I8
    static const uint16_t kOtherTags[8] = {0, 3, 6, 7, 10, 11, 19, 20};
    const uint16_t tag = pattern == 0 ? 5 : kOtherTags[k % 8];
    const uint64_t reserved = pattern == 0 ? 0 : (0x5A17C3E9B4D2ull * (k + 1)) & 0xFFFFFFFFFFFFull;
    bytes[0] = static_cast<uint8_t>(tag & 0xFF);
    bytes[1] = static_cast<uint8_t>(tag >> 8);
    for (int b = 0; b < 6; ++b) bytes[2 + b] = static_cast<uint8_t>(reserved >> (8 * b));
}

}  // namespace lxcase
