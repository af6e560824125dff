#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The fuzz part of the test command: builds the fuzz preset (clang with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each
# target briefly on its seed corpus, about a minute in all. Prints the
# executions per second and the total executions of each target; fails on
# any crash, leak or failed check. The longer run is scripts/fuzz.sh.
#
#   scripts/test-fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-20}
targets=(receive params base64)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: FAILED: clang++ is not installed (scripts/setup.sh installs clang and libclang-rt-dev)"
  exit 1
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

# A scratch folder per run: the fuzzer's new inputs and any crash land
# there, the committed seeds stay as they are, and a port name the parse
# fuzzer makes can name no file of the tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
printf '%-10s %12s %14s %8s\n' target exec/s executions result
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/new" "$work/$t/crash"
  log="$work/$t/log"
  rc=0
  (cd "$work/$t" && "$root/build/fuzz/tests/fuzz/fuzz_$t" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$work/$t/crash/" \
      new "$root/tests/fuzz/corpus/$t" >"$log" 2>&1) || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  result=ok
  if [ "$rc" -ne 0 ]; then
    result="FAILED($rc)"
    status=1
  fi
  printf '%-10s %12s %14s %8s\n' "$t" "${rate:-?}" "${execs:-?}" "$result"
  if [ "$rc" -ne 0 ]; then
    grep -E 'check failed|ERROR|SUMMARY|runtime error' "$log" | head -20 || true
    for crash in "$work/$t/crash"/*; do
      [ -e "$crash" ] || continue
      echo "fuzz: $t input that failed, base64: $(base64 -w0 "$crash")"
    done
  fi
done
exit $status
