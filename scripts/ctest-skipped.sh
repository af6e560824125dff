#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Prints "SKIPPED: Suite.Test (reason)" for every GoogleTest case of the last
# CTest run in a build folder that skipped itself, so that a skip is never
# silent: ctest-skipped.sh BUILD_FOLDER
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  / Skipped$/ { getline reason; next }
  /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ {
    print "SKIPPED: " $4 " (" (reason == "" ? "no reason given" : reason) ")"
    reason = ""
  }' "$log"
