#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets up the machine, builds the library and runs the demo simulation
# (scilab/demos/run_demo.sh; its options, such as --mirror, pass through).
#
# --avr: the device is the project's Arduino example sketch
# (device/examples/arduino_echo, built against the Arduino core at the
# demo's speed) running on korvane-avr's simulated Arduino Uno.
# --tcp: the emulated device (korvane-device, or korvane-avr with --avr)
# listens on a TCP port of 127.0.0.1, and the block's port is
# tcp:127.0.0.1:PORT.
# --ser2net: the emulated device on a pseudo-terminal behind ser2net, a
# serial-to-network bridge (scripts/ser2net-bridge.sh), and the block's
# port is the bridge's, tcp:127.0.0.1:PORT.
# --unplug: the emulated device is stopped during the run and started again
# under the same name; the block's status output and reopening are on.
# --lockstep: with korvane-avr (as --avr), the block waits up to 100 ms for
# each answer and the run is not paced: two runs, their traces compared,
# and one without the wait, how often the answer was not there.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

avr=0
net=""
baud=115200
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    # Help without setting up or building anything.
    -h|--help) sed -n '3,19p' "$0" | sed 's/^# \{0,1\}//'; echo; exec scilab/demos/run_demo.sh --help ;;
    --avr) avr=1 ;;
    --lockstep) avr=1; args+=("$1") ;;
    --tcp|--ser2net)
      if [ -n "$net" ] && [ "$net" != "${1#--}" ]; then
        echo "demo: --tcp or --ser2net, not both" >&2
        exit 2
      fi
      net=${1#--} ;;
    --baud) args+=("$1"); [ $# -ge 2 ] && { baud=$2; args+=("$2"); shift; } ;;
    *) args+=("$1") ;;
  esac
  shift
done
for a in "${args[@]}"; do
  case "$a" in
    --mirror|--port|--unplug)
      if [ $avr -eq 1 ] || [ -n "$net" ]; then
        echo "demo: $a is a device of its own; not with --avr, --tcp or --ser2net" >&2
        exit 2
      fi ;;
  esac
done

scripts/setup.sh
# The checkout's toolbox: the block's library and the facts its macros read.
build release korvane korvane_facts_sci
if [ $avr -eq 0 ] && [ -z "$net" ]; then
  exec scilab/demos/run_demo.sh "${args[@]}"
fi

# The device, then on a TCP port (--tcp) or a pseudo-terminal.
listen=()
[ "$net" = tcp ] && listen=(--listen tcp:0)
if [ $avr -eq 1 ]; then
  build release korvane-avr
  scripts/build-sketch.sh device/examples/arduino_echo build/demo/arduino_echo.elf "$baud"
  tool=korvane-avr
  device_args=(--quiet "${listen[@]}" build/demo/arduino_echo.elf)
  what="examples/arduino_echo on a simulated Arduino Uno (korvane-avr)"
else
  build release korvane-device
  tool=korvane-device
  device_args=(--quiet "${listen[@]}" echo)
  what="device emulator (korvane-device echo)"
fi
work=$(mktemp -d)
device_pid=""
bridge_pid=""
# Stops a program started here; its standard error, the summary of what
# went over the line, is shown.
stop() {
  local pid=$1 err=$2
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    cat "$err" >&2
  fi
}
stop_all() {
  stop "$bridge_pid" "$work/bridge.err"
  bridge_pid=""
  stop "$device_pid" "$work/device.err"
  device_pid=""
}
trap 'stop_all; rm -rf "$work"' EXIT

# Waits for the "NAME: listening on PORT" line of the program `pid`
# writing to `out`, and prints PORT.
listening_on() {
  local pid=$1 out=$2 name=$3
  for _ in $(seq 200); do
    [ -s "$out" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  sed -n "s/^$name: listening on //p" "$out" | head -n 1
}

build/release/tools/$tool "${device_args[@]}" >"$work/device.out" 2>"$work/device.err" &
device_pid=$!
port=$(listening_on "$device_pid" "$work/device.out" "$tool")
if [ -z "$port" ]; then
  echo "demo: $tool did not start:" >&2
  exit 1
fi
echo "demo: $what on $port"
if [ "$net" = ser2net ]; then
  scripts/ser2net-bridge.sh 0 "$port" "$baud" >"$work/bridge.out" 2>"$work/bridge.err" &
  bridge_pid=$!
  bridged=$(listening_on "$bridge_pid" "$work/bridge.out" ser2net-bridge)
  if [ -z "$bridged" ]; then
    echo "demo: the ser2net bridge did not start:" >&2
    exit 1
  fi
  echo "demo: ser2net bridges $bridged to $port"
  port=$bridged
fi
rc=0
scilab/demos/run_demo.sh --port "$port" "${args[@]}" || rc=$?
stop_all
exit $rc
