#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Puts a serial device behind a network bridge, as in a lab: Debian's
# ser2net, with a configuration file of its own (the system's is not read),
# passes raw bytes both ways between TCP port PORT on 127.0.0.1 and DEVICE,
# set to BAUD bit/s, 8 data bits, no parity, 1 stop bit, modem lines
# ignored. One client at a time; a new connection replaces the one before.
#
#   scripts/ser2net-bridge.sh PORT DEVICE [BAUD]    (BAUD default 115200)
#
# PORT 0 takes a free port. Once ser2net listens it prints one line,
#   ser2net-bridge: listening on tcp:127.0.0.1:PORT
# with the name to give the block as its port, and runs until SIGTERM,
# SIGINT or SIGHUP (exit status 0) or until ser2net ends (1). Exit status 1
# too when ser2net is missing or does not start, 2 on bad arguments.
#
# The configuration keeps to what ser2net 4.3 (Debian 12) and 4.6
# (Debian 13) both accept.
set -uo pipefail

say() { echo "ser2net-bridge: $*" >&2; }

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  say "usage: $0 PORT DEVICE [BAUD]"
  exit 2
fi
port=$1
device=$2
baud=${3:-115200}
if ! [[ $port =~ ^[0-9]+$ ]] || [ "$port" -gt 65535 ]; then
  say "\"$port\" is not a port number from 0 to 65535"
  exit 2
fi
if ! [[ $baud =~ ^[1-9][0-9]*$ ]]; then
  say "\"$baud\" is not a line speed"
  exit 2
fi
# ser2net lives in sbin, which a user's PATH may leave out.
ser2net=$(PATH=$PATH:/usr/sbin:/sbin command -v ser2net || true)
if [ -z "$ser2net" ]; then
  say "ser2net is not installed (Debian package ser2net; scripts/setup.sh installs it)"
  exit 1
fi
if [ ! -e "$device" ]; then
  say "no device $device"
  exit 1
fi

work=$(mktemp -d)
pid=""
stop_bridge() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    # ser2net that could not take its port stays on and does not heed
    # SIGTERM: then it is killed.
    for _ in $(seq 20); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=""
  fi
  rm -rf "$work"
}
trap 'stop_bridge; exit 0' TERM INT HUP
trap 'stop_bridge' EXIT

# A port that was free a moment ago.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# True when ser2net's own socket listens on the port: another program
# that took the port in the meantime does not count.
listening() {
  local hex inode
  hex=$(printf '%04X' "$1")
  # /proc/net/tcp: local address, remote, state (0A: listening), ..., inode.
  for inode in $(awk -v p=":$hex" '$2 ~ p"$" && $4 == "0A" { print $10 }' /proc/net/tcp); do
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "socket:\[$inode\]" && return 0
  done
  return 1
}

tries=1
[ "$port" -eq 0 ] && tries=5
for _ in $(seq "$tries"); do
  bound=$port
  [ "$port" -eq 0 ] && bound=$(free_port)
  cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &korvane
  accepter: tcp,127.0.0.1,$bound
  connector: serialdev,$device,${baud}n81,local
  options:
    kickolduser: true
YAML
  # -n: in the foreground; -d: its log on standard output, here on ours
  # for errors; -u: no UUCP lock files, which need a system folder.
  "$ser2net" -d -u -c "$work/ser2net.yaml" </dev/null >"$work/ser2net.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    listening "$bound" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  if listening "$bound"; then
    echo "ser2net-bridge: listening on tcp:127.0.0.1:$bound"
    # ser2net logs each connection; its errors go on to our standard error.
    tail -n +1 -s 0.1 -f "$work/ser2net.log" --pid="$pid" >&2 &
    wait "$pid"
    rc=$?
    pid=""
    say "ser2net ended (exit status $rc)"
    exit 1
  fi
  log=$(cat "$work/ser2net.log" 2>/dev/null)
  stop_bridge
  work=$(mktemp -d)
done
say "ser2net did not listen on 127.0.0.1:$bound${log:+: $log}"
exit 1
