#!/usr/bin/env bash
# The threaded tests under ThreadSanitizer: the thread team and every parallel path against the
# single-threaded bits (numeric_test's ThreadIdentity and ThreadTeam cases), and whole export
# calls (thread_identity_test), at 2, 3, 7 and 16 threads with every job split to the cell.
# Only these two executables are built, to keep the step short (about 3 minutes on 2 cores).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
exec </dev/null
bash scripts/setup.sh
dir=build-tsan
cmake -S . -B "$dir" -G Ninja -DLATENTIX_THREAD_SANITIZER=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLATENTIX_HOSTS=OFF >/dev/null
cmake --build "$dir" --parallel --target numeric_test thread_identity_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
"$dir/tests/numeric_test" --gtest_filter='Thread*' --gtest_brief=1
"$dir/tests/hardening/thread_identity_test" --gtest_brief=1
echo "35-threads: no data race found"
