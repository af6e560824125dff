#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks the toolbox in the full Scilab, on a virtual display, as a user
# meets it: the release build's toolbox (build/release/toolbox/korvane,
# help jar included) is loaded; Xcos opens the demo diagram, which is then
# simulated (mirror mode), and both scopes' graphic windows must appear with
# their curves; help("KORVANE"), which Xcos's Block Help calls, must open
# the help browser; korvane_palette() must open the palette diagram in
# Xcos. Screenshots go to build/xcos: korvane_demo_xcos.png (the diagram
# and the scopes after the run), korvane_help.png (the block's help page),
# korvane_palette.png (the palette diagram).
# Prints "xcos: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
export LANG=C.UTF-8 LC_ALL=C.UTF-8

cmake --preset release >/dev/null &&
  cmake --build --preset release -j "$(nproc)" --target korvane_toolbox >/dev/null ||
  { echo "xcos: FAILED: the toolbox could not be built"; exit 1; }
toolbox=$repo/build/release/toolbox/korvane
shots=$repo/build/xcos
mkdir -p "$shots"
rm -f "$shots"/*.png

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Scilab keeps its settings (the help browser's last page, window places)
# under $HOME; a HOME of its own for every run.
export HOME=$work/home
mkdir -p "$HOME"

cat >"$work/xcos.sce" <<SCE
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
    // output and reopening, at the default size and made larger: the
    // extents of its text are checked on the screenshot after this run.
    long = part("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9" + strcat(repmat("x", 1, 40)) + "-if00-port0", 1:80);
    face = scicos_diagram();
    blk = korvane_block(long, 115200, 1, "fw", "fw", 0, 0);
    blk.graphics.orig = [0 0];
    face.objs(1) = blk;
    blk = korvane_block(long, 115200, 1, "fw", "fw", 1, 1);
    blk.graphics.orig = [200 0];
    face.objs(2) = blk;
    blk.graphics.orig = [400 0];
    blk.graphics.sz = [2.5 1.5] .* blk.graphics.sz;
    face.objs(3) = blk;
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
    mprintf("xcos: FAILED: %s\n", strcat(lasterror(), " "));
    ok = %f;
end
if ok then
    mprintf("korvane-script: done\n");
else
    mprintf("korvane-script: failed\n");
end
exit(bool2s(~ok));
SCE

log=$work/xcos.log
KORVANE_SCILAB_SECONDS=240 scilab/run_scilab.sh --graphics "$work/xcos.sce" >"$log" 2>&1
rc=$?
touch "$work/results.txt"
cat "$work/results.txt"
grep '^xcos: FAILED' "$log"
passed=$(grep -c '^xcos: .* passed$' "$work/results.txt")
failed=$(( $(grep -c '^xcos: .*FAILED' "$work/results.txt") + $(grep -c '^xcos: FAILED' "$log") ))
# Every check says its result; one that said nothing failed too.
expected=11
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
# on all three blocks of the face diagram.
if [ -s "$shots/korvane_face.png" ]; then
  if python3 scripts/xcos_face_extents.py "$shots/korvane_face.png" 3 >"$work/face.txt"; then
    passed=$((passed + 1))
    echo "xcos: the face's text clear of the port labels passed"
  else
    failed=$((failed + 1))
    echo "xcos: the face's text clear of the port labels FAILED:"
  fi
  sed 's/^/    /' "$work/face.txt"
fi

for shot in korvane_demo_xcos.png korvane_help.png korvane_palette.png korvane_face.png; do
  [ -s "$shots/$shot" ] && echo "xcos: screenshot $shots/$shot"
done
echo "xcos: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ $rc -eq 0 ]
