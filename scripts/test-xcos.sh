#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks the toolbox in the full Scilab, on a virtual display, as a user
# meets it: the release build's toolbox (build/release/toolbox/korvane,
# help jar included) is loaded; Xcos opens the demo diagram, which is then
# simulated (mirror mode), and both scopes' graphic windows must appear with
# their curves; help("KORVANE"), which Xcos's Block Help calls, must open
# the help browser; korvane_palette() must open the palette diagram in
# Xcos; the block's face, with the longest port name, without and with the
# status output, at its default size and made larger, and with vector ports
# (labels with their sizes), keeps its lines clear
# of the port labels (the extents of the text on a screenshot). Then the
# README's path: the archive installed by ATOMS and loaded at Scilab's
# start, Xcos, the demo (a copy under SCIHOME), Start, korvane_palette()
# and a second session, with no error line on any console and no new
# variable; at a console the palette line comes once. Screenshots go to
# build/xcos: korvane_demo_xcos.png (the diagram and the scopes after the
# run), korvane_help.png (the block's help page), korvane_palette.png (the
# palette diagram), korvane_face.png (the face diagram).
# Prints "xcos: N passed, N failed".
set -uo pipefail
. "$(dirname "$0")/lib/common.sh"
repo=$korvane_root
use_utf8_locale

build release korvane_toolbox >/dev/null || { echo "xcos: FAILED: the toolbox could not be built"; exit 1; }
toolbox=$(build_dir release)/toolbox/korvane
shots=$repo/build/xcos
mkdir -p "$shots"
rm -f "$shots"/*.png

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Scilab keeps its settings (the help browser's last page, window places)
# under $HOME; a HOME of its own for every run.
export HOME=$work/home
mkdir -p "$HOME"

cat >"$work/checks.sci" <<SCE
// One line per check, "xcos: NAME passed" or "xcos: NAME FAILED: why",
// also kept in a file of its own: Java's messages on the console can land
// in the middle of a line.
function ok = korvane_check_(ok, name, condition, why)
    if condition then
        line = msprintf("xcos: %s passed", name);
    else
        line = msprintf("xcos: %s FAILED: %s", name, why);
        ok = %f;
    end
    mprintf("%s\n", line);
    results = mopen("$work/results.txt", "a");
    mfprintf(results, "%s\n", line);
    mclose(results);
endfunction

// Names of the top-level windows on the display.
function names = korvane_windows_()
    names = unix_g("xwininfo -root -children | sed -n ''s/^ *0x[0-9a-f]* \""\(.*\)\"": .*/\1/p''");
endfunction

// What stopped a script, said as a failed check.
function ok = korvane_failed_()
    mprintf("xcos: FAILED: %s\n", strcat(lasterror(), " "));
    ok = %f;
endfunction

// The script's last line, for scilab/run_scilab.sh, and its end.
function korvane_end_(ok)
    if ok then
        mprintf("korvane-script: done\n");
    else
        mprintf("korvane-script: failed\n");
    end
    exit(bool2s(~ok));
endfunction

function found = korvane_wait_window_(pattern)
    found = %f;
    for i = 1:60
        if grep(korvane_windows_(), "/" + pattern + "/", "r") <> [] then
            found = %t;
            return
        end
        sleep(250);
    end
endfunction
SCE

cat >"$work/xcos.sce" <<SCE
exec("$work/checks.sci", -1);
ok = %t;
try
    exec("$toolbox/loader.sce", -1);
    demo = korvane_home() + "demos/korvane_demo.zcos";
    xcos(demo);
    ok = korvane_check_(ok, "Xcos opens the demo diagram", korvane_wait_window_("^korvane_demo .*- Xcos$"), ..
                        "no Xcos window named korvane_demo: " + strcat(korvane_windows_(), ", "));
    // Large enough to show the whole diagram, above the scopes, with the
    // palette browser out of the way.
    unix_g("xdotool search --name ''^Palette browser'' windowmove 1300 0");
    unix_g("xdotool search --name ''^korvane_demo .*- Xcos$'' windowmove 0 0 windowsize 1280 600");
    sleep(1500);

    importXcosDiagram(demo);
    block = [];
    found_block = %f;
    for k = 1:size(scs_m.objs)
        if typeof(scs_m.objs(k)) == "Block" then
            if scs_m.objs(k).gui == "KORVANE" then
                block = scs_m.objs(k);
                found_block = %t;
            end
        end
    end
    ok = korvane_check_(ok, "the diagram holds the block", found_block, "no KORVANE block");
    if found_block then
        ok = korvane_check_(ok, "port labels", and(block.graphics.in_label == ["f1"; "w2"]) & ..
                            and(block.graphics.out_label == ["f1"; "w2"]), ..
                            "in " + strcat(block.graphics.in_label, " ") + ", out " + strcat(block.graphics.out_label, " "));
        ok = korvane_check_(ok, "the face names the block, its port, formats and mode", ..
                            grep(block.graphics.style, "displayedLabel=<b>KORVANE</b><br>mirror<br>in fw, out fw<br>direct") <> [], ..
                            block.graphics.style);
    end

    before = winsid();
    xcos_simulate(scs_m, 4);
    figures = setdiff(winsid(), before);
    ok = korvane_check_(ok, "the run opens both scopes", size(figures, "*") == 2, ..
                        msprintf("%d graphic windows", size(figures, "*")));
    for w = figures
        f = scf(w);
        points = 0;
        for a = f.children'
            if a.type == "Axes" then
                for c = a.children'
                    if c.type == "Polyline" then
                        points = points + size(c.data, 1);
                    elseif c.type == "Compound" then
                        for p = c.children'
                            if p.type == "Polyline" then
                                points = points + size(p.data, 1);
                            end
                        end
                    end
                end
            end
        end
        ok = korvane_check_(ok, "scope " + f.figure_name + " draws its curves", points > 0, "no points drawn");
    end
    ok = korvane_check_(ok, "the scopes'' windows are on the display", ..
                        korvane_wait_window_("^sine: sent, received$") & korvane_wait_window_("^ramp: sent, received$"), ..
                        strcat(korvane_windows_(), ", "));
    sleep(2000);
    unix_g("import -window root $shots/korvane_demo_xcos.png");

    help("KORVANE");
    ok = korvane_check_(ok, "help KORVANE opens the help browser", korvane_wait_window_("^Help Browser$"), ..
                        strcat(korvane_windows_(), ", "));
    unix_g("xdotool search --name ''^Help Browser$'' windowmove 0 0 windowsize 1000 800");
    sleep(3000);
    unix_g("import -window root $shots/korvane_help.png");

    korvane_palette();
    ok = korvane_check_(ok, "korvane_palette opens the palette diagram", korvane_wait_window_("^korvane_palette .*- Xcos$"), ..
                        strcat(korvane_windows_(), ", "));
    unix_g("xdotool search --name ''^korvane_palette .*- Xcos$'' windowmove 0 0 windowsize 800 400");
    sleep(2000);
    unix_g("import -window root $shots/korvane_palette.png");

    // The face with the longest port name, without and with the status
    // output, reopening, the longest wait and the widest line setting, at
    // the default size and made larger: the extents of its text are checked
    // on the screenshot after this run.
    long = part("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9" + strcat(repmat("x", 1, 40)) + "-if00-port0", 1:80);
    face = scicos_diagram();
    blk = korvane_block(long, 115200, 1, "fw", "fw", 0, 0);
    blk.graphics.orig = [0 0];
    face.objs(1) = blk;
    blk = korvane_block(long, 115200, 1, "fw", "fw", 1, 1, 10000, "7E2 xonxoff");
    blk.graphics.orig = [200 0];
    face.objs(2) = blk;
    blk.graphics.orig = [400 0];
    blk.graphics.sz = [2.5 1.5] .* blk.graphics.sz;
    face.objs(3) = blk;
    // A new block, as the palette gives it (the block's help page shows it).
    blk = KORVANE("define");
    blk.graphics.orig = [0 -200];
    face.objs(4) = blk;
    // Vector ports, whose labels carry their sizes (f2[8], f1[24]).
    blk = korvane_block(long, 115200, 0, "w8f2b", "24f", 1, 0);
    blk.graphics.orig = [200 -200];
    face.objs(5) = blk;
    xcosDiagramToScilab("$work/korvane_face.zcos", face);
    xcos("$work/korvane_face.zcos");
    ok = korvane_check_(ok, "Xcos opens the face diagram", korvane_wait_window_("^korvane_face .*- Xcos$"), ..
                        strcat(korvane_windows_(), ", "));
    unix_g("xdotool search --name ''^Palette browser'' windowmove 1300 0");
    unix_g("xdotool search --name ''^korvane_face .*- Xcos$'' windowmove 0 0 windowsize 1280 700");
    sleep(3000);
    // The diagram's window alone: nothing else that looks like a block.
    unix_g("import -window \$(xdotool search --name ''^korvane_face .*- Xcos$'' | head -1) $shots/korvane_face.png");
catch
    ok = korvane_failed_();
end
korvane_end_(ok);
SCE

log=$work/xcos.log
KORVANE_SCILAB_SECONDS=240 scilab/run_scilab.sh --graphics "$work/xcos.sce" >"$log" 2>&1
rc=$?

# The README's path: the archive installed by ATOMS, which loads it at every
# start of Scilab. Scilab protects what its start leaves, and every Xcos
# action loads Xcos's libraries again: nothing may print an error, nor leave
# a variable. A session without the toolbox gives the workspace it starts
# with; then two sessions with it, the second started after the first ended
# with its Xcos windows open. Each session's console is checked for any
# error line.
scripts/package.sh --linux-only >/dev/null || { echo "xcos: FAILED: the archive could not be built"; exit 1; }
zip=$repo/build/package/korvane-$(sed -n 's/^Version: //p' scilab/DESCRIPTION)-linux-x86_64.zip
cat >"$work/bare.sce" <<SCE
mputl(who("local"), "$work/bare_names.txt");
mprintf("korvane-script: done\n");
exit(0);
SCE
cat >"$work/install.sce" <<SCE
offline = atomsGetConfig("offline");
atomsSetConfig("offline", "True");
atomsInstall("$zip", "user");
if offline <> "True" then atomsSetConfig("offline", "False"); end
mprintf("korvane-script: done\n");
exit(0);
SCE
# Names this suite's scripts make, and those loading Xcos's blocks makes
# (as in any session once Xcos has opened).
made='^(korvane_t_.*|ok|scs_m|ans|[A-Z][A-Za-z]*lib|AFFICH_f|RFILE|WFILE)$'
cat >"$work/autoload.sce" <<SCE
korvane_t_start = who("local");
exec("$work/checks.sci", -1);
ok = %t;
try
    korvane_t_bare = mgetl("$work/bare_names.txt");
    korvane_t_new = setdiff(korvane_t_start, korvane_t_bare);
    ok = korvane_check_(ok, "Scilab''s start with the toolbox adds korvanelib alone", isequal(korvane_t_new, "korvanelib"), ..
                        strcat(korvane_t_new, " "));
    korvane_t_copies = SCIHOME + filesep() + "korvane" + filesep();
    korvane_t_shipped = [korvane_home() + "demos/korvane_demo.zcos", korvane_home() + "palette/korvane_palette.zcos"];
    korvane_t_sums = getmd5(korvane_t_shipped);
    xcos();
    ok = korvane_check_(ok, "Xcos opens after Scilab''s start", korvane_wait_window_("^Untitled.*- Xcos$"), strcat(korvane_windows_(), ", "));
    exec(korvane_home() + "demos/korvane_xcos.dem.sce", -1);
    ok = korvane_check_(ok, "the demo opens a copy under SCIHOME", ..
                        korvane_wait_window_("^korvane_demo .*- Xcos$") & grep(korvane_windows_(), korvane_t_copies + "korvane_demo.zcos") <> [], ..
                        strcat(korvane_windows_(), ", "));
    importXcosDiagram(korvane_t_copies + "korvane_demo.zcos");
    korvane_t_before = winsid();
    xcos_simulate(scs_m, 4);
    ok = korvane_check_(ok, "Start runs the demo after Scilab''s start", size(setdiff(winsid(), korvane_t_before), "*") == 2, ..
                        msprintf("%d graphic windows", size(setdiff(winsid(), korvane_t_before), "*")));
    korvane_palette();
    ok = korvane_check_(ok, "korvane_palette opens a copy under SCIHOME", ..
                        korvane_wait_window_("^korvane_palette .*- Xcos$") & grep(korvane_windows_(), korvane_t_copies + "korvane_palette.zcos") <> [], ..
                        strcat(korvane_windows_(), ", "));
    ok = korvane_check_(ok, "the toolbox''s diagrams are as installed", and(getmd5(korvane_t_shipped) == korvane_t_sums), ..
                        strcat(korvane_t_shipped, ", "));
    // The loader again replaces the toolbox quietly.
    exec(korvane_home() + "loader.sce", -1);
    korvane_t_left = setdiff(who("local"), korvane_t_start);
    korvane_t_left(grep(korvane_t_left, "/$made/", "r")) = [];
    // Functions called from the console stay defined there; no variable.
    for korvane_t_k = size(korvane_t_left, "*"):-1:1
        execstr("korvane_t_type = type(" + korvane_t_left(korvane_t_k) + ");");
        if korvane_t_type == 13 then
            korvane_t_left(korvane_t_k) = [];
        end
    end
    ok = korvane_check_(ok, "no new variable in the workspace", korvane_t_left == [], strcat(korvane_t_left, " "));
catch
    ok = korvane_failed_();
end
// Ends with its Xcos windows open.
korvane_end_(ok);
SCE
cat >"$work/again.sce" <<SCE
korvane_t_start = who("local");
exec("$work/checks.sci", -1);
ok = %t;
try
    // Whatever Scilab restores at its start has had its time.
    sleep(5000);
    mprintf("xcos: windows at the start of the next session: %s\n", strcat(korvane_windows_(), ", "));
    xcos(SCIHOME + "/korvane/korvane_demo.zcos");
    ok = korvane_check_(ok, "Xcos opens the demo''s copy in the next session", korvane_wait_window_("^korvane_demo .*- Xcos$"), ..
                        strcat(korvane_windows_(), ", "));
    korvane_palette();
    ok = korvane_check_(ok, "korvane_palette in the next session", korvane_wait_window_("^korvane_palette .*- Xcos$"), ..
                        strcat(korvane_windows_(), ", "));
    ok = korvane_check_(ok, "no variable prot in the next session", ~isdef("prot"), "prot is defined");
catch
    ok = korvane_failed_();
end
korvane_end_(ok);
SCE
session_failed=0
KORVANE_SCILAB_SECONDS=120 scilab/run_scilab.sh --graphics "$work/bare.sce" >"$work/bare.log" 2>&1 || session_failed=1
KORVANE_SCILAB_SECONDS=180 scilab/run_scilab.sh "$work/install.sce" >"$work/install.log" 2>&1 || session_failed=1
for session in autoload again; do
  KORVANE_SCILAB_SECONDS=240 scilab/run_scilab.sh --graphics "$work/$session.sce" >"$work/$session.log" 2>&1 || session_failed=1
  # Any line of Scilab's console that tells of an error; the checks' own
  # lines aside.
  errors=$(grep -v '^xcos: ' "$work/$session.log" | grep -iE 'error|at line +[0-9]+ of|not possible|undefined|exception|warning' || true)
  if [ -z "$errors" ]; then
    echo "xcos: no error line on the console of the $session session passed" >>"$work/results.txt"
  else
    echo "xcos: no error line on the console of the $session session FAILED: $errors" >>"$work/results.txt"
  fi
done
# At a console of the graphical Scilab (commands typed, no script given),
# the toolbox says in one line that the palette browser is unavailable,
# once a session: loading the toolbox again says it no more.
printf '%s\n' 'exec(korvane_home() + "loader.sce", -1);' 'mprintf("korvane-script: done\n");' 'exit(0);' >"$work/console.sce"
KORVANE_SCILAB_SECONDS=180 scilab/run_scilab.sh --graphics --console "$work/console.sce" >"$work/console.log" 2>&1
console_rc=$?
said=$(grep -c "^korvane: Xcos's palette browser is unavailable in this Scilab; korvane_palette() opens the block$" "$work/console.log")
if [ "$said" -eq 1 ] && [ $console_rc -eq 0 ]; then
  echo "xcos: the palette line once at the console passed" >>"$work/results.txt"
else
  echo "xcos: the palette line once at the console FAILED: said $said times, the console ended with status $console_rc:$(head -10 "$work/console.log")" >>"$work/results.txt"
fi
# In the runs of scripts it is not said.
if grep -q "palette browser is unavailable" "$log" "$work/autoload.log" "$work/again.log"; then
  echo "xcos: no palette line in runs of scripts FAILED" >>"$work/results.txt"
else
  echo "xcos: no palette line in runs of scripts passed" >>"$work/results.txt"
fi
if [ $session_failed -ne 0 ] && [ $rc -eq 0 ]; then
  rc=1
  echo "xcos: FAILED: a session of the ATOMS path did not end well:"
  cat "$work/install.log" "$work/autoload.log" "$work/again.log" | grep -v '^\s*$' | tail -20 | sed 's/^/    /'
fi

touch "$work/results.txt"
cat "$work/results.txt"
grep -h '^xcos: FAILED' "$log" "$work/autoload.log" "$work/again.log"
passed=$(grep -c '^xcos: .* passed$' "$work/results.txt")
failed=$(( $(grep -c '^xcos: .*FAILED' "$work/results.txt") + $(grep -h '^xcos: FAILED' "$log" "$work/autoload.log" "$work/again.log" | wc -l) ))
grep -h '^xcos: windows at the start' "$work/again.log"
echo "xcos: the console of the session Scilab autoloaded the toolbox in:"
grep -v '^\s*$' "$work/autoload.log" | sed 's/^/    /'
# Every check says its result; one that said nothing failed too.
expected=25
if [ "$failed" -eq 0 ] && [ "$passed" -ne $expected ]; then
  failed=$((expected - passed))
  echo "xcos: FAILED: $passed checks of $expected gave a result"
fi
if [ $rc -ne 0 ] && [ "$failed" -eq 0 ]; then
  failed=1
  echo "xcos: FAILED: Scilab ended with status $rc:"
  grep -v '^\s*at \|^\s*$\|^Picked up' "$log" | tail -20 | sed 's/^/    /'
fi
# The face's lines stay clear of the port labels and inside the outline,
# on all five blocks of the face diagram.
if [ -s "$shots/korvane_face.png" ]; then
  if python3 scripts/xcos_face_extents.py "$shots/korvane_face.png" 5 >"$work/face.txt"; then
    result "the face's text" 0
    echo "xcos: the face's text clear of the port labels passed"
  else
    result "the face's text" 1
    echo "xcos: the face's text clear of the port labels FAILED:"
  fi
  sed 's/^/    /' "$work/face.txt"
fi

for shot in korvane_demo_xcos.png korvane_help.png korvane_palette.png korvane_face.png; do
  [ -s "$shots/$shot" ] && echo "xcos: screenshot $shots/$shot"
done
summary xcos && [ $rc -eq 0 ]
