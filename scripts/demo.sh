#!/usr/bin/env bash
# Sets up the machine, builds the library and runs the demo simulation
# (scilab/demos/run_demo.sh; its options, such as --mirror, pass through).
set -euo pipefail
cd "$(dirname "$0")/.."
for arg in "$@"; do
  case "$arg" in
    -h|--help) exec scilab/demos/run_demo.sh --help ;;
  esac
done
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target korvane
exec scilab/demos/run_demo.sh "$@"
