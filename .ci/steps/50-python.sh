#!/usr/bin/env bash
# The Python package: the analysis library copied into python/latentix/, the package installed
# into a virtual environment that sees Debian's numpy, scikit-learn, pandas and matplotlib, and
# its tests run from outside the source tree against the installed copy.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$(pwd)
cmake --build build --target python_library >/dev/null
venv=build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index --quiet --disable-pip-version-check ./python
rm -rf python/build python/*.egg-info
cd "$root/build"
env -u LATENTIX_LIBRARY MPLBACKEND=Agg LATENTIX_DATA="$root/data" \
  LATENTIX_TEST_OUT="$root/build/python-plots" \
  "$root/$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"

# The same tests once more against the AddressSanitizer/UndefinedBehaviorSanitizer build of the
# library (scripts/test.sh built it), from a copy of the package without its own library, so
# every path Python reaches in the library runs under the sanitizers. Leak checking is off:
# the interpreter itself keeps memory at exit.
sanitized="$root/build-sanitize/src/analysis/liblatentix_analysis.so"
if [ -f "$sanitized" ]; then
  copy=$(mktemp -d)
  cp -r "$root/python/latentix" "$copy/"
  rm -rf "$copy/latentix/"*.so "$copy/latentix/__pycache__"
  cd "$root/build"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
    PYTHONPATH="$copy" LATENTIX_LIBRARY="$sanitized" MPLBACKEND=Agg \
    LATENTIX_DATA="$root/data" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    --deselect "$root/python/tests/test_loading.py::test_library_search_order" "$root/python/tests"
  rm -rf "$copy"
fi
