#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test suite: the unit and
# integration tests in a release build, under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer; then the suites that
# need the real engine, Wine, the AVR compiler and clang's fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
failed=()
for preset in release asan tsan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs" || failed+=("$preset")
done

# Further suites, each its own script; each prints what it ran and fails on
# any failure.
for suite in scilab package xcos windows avr fuzz; do
  script="scripts/test-$suite.sh"
  if [ -x "$script" ]; then
    echo "== $suite tests"
    "$script" || failed+=("$suite")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
