// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// The toolbox as a whole: its macros come from the library korvanelib, the
// quit script leaves nothing of it behind, and the loader works from any
// working folder.

root = korvane_home();
assert_checktrue(isfile(root + "loader.sce"));
assert_checkequal(typeof(korvanelib), "library");
[names, macros] = libraryinfo("korvanelib");
for f = ["KORVANE", "korvane_ipar", "korvane_block", "korvane_loop_diagram", "korvane_home", "korvane_list_ports"]
    assert_checktrue(or(names == f));
end
assert_checktrue(c_link("korvane_fnc"));
// A macro called once, so that it is defined in the session.
blk = korvane_block("mirror", 9600, 0, "b", "b");

// The test runner protects what the loader defined; a user's session does not.
predef("clear");
exec(root + "etc/korvane.quit", -1);
assert_checkfalse(isdef("korvanelib"));
for f = names'
    assert_checkfalse(isdef(f));
end
assert_checkfalse(c_link("korvane_fnc"));

// From another folder, by its absolute path, and twice in a row.
here = pwd();
mkdir(TMPDIR + "/elsewhere");
cd(TMPDIR + "/elsewhere");
exec(root + "loader.sce", -1);
exec(root + "loader.sce", -1);
cd(here);
assert_checkequal(korvane_home(), root);
assert_checktrue(c_link("korvane_fnc"));
blk = korvane_block("mirror", 9600, 0, "fw", "fw");
assert_checkequal(size(blk.model.in, "*"), 2);
scs_m = korvane_loop_diagram(blk, list(GENSIN_f("define"), TIME_f("define")), 0.1, 1, "rec", 20, %t);
scicos_simulate(scs_m, list(), "nw");
assert_checkequal(size(rec.values), [10, 4]);

// What the block shows in Xcos follows its settings: each port labelled with
// its letter and position, the face made from the port name and formats.
blk = KORVANE("define");
assert_checkequal(blk.graphics.in_label, "b1");
assert_checkequal(blk.graphics.out_label, "b1");
blk = korvane_block("/dev/ttyUSB0", 115200, 0, "b_wf", "dD");
assert_checkequal(blk.graphics.in_label, ["b1"; "w2"; "f3"]);
assert_checkequal(blk.graphics.out_label, ["d1"; "D2"]);
assert_checktrue(strindex(blk.graphics.style, "displayedLabel=<b>KORVANE</b><br>/dev/ttyUSB0<br>in b_wf, out dD<br>direct") <> []);
// The face: a long port shortened in its middle, the mode and the switches
// that are on; nothing of the name can break the style or the markup.
// (Not strsplit: Scilab 2024.1.0's cuts a string with a character of
// several bytes, such as the ellipsis, at the wrong places.)
function face = face_of(blk)
    label = part(blk.graphics.style, strindex(blk.graphics.style, "displayedLabel=") + 15:$);
    face = tokens(strsubst(label, "<br>", ascii(10)), ascii(10));
endfunction
long = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9" + strcat(repmat("x", 1, 30)) + "-if00";
blk = korvane_block(long, 9600, 1, "fwbbbbbbbb", "f", 1, 1);
assert_checkequal(face_of(blk), ["<b>KORVANE</b>"; "/dev/se…x-if00"; "in fw…b, out f"; "threaded"; "status, reopen"]);
assert_checkequal(blk.graphics.out_label, ["f1"; "status"]);
blk = korvane_block("COM3", 9600, 0, "b", "b", 0, 1);
assert_checkequal(face_of(blk)($ - 1:$), ["direct"; "reopen"]);
blk = korvane_block("/d;b<c>&d%e", 9600, 0, "b", "b");
assert_checkequal(face_of(blk)(2), "/d,b‹c›+d%%e");
assert_checkequal(strindex(part(blk.graphics.style, strindex(blk.graphics.style, "displayedLabel="):$), ";"), []);
// No ports: the engine keeps an empty label.
blk = korvane_block("mirror", 9600, 0, "", "");
assert_checktrue(and(blk.graphics.in_label == ""));
assert_checktrue(and(blk.graphics.out_label == ""));
