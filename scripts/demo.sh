#!/usr/bin/env bash
# Sets up, builds and runs the main job on the bundled gasoline spectra.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
bash scripts/build.sh
./build/hosts/pca_example data/gasoline.csv
