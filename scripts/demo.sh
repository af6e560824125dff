#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets up the machine, builds the library and runs the demo simulation
# (scilab/demos/run_demo.sh; its options, such as --mirror, pass through).
#
# --avr: the device is the project's Arduino example sketch
# (device/examples/arduino_echo, built against the Arduino core at the
# demo's speed) running on korvane-avr's simulated Arduino Uno.
# --unplug: the emulated device is stopped during the run and started again
# under the same name; the block's status output and reopening are on.
set -euo pipefail
cd "$(dirname "$0")/.."

avr=0
baud=115200
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    # Help without setting up or building anything.
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; echo; exec scilab/demos/run_demo.sh --help ;;
    --avr) avr=1 ;;
    --baud) args+=("$1"); [ $# -ge 2 ] && { baud=$2; args+=("$2"); shift; } ;;
    *) args+=("$1") ;;
  esac
  shift
done

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target korvane
if [ $avr -eq 0 ]; then
  exec scilab/demos/run_demo.sh "${args[@]}"
fi

cmake --build --preset release -j "$(nproc)" --target korvane-avr
scripts/build-sketch.sh device/examples/arduino_echo build/demo/arduino_echo.elf "$baud"
work=$(mktemp -d)
avr_pid=""
stop_board() {
  if [ -n "$avr_pid" ]; then
    kill "$avr_pid" 2>/dev/null || true
    wait "$avr_pid" 2>/dev/null || true
    # Its summary: what went over the line, and how far it lagged.
    cat "$work/avr.err" >&2
    avr_pid=""
  fi
}
trap 'stop_board; rm -rf "$work"' EXIT
build/release/tools/korvane-avr --quiet build/demo/arduino_echo.elf >"$work/avr.out" 2>"$work/avr.err" &
avr_pid=$!
for _ in $(seq 200); do
  [ -s "$work/avr.out" ] && break
  kill -0 "$avr_pid" 2>/dev/null || break
  sleep 0.05
done
port=$(sed -n 's/^korvane-avr: listening on //p' "$work/avr.out" | head -n 1)
if [ -z "$port" ]; then
  echo "demo: korvane-avr did not start:" >&2
  stop_board
  exit 1
fi
echo "demo: examples/arduino_echo on a simulated Arduino Uno (korvane-avr) on $port"
rc=0
scilab/demos/run_demo.sh --port "$port" "${args[@]}" || rc=$?
stop_board
exit $rc
