#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The set-up path of scripts/setup.sh, run with stand-ins for dpkg-query,
# apt-get, sudo and id, as root and as a user, in an empty environment
# whose PATH holds nothing else but bash and grep: nothing missing calls
# nothing; something missing calls apt-get update once and apt-get install
# with the missing names, through sudo -E only when not root; a failing
# update or install stops the script with its message and a non-zero exit.
# Prints "setup: N passed, N failed" and fails on any failure.
#
#   scripts/test-setup.sh [SETUP_SCRIPT]    (default: scripts/setup.sh)
set -uo pipefail
. "$(dirname "$0")/lib/common.sh"
setup=$(realpath "${1:-scripts/setup.sh}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fake=$work/bin
mkdir -p "$fake"
for tool in bash grep; do
  ln -s "$(command -v "$tool")" "$fake/$tool"
done

# The stand-ins read their settings from files in $fake and write one line
# per call to $fake/calls. dpkg-query knows every package as installed but
# those listed in $fake/missing; apt-get fails the commands listed in
# $fake/failing; id prints the uid in $fake/uid; sudo runs its command as
# the real one does (with -E keeping the environment, without it not).
cat >"$fake/dpkg-query" <<'STANDIN'
#!/bin/bash
here=${0%/*}
name=${*: -1}
while read -r m; do
  if [ "$m" = "$name" ]; then
    echo "dpkg-query: no packages found matching $name" >&2
    exit 1
  fi
done <"$here/missing"
printf 'install ok installed'
STANDIN
cat >"$fake/apt-get" <<'STANDIN'
#!/bin/bash
here=${0%/*}
echo "apt-get $* (DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-unset})" >>"$here/calls"
while read -r f; do
  [ "$f" = "$1" ] && { echo "E: stand-in apt-get $1 fails" >&2; exit 100; }
done <"$here/failing"
exit 0
STANDIN
cat >"$fake/id" <<'STANDIN'
#!/bin/bash
here=${0%/*}
[ "$1" = "-u" ] || { echo "id stand-in: only -u" >&2; exit 1; }
read -r u <"$here/uid"
echo "$u"
STANDIN
cat >"$fake/sudo" <<'STANDIN'
#!/bin/bash
here=${0%/*}
echo "sudo $*" >>"$here/calls"
if [ "$1" = "-E" ]; then
  shift
  exec "$@"
fi
exec /usr/bin/env -i PATH="$PATH" "$@"
STANDIN
chmod +x "$fake"/dpkg-query "$fake"/apt-get "$fake"/id "$fake"/sudo

install_args="install -y -q --no-install-recommends clang scilab-cli"
# name | uid | missing | failing | expected exit (0 or "fail") | expected
# message | expected calls, separated by ";"
cases=(
  "root, nothing missing|0|||0||"
  "user, nothing missing|1000|||0||"
  "root, two missing|0|clang scilab-cli||0|setup: installing clang scilab-cli|apt-get update -q (DEBIAN_FRONTEND=noninteractive);apt-get $install_args (DEBIAN_FRONTEND=noninteractive)"
  "user, two missing|1000|clang scilab-cli||0|setup: installing clang scilab-cli|sudo -E apt-get update -q;apt-get update -q (DEBIAN_FRONTEND=noninteractive);sudo -E apt-get $install_args;apt-get $install_args (DEBIAN_FRONTEND=noninteractive)"
  "root, install fails|0|clang scilab-cli|install|fail|setup: apt-get install failed|apt-get update -q (DEBIAN_FRONTEND=noninteractive);apt-get $install_args (DEBIAN_FRONTEND=noninteractive)"
  "user, install fails|1000|clang scilab-cli|install|fail|setup: apt-get install failed|sudo -E apt-get update -q;apt-get update -q (DEBIAN_FRONTEND=noninteractive);sudo -E apt-get $install_args;apt-get $install_args (DEBIAN_FRONTEND=noninteractive)"
  "root, update fails|0|clang scilab-cli|update|fail|setup: apt-get update failed|apt-get update -q (DEBIAN_FRONTEND=noninteractive)"
  "user without sudo|1000|clang scilab-cli||fail|run scripts/setup.sh as root, or install sudo|"
)

for c in "${cases[@]}"; do
  IFS='|' read -r name uid missing failing want_exit want_message want_calls <<<"$c"
  echo "$uid" >"$fake/uid"
  tr ' ' '\n' <<<"$missing" >"$fake/missing"
  echo "$failing" >"$fake/failing"
  : >"$fake/calls"
  if [ "$name" = "user without sudo" ]; then
    mv "$fake/sudo" "$fake/sudo.off"
  fi
  out=$(/usr/bin/env -i HOME="$work" PATH="$fake" "$fake/bash" "$setup" 2>&1)
  rc=$?
  [ -e "$fake/sudo.off" ] && mv "$fake/sudo.off" "$fake/sudo"
  calls=$(tr '\n' ';' <"$fake/calls")
  calls=${calls%;}
  problems=()
  if [ "$want_exit" = 0 ] && [ "$rc" -ne 0 ]; then problems+=("exit $rc, expected 0"); fi
  if [ "$want_exit" = fail ] && [ "$rc" -eq 0 ]; then problems+=("exit 0, expected a failure"); fi
  if [ -n "$want_message" ] && ! grep -qF -- "$want_message" <<<"$out"; then
    problems+=("no \"$want_message\" in its output")
  fi
  if [ "$calls" != "$want_calls" ]; then
    problems+=("calls: [${calls//;/; }], expected [${want_calls//;/; }]")
  fi
  result "$name" ${#problems[@]}
  if [ ${#problems[@]} -eq 0 ]; then
    echo "setup: $name: passed"
  else
    echo "setup: $name: FAILED"
    for p in "${problems[@]}"; do echo "    $p"; done
    sed 's/^/    | /' <<<"$out" | head -20
  fi
done
summary setup
