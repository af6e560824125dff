#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the toolbox's ATOMS archives in build/package:
#   korvane-<version>-linux-x86_64.zip     with lib/libkorvane.so
#   korvane-<version>-windows-x86_64.zip   with lib/korvane.dll (cross build, preset windows)
# Each holds one folder, korvane, ready for atomsInstall: the macros
# compiled, the help jar, the demos, the palette, the block's library.
#   scripts/package.sh [--linux-only]
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
repo=$korvane_root

windows=1
case "${1:-}" in
  --linux-only) windows=0 ;;
  "") ;;
  -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "package.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
esac

scripts/setup.sh
version=$(sed -n 's/^Version: //p' scilab/DESCRIPTION)
out=$repo/build/package
mkdir -p "$out"

build release korvane_toolbox

# One archive from the toolbox made by the release build, with $2 as the
# block's library.
archive() {
  local name=$1 library=$2 stage
  stage=$(mktemp -d "$out/stage.XXXXXX")
  cp -a build/release/toolbox/korvane "$stage/korvane"
  rm -f "$stage"/korvane/lib/*
  cp "$library" "$stage/korvane/lib/$(basename "$library")"
  rm -f "$out/$name"
  (cd "$stage" && zip -q -r -X "$out/$name" korvane)
  rm -rf "$stage"
  echo "package: $out/$name"
}

archive "korvane-$version-linux-x86_64.zip" build/release/toolbox/korvane/lib/libkorvane.so
if [ $windows -eq 1 ]; then
  build windows korvane
  archive "korvane-$version-windows-x86_64.zip" build/windows/bin/korvane.dll
fi
