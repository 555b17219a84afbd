#!/usr/bin/env bash
# The threaded tests under ThreadSanitizer: the thread team and every parallel path against the
# single-threaded bits (numeric_test), and whole export calls at several thread counts
# (thread_identity_test), each on teams of 3 and 16 threads with every job split to the cell.
# Only these two executables are built, to keep the step short on a small machine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
exec </dev/null
bash scripts/setup.sh
dir=build-tsan
cmake -S . -B "$dir" -G Ninja -DLATENTIX_THREAD_SANITIZER=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLATENTIX_HOSTS=OFF >/dev/null
cmake --build "$dir" --parallel --target numeric_test thread_identity_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
for threads in 3 16; do
  echo "35-threads: $threads threads"
  LATENTIX_THREADS=$threads LATENTIX_GRAIN=1 "$dir/tests/numeric_test" --gtest_brief=1
done
"$dir/tests/hardening/thread_identity_test" --gtest_brief=1
echo "35-threads: no data race found"
