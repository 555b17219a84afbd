#!/usr/bin/env bash
# Builds the libFuzzer targets with Debian's clang 14 under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (the main build uses g++, which has no libFuzzer):
#   exports_fuzzer       the six exports, with the engine compiled as it ships (-ffp-contract=off,
#                        no exceptions)
#   table_reader_fuzzer  the latentix command's table reader (hosts/cli, with libcsv)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cxx=${CXX_FUZZ:-clang++-14}
out=build-fuzz
mkdir -p "$out"
common=(-std=c++17 -g -O1 -fno-omit-frame-pointer -ffp-contract=off -fno-fast-math
        -Wall -Wextra -Wshadow -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

# The Windows entry point is not part of the engine the fuzzer links.
mapfile -t engine < <(find src -name '*.cpp' ! -name dll_main.cpp | sort)
echo "building $out/exports_fuzzer"
"$cxx" "${common[@]}" -fno-exceptions -DLATENTIX_BUILDING -Iinclude -Isrc \
  fuzz/exports_fuzzer.cpp "${engine[@]}" -o "$out/exports_fuzzer"

if [ -f hosts/cli/table.cpp ]; then
  echo "building $out/table_reader_fuzzer"
  "$cxx" "${common[@]}" -Ihosts/cli fuzz/table_reader_fuzzer.cpp hosts/cli/table.cpp -lcsv \
    -o "$out/table_reader_fuzzer"
fi
