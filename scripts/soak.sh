#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The soak run, its own command (not part of the tests): one block in
# threaded mode against the device emulator (korvane-device echo) on a
# pseudo-terminal, as fast as the line carries frames, for SECONDS; then the
# same for VALGRIND_SECONDS under valgrind's memcheck (no errors, no leak).
# Prints frames sent, echoed, accepted and lost, resident memory and
# processor time; fails on a lost or wrong frame, memory growth, a memcheck
# error or a leak.
#
#   scripts/soak.sh [SECONDS, default 60] [VALGRIND_SECONDS, default 10; 0 skips]
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
seconds=${1:-60}
vg_seconds=${2:-10}
build=build/fault-release

scripts/setup.sh
cmake --preset release -B "$build" >/dev/null
targets=(korvane-soak)
if cmake --build "$build" --target help | grep -c '^\.\.\. korvane-device$' >/dev/null; then
  targets+=(korvane-device)
fi
cmake --build "$build" -j "$(build_jobs)" --target "${targets[@]}"

soak="$build/tests/fault/korvane-soak"
device=()
if [ -x "$build/tools/korvane-device" ]; then
  device=(--device "$build/tools/korvane-device")
else
  echo "soak: korvane-device is not built; the soak plays the device with a thread"
fi

status=0
echo "== soak for ${seconds}s"
"$soak" --seconds "$seconds" "${device[@]}" || status=1

if [ "$vg_seconds" != 0 ]; then
  echo "== soak for ${vg_seconds}s under valgrind memcheck"
  # Resident memory means nothing under valgrind: not checked there.
  # Fair scheduling: valgrind runs one thread at a time, and a busy worker
  # would otherwise keep the simulation thread from its turn.
  valgrind --tool=memcheck --fair-sched=yes --error-exitcode=3 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    "$soak" --seconds "$vg_seconds" --max-growth -1 "${device[@]}" 2>"$build/soak-valgrind.log" || status=1
  grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|All heap blocks were freed' \
    "$build/soak-valgrind.log" | sed 's/^==[0-9]*== /valgrind: /'
fi
[ $status -eq 0 ] && echo "soak: passed" || echo "soak: FAILED"
exit $status
