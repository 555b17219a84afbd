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
cd build
env -u LATENTIX_LIBRARY MPLBACKEND=Agg LATENTIX_DATA="$root/data" \
  LATENTIX_TEST_OUT="$root/build/python-plots" \
  "$root/$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
