#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets up the machine, builds the benchmarks and runs them; each prints its
# ratio against the peers it is measured with, and the figures that have a
# goal print it beside them, with the figure before the change they belong
# to (bench_net: the network lines' round trips against bare sockets,
# back-to-back frames and an idle TCP instance; bench_lockstep: a round trip
# that waits for the answer against the bare write-then-poll loop). A short soak run gives the
# threaded throughput. The figures with a goal are gathered again at the end.
#
# The step's figures compare what runs side by side in one program, in turn
# (each first every other time) and over several runs, and print the median
# ratio: bench_block the mirror step against the unavoidable CRC and base64
# of its frame, bench_threaded the threaded step against the mirror step,
# scilab_cost the engine's runs of a block and of 200 in a chain against
# gains. The machine's other load still shows in the absolute times.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
scripts/setup.sh
build bench

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 2>&1 | tee -a "$log"
done

# Threaded throughput: the soak's frames per second over a short run.
echo "== soak"
soak_out=$(scripts/soak.sh 10 0 2>&1) || true
echo "$soak_out"
rate=$(printf '%s\n' "$soak_out" | sed -n 's/^soak: frames sent [0-9]* (\([0-9]*\)\/s).*lost \([0-9]*\).*/\1 \2/p')
if [ -n "$rate" ]; then
  set -- $rate
  printf '  soak throughput: %s frames/s, %s lost (goal: at least 116100, 90 %% of 129000, and 0 lost; before: 129000 frames/s on the development machine)\n' \
    "$1" "$2" | tee -a "$log"
else
  echo "  soak throughput: the soak did not report (goal: at least 116100 frames/s, 0 lost)" | tee -a "$log"
fi

# The block's cost in the real engine, against a built-in gain block.
echo "== scilab_cost"
KORVANE_LIBRARY="$PWD/build/bench/src/libkorvane.so" scilab/run_scilab.sh bench/scilab_cost.sce | tee -a "$log"

echo "== figures with a goal"
grep -E 'goal' "$log" | sed 's/^ *//'
