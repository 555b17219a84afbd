#!/usr/bin/env bash
# Configures and builds into build/ (release) or, with --sanitize, build-sanitize/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir=build; extra=()
if [ "${1:-}" = "--sanitize" ]; then dir=build-sanitize; extra=(-DLATENTIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo); fi
cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" --parallel
