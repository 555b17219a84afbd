#!/usr/bin/env bash
# Hardening: builds the fuzz targets (clang 14, libFuzzer, ASan/UBSan) and runs each for a bounded
# time from its seed corpus, then runs the soak test under valgrind (the sanitizer run of ctest
# already ran it under LeakSanitizer). Any crash, leak, timeout or error fails the step.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
seconds=${LATENTIX_FUZZ_SECONDS:-60}

bash fuzz/build.sh
for fuzzer in build-fuzz/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  seeds=fuzz/corpus/$name
  work=$(mktemp -d)   # new inputs go here; the seed corpus in the repository stays as it is
  echo "== fuzzing $name for ${seconds}s"
  rc=0
  ASAN_OPTIONS=detect_leaks=1 "$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work" "$seeds" >"$work/log" 2>&1 || rc=$?
  tail -n 8 "$work/log"
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$work/log" >&2
    echo "fuzz target $name failed; the failing input is kept in $work" >&2
    exit "$rc"
  fi
  rm -rf "$work"
done

# The regression inputs of every target must keep passing (each file run once).
for dir in fuzz/regressions/*/; do
  [ -d "$dir" ] || continue
  name=$(basename "$dir")
  [ -n "$(ls -A "$dir")" ] || continue
  echo "== regression inputs of $name"
  "build-fuzz/${name}_fuzzer" -runs=1 "$dir"/* 2>&1 | tail -n 2
done

soak=build/tests/hardening/soak_test
if [ ! -x "$soak" ]; then bash scripts/build.sh; fi
echo "== soak test under valgrind"
LATENTIX_SOAK_CYCLES=${LATENTIX_SOAK_VALGRIND_CYCLES:-1500} \
  valgrind --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect -q "$soak"
