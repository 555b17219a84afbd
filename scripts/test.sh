#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the extra steps in .ci/steps/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
bash scripts/build.sh --sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure --parallel "$(nproc)"
for step in .ci/steps/*.sh; do
  [ -e "$step" ] || continue
  echo "== $step"
  bash "$step"
done
