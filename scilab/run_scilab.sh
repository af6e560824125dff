#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs one Scilab script to its end:
#   run_scilab.sh [--graphics] [--console] SCRIPT [SCILAB_OPTION...]
#
# With --graphics it runs under a virtual display (xvfb-run, scilab -nw),
# for scripts that draw; otherwise in scilab-cli. With --console the script
# is typed at Scilab's console (its standard input) instead of given with
# -f, as a user at the console would. The script's output goes to standard
# output as it comes.
#
# Scilab 6.1.1 now and then never ends after exit(): it trips over its own
# heap while freeing its libraries at shutdown, and its crash handler then
# waits for ever. So the script prints the line "korvane-script: done"
# just before its exit(0), or "korvane-script: failed" before an exit on
# failure; once such a line is out, Scilab gets a few seconds to end and
# is stopped after that, and the run counts as a success or a failure (1).
# Any other end gives Scilab's own exit status; no end within
# KORVANE_SCILAB_SECONDS (default 600) stops Scilab and gives 124.
set -uo pipefail

graphics=0
if [ "${1:-}" = "--graphics" ]; then
  graphics=1
  shift
fi
console=0
if [ "${1:-}" = "--console" ]; then
  console=1
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: run_scilab.sh [--graphics] [--console] SCRIPT [SCILAB_OPTION...]" >&2
  exit 2
fi
script=$1
shift
# Scilab needs a UTF-8 locale: without one (no LANG, as under cron or
# env -i) it says "Localization issue" and its test_run fails every test.
# C.UTF-8 is in every Debian's C library.
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then
  export LC_ALL=C.UTF-8
fi
limit=${KORVANE_SCILAB_SECONDS:-600}
grace=5

log=$(mktemp)
pidfile=$(mktemp)
statusfile=$(mktemp)
trap 'rm -f "$log" "$pidfile" "$statusfile"' EXIT
input=/dev/null
if [ $console -eq 1 ]; then
  input=$script
else
  set -- "$@" -f "$script"
fi
if [ $graphics -eq 1 ]; then
  # A screen of 24-bit colour, and Mesa's software OpenGL with the
  # compatibility profile that Scilab's figures draw with: without either,
  # graphic windows stay blank on the virtual display.
  command=(env MESA_GL_VERSION_OVERRIDE="${MESA_GL_VERSION_OVERRIDE:-3.0COMPAT}"
           xvfb-run -a -s "-screen 0 1280x1024x24" scilab -nw -nb "$@")
else
  command=(scilab-cli -nb "$@")
fi
# Scilab runs in a session of its own, so that it can be stopped with all
# its children (the virtual display included), from a subshell that keeps
# its status, so that a stop is not announced by this shell.
(
  setsid "${command[@]}" <"$input" >"$log" 2>&1 &
  echo $! >"$pidfile"
  wait $!
  echo $? >"$statusfile"
) 2>/dev/null &
runner=$!
while [ ! -s "$pidfile" ]; do sleep 0.05; done
pid=$(cat "$pidfile")
# The Java runtime of scilab -nw announces its options on every start;
# what a stuck shutdown prints after the last line is not the script's.
tail -n +1 -f --pid="$runner" "$log" |
  sed -u '/^korvane-script: \(done\|failed\)/Q' | grep --line-buffered -v '^Picked up _JAVA_OPTIONS' &
shown=$!

rc=""
done_at=""
while kill -0 "$runner" 2>/dev/null; do
  if [ -z "$done_at" ] && grep -q '^korvane-script: \(done\|failed\)' "$log"; then
    done_at=$SECONDS
  fi
  if [ -n "$done_at" ] && [ $((SECONDS - done_at)) -ge $grace ]; then
    kill -KILL -- "-$pid" 2>/dev/null
    rc=0
    grep -q '^korvane-script: failed' "$log" && rc=1
    break
  fi
  if [ $SECONDS -ge "$limit" ]; then
    kill -KILL -- "-$pid" 2>/dev/null
    echo "run_scilab.sh: $script did not end within $limit s" >&2
    rc=124
    break
  fi
  sleep 0.2
done
wait "$runner"
wait "$shown"
if [ -z "$rc" ]; then
  rc=$(cat "$statusfile")
fi
if [ "$rc" -eq 0 ] && grep -q '^korvane-script: failed' "$log"; then
  rc=1
elif [ "$rc" -eq 0 ] && ! grep -q '^korvane-script: done' "$log"; then
  echo "run_scilab.sh: $script ended before its last line" >&2
  rc=1
fi
exit "$rc"
