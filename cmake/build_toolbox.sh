#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Makes the Scilab toolbox ready to load, as an installed package holds it:
#   build_toolbox.sh SOURCE DEST LIBRARY LICENSE FACTS
# copies the toolbox's sources (SOURCE, the checkout's scilab folder) to
# DEST, puts the block's LIBRARY into DEST/lib and the FACTS macro the build
# wrote from the library's tables into DEST/macros, and runs the toolbox's
# builder there: the macros compiled into korvanelib and, where a virtual
# display and the full Scilab are at hand, the help pages into a help jar
# (scilab-cli cannot build help). KORVANE_TOOLBOX_HELP=0 leaves the jar out.
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: build_toolbox.sh SOURCE DEST LIBRARY LICENSE FACTS" >&2
  exit 2
fi
source=$1 dest=$2 library=$3 license=$4 facts=$5
export LANG=C.UTF-8 LC_ALL=C.UTF-8

rm -rf "$dest"
mkdir -p "$dest/lib"
for item in DESCRIPTION builder.sce loader.sce etc macros demos images help palette tests; do
  if [ -e "$source/$item" ]; then
    cp -R "$source/$item" "$dest/"
  fi
done
# Left over from loading the checkout's toolbox: compiled again here.
rm -f "$dest"/macros/*.bin "$dest/macros/lib" "$dest/macros/names" "$dest/macros/scilab_version"
rm -rf "$dest/jar" "$dest/help/en_US/scilab_en_US_help" "$dest/help/en_US/master_help.xml"
# The checkout's demo runner is no part of a package.
rm -f "$dest/demos/run_demo.sh"
cp "$license" "$dest/LICENSE"
cp "$facts" "$dest/macros/korvane_facts_.sci"
case "$library" in
  *.dll) cp "$library" "$dest/lib/korvane.dll" ;;
  *) cp "$library" "$dest/lib/libkorvane.so" ;;
esac

script=$(mktemp --suffix=.sce)
trap 'rm -f "$script"' EXIT
cat >"$script" <<SCE
try
    exec("$dest/builder.sce", -1);
catch
    mprintf("build_toolbox: the builder failed: %s\n", strcat(lasterror(), " "));
    exit(1);
end
mprintf("korvane-script: done\n");
exit(0);
SCE
runner=$(dirname "$0")/../scilab/run_scilab.sh
if [ "${KORVANE_TOOLBOX_HELP:-1}" = 1 ] && command -v xvfb-run >/dev/null && command -v scilab >/dev/null; then
  KORVANE_SCILAB_SECONDS=300 "$runner" --graphics "$script" | grep -v '^ *$' | sed 's/^/build_toolbox: /'
  [ -f "$dest/jar/scilab_en_US_help.jar" ] || { echo "build_toolbox: the help jar was not built" >&2; exit 1; }
else
  echo "build_toolbox: no xvfb-run or full Scilab: the help jar is left out"
  KORVANE_SCILAB_SECONDS=120 "$runner" "$script" | grep -v '^ *$' | sed 's/^/build_toolbox: /'
fi
[ -f "$dest/macros/lib" ] || { echo "build_toolbox: the macros were not compiled" >&2; exit 1; }
