#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the toolbox's archive as a user would and checks it, in
# scilab-cli with a HOME of its own (Scilab keeps ATOMS's state under
# $HOME/.Scilab), one Scilab session per step:
#   1. atomsInstall of the archive, offline, as the README does it (the
#      user's ATOMS configuration put back); atomsLoad; a mirror-mode
#      diagram runs through the installed block; the help jar and the
#      demos are where the start script looks for them;
#   2. a new session loads the toolbox by itself (autoload), leaving none
#      of Xcos's libraries protected by Scilab's start; its loader and its
#      quit script then run without an error;
#   3. in a session started with -noatomsautoload, atomsRemove, and nothing
#      of the toolbox is loaded or left installed;
#   4. a new session has nothing of it;
#   5. the archive unpacked anywhere: its loader works from another working
#      folder; its help jar has a page for every public function;
#   6. cmake --install of the release build: library, header, tools, the
#      toolbox with the library inside (its loader run from another folder),
#      the device codec and its examples, README and licence;
# and the Windows archive holds korvane.dll and the same toolbox; and
# scilab/run_scilab.sh stops a Scilab that hangs after a failure or runs
# past its time limit.
# Builds the archives first (scripts/package.sh). Prints "package: N
# passed, N failed".
set -uo pipefail
. "$(dirname "$0")/lib/common.sh"
repo=$korvane_root
use_utf8_locale

scripts/package.sh >/dev/null || { echo "package: FAILED: the archives could not be built"; exit 1; }
version=$(sed -n 's/^Version: //p' scilab/DESCRIPTION)
linux_zip=$repo/build/package/korvane-$version-linux-x86_64.zip
windows_zip=$repo/build/package/korvane-$version-windows-x86_64.zip

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
unset SCIHOME

# check NAME SCILAB_OPTIONS... : runs $work/NAME.sce, which ends with the
# line "korvane-script: done" when every check in it held.
check() {
  local name=$1
  shift
  local log=$work/$name.log
  if (cd "$work" && KORVANE_SCILAB_SECONDS=180 "$repo/scilab/run_scilab.sh" "$work/$name.sce" "$@") >"$log" 2>&1; then
    result "$name" 0
    echo "package: $name passed"
  else
    result "$name" 1
    echo "package: $name FAILED:"
    grep -v '^ *$' "$log" | tail -25 | sed 's/^/    /'
  fi
}

# Every script stops at the first check that fails, with its reason.
cat >"$work/prelude.sci" <<'SCE'
function korvane_expect_(condition, what)
    if ~condition then
        mprintf("check failed: %s\nkorvane-script: failed\n", what);
        exit(1);
    end
endfunction

// A sine through a block in mirror mode: each output is the single-
// precision value of the input one activation before.
function korvane_run_mirror_()
    blk = korvane_block("mirror", 9600, 0, "f", "f");
    scs_m = korvane_loop_diagram(blk, list(GENSIN_f("define")), 0.1, 2, "rec", 100, %t);
    scicos_simulate(scs_m, list(), "nw");
    korvane_expect_(and(size(rec.values) == [20, 2]), "the mirror diagram recorded 20 activations");
    sent = rec.values(1:$-1, 1);
    korvane_expect_(max(abs(rec.values(2:$, 2) - sent)) < 1e-6, "the mirror diagram received what it sent");
    korvane_expect_(or(sent <> 0), "the mirror diagram sent a sine");
endfunction
SCE

cat >"$work/install.sce" <<SCE
exec("$work/prelude.sci", -1);
// As the README installs it: the user's ATOMS configuration put back.
offline = atomsGetConfig("offline");
atomsSetConfig("offline", "True");
atomsInstall("$linux_zip", "user");
if offline <> "True" then atomsSetConfig("offline", "False"); end
korvane_expect_(atomsGetConfig("offline") == "False", "ATOMS is online again after the install");
korvane_expect_(atomsIsInstalled("korvane"), "atomsIsInstalled after atomsInstall");
korvane_expect_(~isdef("korvanelib"), "nothing loaded before atomsLoad");
atomsLoad("korvane");
korvane_expect_(atomsIsLoaded("korvane"), "atomsIsLoaded after atomsLoad");
korvane_expect_(typeof(korvanelib) == "library", "korvanelib is a library");
korvane_expect_(c_link("korvane_fnc"), "the block''s library is linked");
root = korvane_home();
korvane_expect_(strindex(root, "$HOME") == 1, "the toolbox runs from the user''s ATOMS folder, not " + root);
korvane_expect_(korvane_library(root) == root + "lib/libkorvane.so", "the block''s library comes from the toolbox");
korvane_expect_(isfile(root + "jar/scilab_en_US_help.jar"), "the help jar is installed");
korvane_expect_(isfile(root + "demos/korvane.dem.gateway.sce"), "the demos gateway is installed");
korvane_expect_(isfile(root + "palette/korvane_palette.zcos"), "the palette diagram is installed");
korvane_run_mirror_();
mprintf("korvane-script: done\n");
exit(0);
SCE
check install

cat >"$work/autoload.sce" <<SCE
exec("$work/prelude.sci", -1);
korvane_expect_(atomsIsLoaded("korvane"), "the installed toolbox loads at start");
korvane_expect_(typeof(korvanelib) == "library", "korvanelib is there at start");
// Scilab protects what its start leaves: Xcos's palette libraries left
// there would refuse Xcos's own loading of them, on every Xcos action.
korvane_expect_(~isdef("Sourceslib") & ~isdef("Branchinglib"), "Scilab''s start leaves no Xcos palette library");
korvane_expect_(execstr("loadXcosLibs()", "errcatch") == 0, "loadXcosLibs() at the console after Scilab''s start: " + lasterror());
// The start script again, as loader.sce runs it: quietly, the protected
// library kept.
korvane_expect_(execstr("exec(korvane_home() + ""loader.sce"", -1)", "errcatch") == 0, ..
                "the toolbox''s loader again after Scilab''s start loaded it: " + lasterror());
korvane_expect_(~isdef("prot") & ~isdef("korvane_loaded_") & ~isdef("korvane_start_"), "no variable of the start script is left");
korvane_run_mirror_();
// As Scilab runs it when it ends.
korvane_expect_(execstr("exec(korvane_home() + ""etc/korvane.quit"", -1)", "errcatch") == 0, ..
                "the quit script after Scilab''s start: " + lasterror());
korvane_expect_(~c_link("korvane_fnc"), "the quit script unlinks the block''s library");
mprintf("korvane-script: done\n");
exit(0);
SCE
check autoload

cat >"$work/remove.sce" <<SCE
exec("$work/prelude.sci", -1);
atomsSetConfig("offline", "True");
korvane_expect_(~atomsIsLoaded("korvane"), "not loaded with -noatomsautoload");
installed = atomsGetInstalledPath("korvane");
atomsRemove("korvane", "user");
korvane_expect_(~atomsIsInstalled("korvane"), "atomsIsInstalled after atomsRemove");
korvane_expect_(~isdir(installed), "the toolbox''s folder is gone: " + installed);
korvane_expect_(~isdef("korvanelib") & ~isdef("KORVANE") & ~c_link("korvane_fnc"), "nothing of the toolbox is loaded");
mprintf("korvane-script: done\n");
exit(0);
SCE
check remove -noatomsautoload

cat >"$work/after.sce" <<SCE
exec("$work/prelude.sci", -1);
korvane_expect_(~atomsIsInstalled("korvane"), "not installed in a new session");
korvane_expect_(~isdef("korvanelib") & ~isdef("KORVANE") & ~c_link("korvane_fnc"), "nothing of the toolbox is loaded in a new session");
mprintf("korvane-script: done\n");
exit(0);
SCE
check after

mkdir -p "$work/unpacked" "$work/elsewhere"
unzip -q "$linux_zip" -d "$work/unpacked"
cat >"$work/loader.sce" <<SCE
exec("$work/prelude.sci", -1);
cd("$work/elsewhere");
exec("$work/unpacked/korvane/loader.sce", -1);
korvane_expect_(korvane_home() == "$work/unpacked/korvane/", "korvane_home is the unpacked folder");
korvane_expect_(pwd() == "$work/elsewhere", "the loader leaves the working folder as it was");
korvane_run_mirror_();
mprintf("korvane-script: done\n");
exit(0);
SCE
check loader

# cmake --install: a prefix with everything in it, the toolbox loading from
# it with the library inside, the tools running.
prefix=$work/prefix
if cmake --install build/release --prefix "$prefix" >"$work/install.log" 2>&1; then
  absent=""
  tools="korvane-frame korvane-device korvane-avr"
  for f in lib/libkorvane.so include/korvane.h bin/korvane-frame bin/korvane-device bin/korvane-avr \
           share/korvane/scilab/loader.sce share/korvane/scilab/lib/libkorvane.so \
           share/korvane/scilab/macros/lib share/korvane/scilab/jar/scilab_en_US_help.jar \
           share/korvane/device/korvane_device.h share/korvane/device/korvane_device.c \
           share/korvane/device/examples share/doc/korvane/README.md share/doc/korvane/LICENSE; do
    [ -e "$prefix/$f" ] || absent="$absent $f"
  done
  wrong_version=""
  for tool in $tools; do
    [ -x "$prefix/bin/$tool" ] || continue
    version_line=$("$prefix/bin/$tool" --version 2>&1)
    [ "$version_line" = "$tool $version" ] || wrong_version="$wrong_version; $tool --version said: $version_line"
  done
  if [ -z "$absent" ] && [ -z "$wrong_version" ]; then
    result "cmake --install" 0
    echo "package: cmake --install passed"
  else
    result "cmake --install" 1
    echo "package: cmake --install FAILED: missing$absent$wrong_version"
  fi
  cat >"$work/prefix.sce" <<SCE
exec("$work/prelude.sci", -1);
cd("$work/elsewhere");
exec("$prefix/share/korvane/scilab/loader.sce", -1);
korvane_expect_(korvane_library(korvane_home()) == "$prefix/share/korvane/scilab/lib/libkorvane.so", "the installed toolbox links its own library");
korvane_run_mirror_();
mprintf("korvane-script: done\n");
exit(0);
SCE
  check prefix
else
  result "cmake --install" 1
  echo "package: cmake --install FAILED:"
  tail -5 "$work/install.log" | sed 's/^/    /'
fi

# Every public function of the toolbox (a macro whose name does not end in
# "_") has a help page in the jar the archive ships, under its own name.
jar_pages=$(unzip -p "$work/unpacked/korvane/jar/scilab_en_US_help.jar" 'scilab_en_US_help/*.html' |
            sed -n 's/.*<h1 class="refname">\([^<]*\)<\/h1>.*/\1/p' | sort -u)
public=$(sed -n 's/^function .*= *\([A-Za-z0-9_]*\)(.*/\1/p; s/^function \([A-Za-z0-9_]*\)(.*/\1/p' \
           "$work/unpacked/korvane/macros/"*.sci | grep -v '_$' | sort -u)
missing=$(comm -23 <(echo "$public") <(echo "$jar_pages"))
if [ -n "$public" ] && [ -z "$missing" ]; then
  result "help pages" 0
  echo "package: help pages passed ($(echo "$public" | wc -l) public functions)"
else
  result "help pages" 1
  echo "package: help pages FAILED: no page for $(echo $missing)"
fi

# The chapter's index gives each function its own page, under its name (a
# page of two functions lists the second with the first's description), and
# the chapter its title.
jar=$work/unpacked/korvane/jar/scilab_en_US_help.jar
mismatched=$(unzip -p "$jar" scilab_en_US_help/index.html |
             sed -n 's/.*<a href="\([^"]*\)\.html" class="refentry">\([^<]*\)<\/a>.*/\1 \2/p' | awk '$1 != $2')
entries=$(unzip -p "$jar" scilab_en_US_help/index.html | grep -c 'class="refentry"')
if [ -z "$mismatched" ] && [ "$entries" -eq "$(echo "$public" | wc -l)" ] &&
   unzip -p "$jar" scilab_en_US_help/KORVANE.html | grep -q '>Korvane</a> &gt;&gt; <a [^>]*>Korvane serial link block</a> &gt; KORVANE' &&
   unzip -p "$jar" scilab_en_US_help/KORVANE.html | grep -q '<h3 class="title"[^>]*>Default properties</h3>'; then
  result "help index" 0
  echo "package: help index passed"
else
  result "help index" 1
  echo "package: help index FAILED: $entries entries for $(echo "$public" | wc -l) functions; pages under other names: $mismatched; or no chapter title or Default properties"
fi

# ATOMS's window shows the description as markup, each line as it is: no
# angle bracket (swallowed as a tag), no Debian-style " ." line.
description=$(unzip -p "$linux_zip" korvane/DESCRIPTION | sed -n '/^Description:/,$p')
if [ -n "$description" ] && ! grep -q '[<>]' <<<"$description" && ! grep -qx ' *\.' <<<"$description"; then
  result "description" 0
  echo "package: description passed"
else
  result "description" 1
  echo "package: description FAILED: an angle bracket or a \" .\" line in: $description"
fi

# The Windows archive: the same toolbox, with korvane.dll for its library.
if diff <(unzip -Z1 "$linux_zip" | grep -v '^korvane/lib/.' | sort) \
        <(unzip -Z1 "$windows_zip" | grep -v '^korvane/lib/.' | sort) >/dev/null &&
   [ "$(unzip -Z1 "$windows_zip" | grep '^korvane/lib/.')" = "korvane/lib/korvane.dll" ]; then
  result "windows archive" 0
  echo "package: windows archive passed"
else
  result "windows archive" 1
  echo "package: windows archive FAILED: it does not hold the toolbox with lib/korvane.dll alone"
fi

# The runner every check above goes through ends a Scilab that does not end
# by itself: soon after a failure line, and at its time limit when nothing
# comes.
runner_case() {
  local name=$1 expected=$2 limit=$3 body=$4 start rc
  printf '%s\n' "$body" >"$work/$name.sce"
  start=$SECONDS
  KORVANE_SCILAB_SECONDS=$limit scilab/run_scilab.sh "$work/$name.sce" >"$work/$name.log" 2>&1
  rc=$?
  if [ $rc -eq "$expected" ] && [ $((SECONDS - start)) -lt 60 ]; then
    result "runner $name" 0
    echo "package: runner $name passed"
  else
    result "runner $name" 1
    echo "package: runner $name FAILED: status $rc after $((SECONDS - start)) s, expected $expected"
  fi
}
runner_case stops_after_failure 1 120 'mprintf("korvane-script: failed\n"); sleep(600000);'
runner_case stops_at_its_limit 124 10 'sleep(600000);'
runner_case done_is_success 0 120 'mprintf("korvane-script: done\n"); sleep(600000);'

summary package
