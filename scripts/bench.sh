#!/usr/bin/env bash
# Sets up the machine, builds the benchmarks and runs them; each prints its
# ratio against the peers it is measured with.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 2>&1
done
# The block's cost in the real engine, against a built-in gain block.
echo "== scilab_cost"
KORVANE_LIBRARY="$PWD/build/bench/src/libkorvane.so" scilab/run_scilab.sh bench/scilab_cost.sce
