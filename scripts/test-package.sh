#!/usr/bin/env bash
# Installs the toolbox's archive as a user would and checks it, in
# scilab-cli with a HOME of its own (Scilab keeps ATOMS's state under
# $HOME/.Scilab), one Scilab session per step:
#   1. atomsInstall of the archive, offline; atomsLoad; a mirror-mode
#      diagram runs through the installed block; the help jar and the
#      demos are where the start script looks for them;
#   2. a new session loads the toolbox by itself (autoload);
#   3. in a session started with -noatomsautoload, atomsRemove, and nothing
#      of the toolbox is loaded or left installed;
#   4. a new session has nothing of it;
#   5. the archive unpacked anywhere: its loader works from another working
#      folder;
# and the Windows archive holds korvane.dll and the same toolbox.
# Builds the archives first (scripts/package.sh). Prints "package: N
# passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
export LANG=C.UTF-8 LC_ALL=C.UTF-8

scripts/package.sh >/dev/null || { echo "package: FAILED: the archives could not be built"; exit 1; }
version=$(sed -n 's/^Version: //p' scilab/DESCRIPTION)
linux_zip=$repo/build/package/korvane-$version-linux-x86_64.zip
windows_zip=$repo/build/package/korvane-$version-windows-x86_64.zip

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
unset SCIHOME

passed=0
failed=0
# check NAME SCILAB_OPTIONS... : runs $work/NAME.sce, which ends with the
# line "korvane-script: done" when every check in it held.
check() {
  local name=$1
  shift
  local log=$work/$name.log
  if (cd "$work" && KORVANE_SCILAB_SECONDS=180 "$repo/scilab/run_scilab.sh" "$work/$name.sce" "$@") >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "package: $name passed"
  else
    failed=$((failed + 1))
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
atomsSetConfig("offline", "True");
atomsInstall("$linux_zip", "user");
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
korvane_run_mirror_();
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

# The Windows archive: the same toolbox, with korvane.dll for its library.
if diff <(unzip -Z1 "$linux_zip" | grep -v '^korvane/lib/.' | sort) \
        <(unzip -Z1 "$windows_zip" | grep -v '^korvane/lib/.' | sort) >/dev/null &&
   [ "$(unzip -Z1 "$windows_zip" | grep '^korvane/lib/.')" = "korvane/lib/korvane.dll" ]; then
  passed=$((passed + 1))
  echo "package: windows archive passed"
else
  failed=$((failed + 1))
  echo "package: windows archive FAILED: it does not hold the toolbox with lib/korvane.dll alone"
fi

echo "package: $passed passed, $failed failed"
[ $failed -eq 0 ]
