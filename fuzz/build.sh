#!/usr/bin/env bash
# Builds the libFuzzer targets with Debian's clang 14 under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (the main build uses g++, which has no libFuzzer).
# The engine is compiled with the flags it ships with (-ffp-contract=off, no exceptions).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cxx=${CXX_FUZZ:-clang++-14}
out=build-fuzz
mkdir -p "$out"
common=(-std=c++17 -g -O1 -fno-omit-frame-pointer -ffp-contract=off -fno-fast-math
        -Wall -Wextra -Wshadow
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
        -DLATENTIX_BUILDING -Iinclude -Isrc)
mapfile -t engine < <(find src -name '*.cpp' | sort)
for target in fuzz/*_fuzzer.cpp; do
  name=$(basename "$target" .cpp)
  extra=()
  [ -f "fuzz/$name.sources" ] && mapfile -t extra < <(grep -v '^#' "fuzz/$name.sources")
  echo "building $out/$name"
  "$cxx" "${common[@]}" -fno-exceptions "$target" "${engine[@]}" "${extra[@]}" -o "$out/$name"
done
