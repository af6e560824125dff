#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Cross-builds korvane.dll and the Windows suites with MinGW-w64 and runs them
# with CTest under Wine, in a throw-away Wine prefix whose COM ports are
# pseudo-terminals; tests/windows/pty_device.py plays the devices on their
# Linux side.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
scripts/setup.sh

echo "== windows build"
build windows

# A fresh, quiet, headless prefix outside the tree (about 700 MB).
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
device_pid=""
finish() {
  # Wine goes first: a server that sees a pseudo-terminal's other end close
  # floods its output.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "$device_pid" ]; then
    kill "$device_pid" 2>/dev/null || true
    wait "$device_pid" 2>/dev/null || true
  fi
  rm -rf "$WINEPREFIX"
}
trap finish EXIT

# One persistent server, and the prefix's services started once, both cut off
# from this script's output: otherwise every test pays for a server start,
# and CTest can hang on a pipe that a Wine process inherited.
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1

# COM5 echoes, COM12 answers frames, COM9 answers frames and goes away for a
# second when it is sent the byte 255, COM7 refuses every setting (Wine
# opens /dev/null as a port but cannot configure it), COM8 is missing.
ready="$WINEPREFIX/devices-ready"
# tcp and udp answer frames too, on ports of 127.0.0.1 named in the ready file.
python3 tests/windows/pty_device.py "$WINEPREFIX/dosdevices" "$ready" com5=echo com12=frames com9=unplugging \
  tcp=frames udp=frames </dev/null &
device_pid=$!
for _ in $(seq 100); do
  [ -e "$ready" ] && break
  kill -0 "$device_pid" 2>/dev/null || { echo "test-windows: the pty devices did not start"; exit 1; }
  sleep 0.1
done
[ -e "$ready" ] || { echo "test-windows: the pty devices did not start"; exit 1; }
ln -sfn /dev/null "$WINEPREFIX/dosdevices/com7"
rm -f "$WINEPREFIX/dosdevices/com8"
tcp_port=$(sed -n 's/^tcp //p' "$ready")
udp_port=$(sed -n 's/^udp //p' "$ready")
export KORVANE_NET_TCP=tcp:127.0.0.1:$tcp_port KORVANE_NET_UDP=udp:127.0.0.1:$udp_port
export KORVANE_COM_ECHO=COM5 KORVANE_COM_FRAMES=COM12 KORVANE_COM_UNPLUGGING=COM9 KORVANE_COM_REFUSING=COM7 \
  KORVANE_COM_MISSING=COM8

echo "== windows tests (under $(wine --version))"
rc=0
if ! ctest --preset windows -j "$(build_jobs)"; then
  # Wine itself now and then ends a program at its start, with no output and
  # before any test ran; such a failure says nothing of the code. The failed
  # tests run once more, named, and must pass then.
  echo "test-windows: rerunning the failed tests once:"
  sed 's/^/  /' build/windows/Testing/Temporary/LastTestsFailed.log 2>/dev/null
  ctest --preset windows --rerun-failed --output-on-failure || rc=$?
fi
scripts/ctest-skipped.sh build/windows
exit $rc
