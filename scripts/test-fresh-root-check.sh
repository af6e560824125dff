#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The host check of scripts/test-fresh-root.sh, without making any root:
# stand-ins on PATH for unshare (failing as it fails in a chroot or a
# container, or succeeding), for id (root), and for every program the
# script would go on to (debootstrap, apt-get, dpkg-query, git, tar, sudo),
# which only note that they were called. Where unshare fails, the script
# says unshare's own words and that it needs a real host, exits 1 and calls
# nothing else; --check-host says whether this host can, and stops there.
# Prints "fresh-root check: N passed, N failed" and fails on any failure.
#
#   scripts/test-fresh-root-check.sh [SCRIPT]    (default: scripts/test-fresh-root.sh)
set -uo pipefail
. "$(dirname "$0")/lib/common.sh"
script=$(realpath "${1:-scripts/test-fresh-root.sh}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fake=$work/bin
mkdir -p "$fake"
chroot_words="unshare: cannot change root filesystem propagation: Invalid argument"
cat >"$fake/unshare" <<STANDIN
#!/bin/bash
echo "unshare \$*" >>"$fake/calls"
if [ -e "$fake/unshare-fails" ]; then
  echo "$chroot_words" >&2
  exit 1
fi
exit 0
STANDIN
cat >"$fake/id" <<'STANDIN'
#!/bin/bash
echo 0
STANDIN
for tool in debootstrap apt-get dpkg-query git tar sudo flock; do
  cat >"$fake/$tool" <<STANDIN
#!/bin/bash
echo "$tool \$*" >>"$fake/calls"
exit 1
STANDIN
done
chmod +x "$fake"/*

check() {
  result "$1" "$2"
  if [ "$2" -ne 0 ]; then
    echo "fresh-root check: FAILED: $1"
    sed 's/^/    /' "$work/out"
    [ -f "$fake/calls" ] && sed 's/^/    called: /' "$fake/calls"
  fi
}

# run NAME UNSHARE_FAILS ARGS...: the script's exit status in $rc, its
# output in $work/out, the calls in $fake/calls.
run() {
  local name=$1 fails=$2
  shift 2
  rm -f "$fake/calls" "$fake/unshare-fails"
  [ "$fails" -eq 1 ] && touch "$fake/unshare-fails"
  rc=0
  env -i HOME="$work" PATH="$fake:/usr/bin:/bin" KORVANE_FRESH_ROOT_CACHE="$work/cache" \
    bash "$script" "$@" >"$work/out" 2>&1 </dev/null || rc=$?
}

calls_but_unshare() { [ -f "$fake/calls" ] && grep -v '^unshare ' "$fake/calls"; }

for mode in "run" "--check-host"; do
  args=()
  [ "$mode" = "run" ] || args=("$mode")
  run "$mode" 1 "${args[@]}"
  ok=0
  [ "$rc" -eq 1 ] || ok=1
  grep -qF "($chroot_words)" "$work/out" || ok=1
  grep -q "it needs a real host, not a chroot or a container" "$work/out" || ok=1
  grep -qi "keyring" "$work/out" && ok=1
  calls_but_unshare && ok=1
  [ -e "$work/cache" ] && ok=1
  check "$mode where unshare cannot make the namespaces: exit 1, unshare's words, a real host named, nothing else done (exit $rc)" $ok
done

run "--check-host" 0 --check-host
ok=0
[ "$rc" -eq 0 ] || ok=1
grep -q "this host can make the namespaces" "$work/out" || ok=1
grep -q -- "--mount --propagation private --pid --fork --kill-child -- true" "$fake/calls" 2>/dev/null || ok=1
calls_but_unshare && ok=1
check "--check-host where unshare can: exit 0, said, nothing else done (exit $rc)" $ok

summary "fresh-root check"
