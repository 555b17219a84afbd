#!/usr/bin/env bash
# Sets up, builds and runs the main job on the bundled gasoline spectra.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
bash scripts/build.sh
./build/hosts/cli/latentix pca data/gasoline.csv --exclude octane --cv
