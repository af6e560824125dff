#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Fuzzing: builds the fuzz preset (clang with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs its targets. Prints executions
# per second, total executions and corpus size of each target; fails on any
# crash, leak or failed check.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#       The long run, its own command: every target (or those named) for
#       SECONDS (default 600), all at once, one process each. The inputs
#       the fuzzer finds are kept in build/fuzz/corpus/<target> and grow
#       from run to run; failing inputs go to build/fuzz/crashes/<target>.
#   scripts/fuzz.sh --short [SECONDS]
#       The test command's part (scripts/test-fuzz.sh): each target in turn
#       for SECONDS (default 20) on its seeds, about a minute in all, in a
#       scratch folder: the fuzzer's new inputs and any crash land there,
#       the committed seeds stay as they are, and a port name the parse
#       fuzzer makes can name no file of the tree. A failing input is
#       printed in base64.
#   targets: receive params base64
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
root=$korvane_root
all_targets=(receive params base64)

short=0
if [ "${1:-}" = --short ]; then
  short=1
  shift
fi
if [ $short -eq 1 ]; then
  seconds=${1:-20}
  targets=("${all_targets[@]}")
else
  seconds=${1:-600}
  shift || true
  targets=("$@")
  [ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
  scripts/setup.sh
fi

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: FAILED: clang++ is not installed (scripts/setup.sh installs clang and libclang-rt-dev)"
  exit 1
fi
build fuzz

if [ $short -eq 1 ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
else
  out=$(build_dir fuzz)
fi

# start TARGET: one fuzzer in the background, its pid in $pid; the new
# inputs it finds go to $out/corpus/TARGET.
start() {
  local t=$1
  mkdir -p "$out/corpus/$t" "$out/crashes/$t" "$out/run/$t"
  [ $short -eq 1 ] || echo "fuzz: $t for ${seconds}s"
  (cd "$out/run/$t" && exec "$(build_dir fuzz)/tests/fuzz/fuzz_$t" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$out/crashes/$t/" \
      "$out/corpus/$t" "$root/tests/fuzz/corpus/$t" >"$out/run/$t/log" 2>&1) &
  pid=$!
}

# report TARGET STATUS: the target's line of the table, and on a failure
# what it said and where its failing inputs are.
status=0
report() {
  local t=$1 rc=$2 log=$out/run/$1/log execs rate size line
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  size=$(find "$out/corpus/$t" -type f | wc -l)
  line=ok
  if [ "$rc" -ne 0 ]; then line="FAILED($rc)"; status=1; fi
  printf '%-10s %12s %14s %8s %8s\n' "$t" "${rate:-?}" "${execs:-?}" "$size" "$line"
  [ "$rc" -eq 0 ] && return 0
  grep -E 'check failed|ERROR|SUMMARY|runtime error' "$log" | head -20 || true
  if [ $short -eq 1 ]; then
    for crash in "$out/crashes/$t"/*; do
      [ -e "$crash" ] || continue
      echo "fuzz: $t input that failed, base64: $(base64 -w0 "$crash")"
    done
  else
    echo "fuzz: failing inputs in build/fuzz/crashes/$t; log in build/fuzz/run/$t/log"
  fi
}

if [ $short -eq 1 ]; then
  printf '%-10s %12s %14s %8s %8s\n' target exec/s executions corpus result
  for t in "${targets[@]}"; do
    start "$t"
    rc=0
    wait "$pid" || rc=$?
    report "$t" $rc
  done
else
  pids=()
  for t in "${targets[@]}"; do
    start "$t"
    pids+=("$pid")
  done
  printf '%-10s %12s %14s %8s %8s\n' target exec/s executions corpus result
  for i in "${!targets[@]}"; do
    rc=0
    wait "${pids[$i]}" || rc=$?
    report "${targets[$i]}" $rc
  done
fi
exit $status
