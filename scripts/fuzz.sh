#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The long fuzz run, its own command: every target (or those named) for the
# given time, all at once, one process each. The inputs the fuzzer finds are
# kept in build/fuzz/corpus/<target> and grow from run to run; failing inputs
# go to build/fuzz/crashes/<target>. Prints executions per second and total
# executions of each target; exits non-zero on any crash.
#
#   scripts/fuzz.sh [seconds per target, default 600] [target...]
#   targets: receive params base64
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(receive params base64)

scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

out="$root/build/fuzz"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/crashes/$t" "$out/run/$t"
  echo "fuzz: $t for ${seconds}s"
  (cd "$out/run/$t" && exec "$out/tests/fuzz/fuzz_$t" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$out/crashes/$t/" \
      "$out/corpus/$t" "$root/tests/fuzz/corpus/$t" >"$out/run/$t/log" 2>&1) &
  pids+=($!)
done

status=0
printf '%-10s %12s %14s %8s %8s\n' target exec/s executions corpus result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  log="$out/run/$t/log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  size=$(find "$out/corpus/$t" -type f | wc -l)
  result=ok
  if [ "$rc" -ne 0 ]; then result="FAILED($rc)"; status=1; fi
  printf '%-10s %12s %14s %8s %8s\n' "$t" "${rate:-?}" "${execs:-?}" "$size" "$result"
  if [ "$rc" -ne 0 ]; then
    grep -E 'check failed|ERROR|SUMMARY|runtime error' "$log" | head -20 || true
    echo "fuzz: failing inputs in build/fuzz/crashes/$t; log in build/fuzz/run/$t/log"
  fi
done
exit $status
