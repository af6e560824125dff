#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets up the machine, then builds and runs every test suite: the unit and
# integration tests in a release build, under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer; then the set-up
# path, and the suites that need the real engine, Wine, the AVR compiler,
# clang's fuzzer and the toolbox's archives. Every suite runs; one that cannot run fails. Ends with
# "N passed, N failed", counting suites.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
scripts/setup.sh

for preset in release asan tsan; do
  echo "== $preset build"
  rc=0
  build "$preset" || rc=$?
  if [ $rc -ne 0 ]; then
    echo "== $preset: FAILED: the build failed"
    result "$preset" 1
    continue
  fi
  echo "== $preset tests"
  rc=0
  ctest --preset "$preset" -j "$(build_jobs)" || rc=$?
  scripts/ctest-skipped.sh "build/$preset"
  result "$preset" $rc
done

# Further suites, each its own script scripts/test-NAME.sh; each prints what
# it ran and fails on any failure, or when it cannot run. These must be
# there; a suite script added later runs too, after them. test-fresh-root.sh
# is not one: it runs this command in new roots (CI runs it after this).
suites=(setup scilab package xcos windows avr fuzz)
for script in scripts/test-*.sh; do
  suite=${script#scripts/test-}
  suite=${suite%.sh}
  case " ${suites[*]} fresh-root " in
    *" $suite "*) ;;
    *) suites+=("$suite") ;;
  esac
done
for suite in "${suites[@]}"; do
  script="scripts/test-$suite.sh"
  echo "== $suite tests"
  rc=0
  if [ -f "$script" ]; then
    bash "$script" || rc=$?
  else
    echo "== $suite: FAILED: $script is missing"
    rc=1
  fi
  result "$suite" $rc
done

echo "== passed: ${passed_names[*]:-none}"
if [ "$failed" -gt 0 ]; then
  echo "== FAILED: ${failed_names[*]}"
fi
summary
