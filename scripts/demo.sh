#!/usr/bin/env bash
# Sets up the machine, builds the library and runs the demo simulation.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target korvane
if [ -x scilab/demos/run_demo.sh ]; then
  exec scilab/demos/run_demo.sh "$@"
fi
echo "library built: build/release/src/libkorvane.so"
