#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The demo simulation: a sine wave and a ramp sent through the block to a
# device and received back, a table of both, and a plot written as a PNG.
#
#   run_demo.sh                  an emulated device on a pseudo-terminal
#   run_demo.sh --mirror         mirror mode: no device at all
#   run_demo.sh --port PATH      a real device on PATH, which must send
#                                every frame back (formats f and w); or a
#                                network port, tcp:HOST:PORT, udp:HOST:PORT
#   run_demo.sh --unplug         the emulated device behind a symbolic link
#                                (as /dev/serial/by-id names an adapter),
#                                with the block's status output and reopening
#                                on: the device is stopped 2 s into the run
#                                and started again under the same name a
#                                second later; the table and the plot show
#                                the link drop to 0 and come back
#   run_demo.sh --lockstep       the block waits up to 100 ms for each answer
#                                and the run is not paced: it runs twice and
#                                the two traces are compared, then once
#                                without the wait
# Options: --threaded (a worker thread does the port I/O), --baud N,
# --plot FILE (default build/demo/korvane_demo.png), --save-zcos (also
# writes the demo's diagram for Xcos, in mirror mode, to
# build/demo/korvane_demo.zcos), --update-shipped-zcos (writes it over
# scilab/demos/korvane_demo.zcos, the diagram the toolbox ships).
# The run ends within KORVANE_DEMO_SECONDS (default 60) whatever the
# device does.
# The same from the environment: KORVANE_DEMO_MODE=mirror,
# KORVANE_DEMO_PORT, KORVANE_DEMO_THREADED=1, KORVANE_DEMO_BAUD,
# KORVANE_DEMO_PLOT.
#
# Needs the block's library and the toolbox's facts (scripts/demo.sh builds
# both), scilab and xvfb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cd "$repo"

mode=${KORVANE_DEMO_MODE:-device}
port=${KORVANE_DEMO_PORT:-}
[ -n "$port" ] && mode=port
threaded=${KORVANE_DEMO_THREADED:-0}
baud=${KORVANE_DEMO_BAUD:-115200}
plot=${KORVANE_DEMO_PLOT:-$repo/build/demo/korvane_demo.png}
zcos=""
unplug=0
lockstep=${KORVANE_DEMO_LOCKSTEP:-0}
while [ $# -gt 0 ]; do
  case "$1" in
    --mirror) mode=mirror ;;
    --unplug) unplug=1 ;;
    --lockstep) lockstep=1 ;;
    --port) [ $# -ge 2 ] || { echo "run_demo.sh: --port needs a path" >&2; exit 2; }
            mode=port; port=$2; shift ;;
    --threaded) threaded=1 ;;
    --baud) [ $# -ge 2 ] || { echo "run_demo.sh: --baud needs a number" >&2; exit 2; }
            baud=$2; shift ;;
    --plot) [ $# -ge 2 ] || { echo "run_demo.sh: --plot needs a file" >&2; exit 2; }
            plot=$2; shift ;;
    --save-zcos) zcos=$repo/build/demo/korvane_demo.zcos ;;
    --update-shipped-zcos) zcos=$here/korvane_demo.zcos ;;
    -h|--help) sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run_demo.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done
case "$plot" in /*) ;; *) plot=$PWD/$plot ;; esac
mkdir -p "$(dirname "$plot")"
[ -z "$zcos" ] || mkdir -p "$(dirname "$zcos")"

if [ $unplug -eq 1 ] && [ "$mode" != device ]; then
  echo "run_demo.sh: --unplug needs the emulated device (not --mirror or --port)" >&2
  exit 2
fi

device_pid=""
replug_pid=""
work=$(mktemp -d)
cleanup() {
  for pid in $device_pid $replug_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits for a device emulator to name its pseudo-terminal in $1.
wait_for_port() {
  for _ in $(seq 100); do
    if [ -s "$1" ]; then
      return 0
    fi
    if ! kill -0 "$device_pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.05
  done
  return 1
}

case "$mode" in
  mirror) port=mirror ;;
  port)
    # As the block names devices: a bare name is one in /dev; network
    # ports are not files.
    case "$port" in mirror*|tcp:*|udp:*) device="" ;; /*) device=$port ;; *) device=/dev/$port ;; esac
    if [ -n "$device" ] && [ ! -e "$device" ]; then
      echo "demo: $device does not exist; is the device plugged in? (ls /dev/ttyUSB* /dev/ttyACM*)" >&2
      exit 1
    fi
    ;;
  device)
    # The project's device emulator, in echo mode; the toolbox's own small
    # echo device when the emulator cannot be built.
    emulator=build/release/tools/korvane-device
    if [ ! -x "$emulator" ]; then
      cmake --build --preset release --target korvane-device >/dev/null 2>&1 || true
    fi
    if [ $unplug -eq 1 ] && [ ! -x "$emulator" ]; then
      echo "demo: --unplug needs korvane-device (cmake --build --preset release --target korvane-device)" >&2
      exit 1
    fi
    link_args=()
    # The name the block opens: a symbolic link that the device makes each
    # time it starts, as udev makes /dev/serial/by-id/... for an adapter.
    [ $unplug -eq 1 ] && link_args=(--link "$work/korvane-unplug")
    if [ -x "$emulator" ]; then
      "$emulator" --quiet "${link_args[@]}" echo >"$work/device.out" 2>"$work/device.err" &
      device_pid=$!
      wait_for_port "$work/device.out" || { cat "$work/device.err" >&2; exit 1; }
      port=$(sed -n 's/^korvane-device: listening on //p' "$work/device.out" | head -1)
      echo "demo: device emulator (korvane-device echo) on $port"
      if [ $unplug -eq 1 ]; then
        echo "demo: the block opens $work/korvane-unplug, a symbolic link to it"
        port=$work/korvane-unplug
        # Once the simulation has started: the device stopped 2 s in, and
        # started again under the same name a second later (this subshell
        # becomes it).
        (
          for _ in $(seq 1200); do [ -e "$work/started" ] && break; sleep 0.05; done
          sleep 2
          kill "$device_pid" 2>/dev/null
          echo "demo: device unplugged (korvane-device stopped)"
          sleep 1
          echo "demo: device plugged in again under the same name"
          exec "$emulator" --quiet "${link_args[@]}" echo >"$work/device2.out" 2>"$work/device2.err"
        ) &
        replug_pid=$!
      fi
    else
      python3 "$repo/scilab/tests/echo_device.py" "$work/device.port" &
      device_pid=$!
      wait_for_port "$work/device.port" || exit 1
      port=$(head -1 "$work/device.port")
      echo "demo: echoing device (scilab/tests/echo_device.py) on $port"
    fi
    ;;
  *) echo "run_demo.sh: KORVANE_DEMO_MODE must be mirror or device" >&2; exit 2 ;;
esac

export KORVANE_DEMO_PORT=$port KORVANE_DEMO_THREADED=$threaded KORVANE_DEMO_BAUD=$baud
export KORVANE_DEMO_PLOT=$plot KORVANE_DEMO_ZCOS=$zcos
if [ $unplug -eq 1 ]; then
  export KORVANE_DEMO_UNPLUG=1 KORVANE_DEMO_STARTED=$work/started
fi
[ "$lockstep" = 1 ] && export KORVANE_DEMO_LOCKSTEP=1
# Scilab's graphics need a display; a hidden figure on a virtual one is
# enough to export the plot.
limit=${KORVANE_DEMO_SECONDS:-60}
set +e
KORVANE_SCILAB_SECONDS=$limit "$repo/scilab/run_scilab.sh" --graphics "$here/korvane_demo.sce"
rc=$?
set -e
if [ $rc -eq 124 ]; then
  echo "demo: stopped after $limit s; check that $port is the device's port, that it is connected and" \
       "not held by another program, and that it takes frames at $baud bit/s" >&2
fi
exit $rc
