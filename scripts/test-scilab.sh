#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the Scilab toolbox's engine tests (scilab/tests/unit_tests/*.tst) in
# scilab-cli through Scilab's own test_run, one test per Scilab process and
# each with a time limit, so that a hang fails its test instead of the run.
# Prints "scilab: N passed, N failed" and exits non-zero on any failure.
#
# The block's library is build/release/src/libkorvane.so, built here when
# missing or stale; set KORVANE_LIBRARY to test another build instead. The
# test of the dialog's verdicts also runs the library's own check through
# korvane-params-verdicts, built here too unless KORVANE_PARAMS_VERDICTS
# names one.
# korvane-avr and the Arduino sketches of the firmware tests come from the
# release build too, built here.
set -uo pipefail
. "$(dirname "$0")/lib/common.sh"
repo=$korvane_root
use_utf8_locale

# korvane_facts_sci: the facts the checkout's macros read, written from the
# library's tables.
targets=(korvane_facts_sci korvane-avr avr_sketches)
[ -z "${KORVANE_LIBRARY:-}" ] && targets+=(korvane)
# korvane-device: the device of the status and reopening tests.
targets+=(korvane-device)
if [ -z "${KORVANE_PARAMS_VERDICTS:-}" ]; then
  targets+=(korvane-params-verdicts)
  export KORVANE_PARAMS_VERDICTS=$(build_dir release)/tests/block/korvane-params-verdicts
fi
build release "${targets[@]}" >/dev/null ||
  { echo "scilab: FAILED: the engine tests need ${targets[*]}, which did not build"; exit 1; }

limit=${KORVANE_SCILAB_TEST_SECONDS:-300}
for test in scilab/tests/unit_tests/*.tst; do
  name=$(basename "$test" .tst)
  log=$(mktemp)
  start=$SECONDS
  timeout -k 10 "$limit" scilab-cli -nb -e \
    "ok = test_run('$repo/scilab', '$name', ['no_check_ref', 'show_error']); exit(bool2s(~ok));" \
    </dev/null >"$log" 2>&1
  rc=$?
  took=$((SECONDS - start))
  result "$name" $rc
  if [ $rc -eq 0 ]; then
    echo "scilab: $name passed (${took} s)"
  else
    if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
      echo "scilab: $name FAILED: no result within $limit s"
    else
      echo "scilab: $name FAILED (${took} s):"
    fi
    sed -n '/^ *[0-9]*\/[0-9]* - /,/^ *Summary/p;/Details/,$p' "$log" | sed 's/^/    /' | head -80
  fi
  rm -f "$log"
done

summary scilab
