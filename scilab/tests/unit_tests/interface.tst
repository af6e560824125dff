// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// The block's interface function: its parameter vector, its ports, its
// dialog (a refused value shows the reason and the dialog again; cancel
// keeps the block as it was), and where the loader finds the library.

exec(korvane_home() + "tests/helpers.sci", -1);

// The parameter vector: line speed, worker flag, then each string with its
// length in the entry before it and a 0 after it.
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d"), ..
    [9600; 0; 0; 4; 67; 79; 77; 49; 0; 2; 98; 119; 0; 1; 100; 0]);
assert_checkequal(korvane_ipar("mirror", 115200, 1, "", ""), ..
    [115200; 1; 0; 6; ascii("mirror")'; 0; 0; 0; 0; 0]);
assert_checktrue(execstr("korvane_ipar(""COM1"", 9600, 0, ""bz"", ""d"")", "errcatch") <> 0);
// The status output and reopen settings: one entry after the output
// format's 0, bit 0 and bit 1, left out when both are 0.
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 0, 0), korvane_ipar("COM1", 9600, 0, "bw", "d"));
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 1), [korvane_ipar("COM1", 9600, 0, "bw", "d"); 1]);
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 0, 1), [korvane_ipar("COM1", 9600, 0, "bw", "d"); 2]);
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 1, 1), [korvane_ipar("COM1", 9600, 0, "bw", "d"); 3]);
assert_checktrue(execstr("korvane_ipar(""COM1"", 9600, 0, ""b"", ""d"", 2)", "errcatch") <> 0);
assert_checktrue(strindex(lasterror(), "the status output setting must be 0 or 1, not 2") <> []);
assert_checktrue(execstr("korvane_ipar(""COM1"", 9600, 0, ""b"", ""d"", 0, [1 1])", "errcatch") <> 0);
assert_checktrue(strindex(lasterror(), "the reopen a vanished port setting must be 0 or 1") <> []);
// The wait for the answer: bit 2 of that entry, and its ms in the entry
// after it; left out at 0.
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 0, 0, 0), korvane_ipar("COM1", 9600, 0, "bw", "d"));
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 0, 0, 100), [korvane_ipar("COM1", 9600, 0, "bw", "d"); 4; 100]);
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 1, 1, 10000), [korvane_ipar("COM1", 9600, 0, "bw", "d"); 7; 10000]);
assert_checktrue(execstr("korvane_ipar(""COM1"", 9600, 0, ""b"", ""d"", 0, 0, 10001)", "errcatch") <> 0);
assert_checktrue(strindex(lasterror(), "the wait for the answer must be 0 (no wait) or 1 to 10000 ms, not 10001") <> []);
assert_checktrue(execstr("korvane_ipar(""COM1"", 9600, 0, ""b"", ""d"", 0, 0, 2.5)", "errcatch") <> 0);
b = korvane_block("mirror", 9600, 0, "b", "bw", 1, 1);
assert_checkequal(b.graphics.exprs, ["mirror"; "9600"; "0"; "b"; "bw"; "1"; "1"; "0"; "8N1"; "1"]);
assert_checkequal(b.model.ipar, korvane_ipar("mirror", 9600, 0, "b", "bw", 1, 1));
assert_checkequal(b.model.out, [1; 1; 7]);
b = korvane_block("mirror", 9600, 0, "b", "bw", 0, 0, 250);
assert_checkequal(b.graphics.exprs, ["mirror"; "9600"; "0"; "b"; "bw"; "0"; "0"; "250"; "8N1"; "1"]);
assert_checkequal(b.model.ipar, korvane_ipar("mirror", 9600, 0, "b", "bw", 0, 0, 250));
assert_checktrue(strindex(b.graphics.style, "wait 250 ms") <> []);

// The line setting: left out at 8N1; otherwise bit 3 of the options entry
// and an entry after it, flow, data bits, parity and stop bits as digits.
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 0, 0, 0, "8N1"), korvane_ipar("COM1", 9600, 0, "bw", "d"));
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 0, 0, 0, "8E1"), [korvane_ipar("COM1", 9600, 0, "bw", "d"); 8; 811]);
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 1, 1, 0, "7E2 rtscts"), [korvane_ipar("COM1", 9600, 0, "bw", "d"); 11; 1712]);
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 0, 0, 0, "5O1 xonxoff"), [korvane_ipar("COM1", 9600, 0, "bw", "d"); 8; 2521]);
assert_checktrue(execstr("korvane_ipar(""COM1"", 9600, 0, ""b"", ""d"", 0, 0, 0, ""9N1"")", "errcatch") <> 0);
assert_checktrue(strindex(lasterror(), "the line setting ""9N1"" has 9 data bits; a serial line has 5 to 8") <> []);
assert_checktrue(execstr("korvane_ipar(""mirror"", 9600, 0, ""b"", ""d"", 0, 0, 0, ""8E1"")", "errcatch") <> 0);
assert_checktrue(strindex(lasterror(), "the line setting ""8E1"" is for a serial port; ""mirror"" carries bytes") <> []);
// Low latency (1 when left out) at 0 sets bit 4: the driver's latency is
// left as it is.
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 0, 0, 0, "8N1", 1), korvane_ipar("COM1", 9600, 0, "bw", "d"));
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 1, 0, 0, "8E1", 0), [korvane_ipar("COM1", 9600, 0, "bw", "d"); 25; 811]);
assert_checktrue(execstr("korvane_ipar(""COM1"", 9600, 0, ""b"", ""d"", 0, 0, 0, ""8N1"", 2)", "errcatch") <> 0);
assert_checktrue(strindex(lasterror(), "the low latency setting must be 0 or 1, not 2") <> []);
b = korvane_block("usb:0403:6001", 9600, 0, "b", "b", 0, 1, 0, "8N1", 0);
assert_checkequal(b.graphics.exprs, ["usb:0403:6001"; "9600"; "0"; "b"; "b"; "0"; "1"; "0"; "8N1"; "0"]);
assert_checkequal(b.model.ipar, [korvane_ipar("usb:0403:6001", 9600, 0, "b", "b"); 18]);
b = korvane_block("/dev/ttyUSB0", 9600, 0, "b", "b", 0, 0, 0, "8E1");
assert_checkequal(b.graphics.exprs(9), "8E1");
assert_checktrue(strindex(b.graphics.style, "<br>direct 8E1") <> []);
b = korvane_block("/dev/ttyUSB0", 9600, 1, "b", "b", 0, 0, 0, "7E2 xonxoff");
assert_checktrue(strindex(b.graphics.style, "<br>threaded 7E2 XON") <> []);
// Low latency (1 when left out) at 0 sets bit 4: the driver's latency is
// left as it is.
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 0, 0, 0, "8N1", 1), korvane_ipar("COM1", 9600, 0, "bw", "d"));
assert_checkequal(korvane_ipar("COM1", 9600, 0, "bw", "d", 1, 0, 0, "8E1", 0), [korvane_ipar("COM1", 9600, 0, "bw", "d"); 25; 811]);
assert_checktrue(execstr("korvane_ipar(""COM1"", 9600, 0, ""b"", ""d"", 0, 0, 0, ""8N1"", 2)", "errcatch") <> 0);
assert_checktrue(strindex(lasterror(), "the low latency setting must be 0 or 1, not 2") <> []);
b = korvane_block("usb:0403:6001", 9600, 0, "b", "b", 0, 1, 0, "8N1", 0);
assert_checkequal(b.graphics.exprs, ["usb:0403:6001"; "9600"; "0"; "b"; "b"; "0"; "1"; "0"; "8N1"; "0"]);
assert_checkequal(b.model.ipar, [korvane_ipar("usb:0403:6001", 9600, 0, "b", "b"); 18]);
b = korvane_block("/dev/ttyUSB0", 9600, 0, "b", "b", 0, 0, 0, "8E1");
assert_checkequal(b.model.ipar, [korvane_ipar("/dev/ttyUSB0", 9600, 0, "b", "b"); 8; 811]);

// A new block works with no device: mirror mode, one byte each way.
blk = KORVANE("define");
assert_checkequal(blk.graphics.exprs, ["mirror"; "9600"; "0"; "b"; "b"; "0"; "0"; "0"; "8N1"; "1"]);
assert_checkequal(blk.model.sim, list("korvane_fnc", 4));
assert_checkequal(blk.model.ipar, korvane_ipar("mirror", 9600, 0, "b", "b"));
assert_checkequal(blk.model.evtin, 1);
assert_checkequal(blk.model.dep_ut, [%f %f]);

// One scalar double port per value letter; _ takes none.
cases = list(list("b_wWdDfF", "", 7, 0), list("", "__f", 0, 1), list("d", "bWD", 1, 3));
for k = 1:length(cases)
    b = korvane_block("/dev/ttyUSB0", 57600, 1, cases(k)(1), cases(k)(2));
    nin = cases(k)(3);
    nout = cases(k)(4);
    assert_checkequal(size(b.model.in, "*"), nin);
    assert_checkequal(size(b.model.out, "*"), nout);
    if nin > 0 then
        assert_checkequal([b.model.in b.model.in2 b.model.intyp], ones(nin, 3));
    end
    if nout > 0 then
        assert_checkequal([b.model.out b.model.out2 b.model.outtyp], ones(nout, 3));
    end
    assert_checkequal(b.model.ipar, korvane_ipar("/dev/ttyUSB0", 57600, 1, cases(k)(1), cases(k)(2)));
    assert_checkequal(b.graphics.exprs, ["/dev/ttyUSB0"; "57600"; "1"; cases(k)(1); cases(k)(2); "0"; "0"; "0"; "8N1"; "1"]);
end

// The dialog as a user meets it: answers are played back one per showing
// of the dialog; every message shown is kept.
function [ok, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, exprs] = scripted_getvalue(title, labels, types, ini)
    global answers shown_dialogs shown_labels shown_values;
    shown_dialogs = shown_dialogs + 1;
    shown_labels = labels;
    shown_values = ini;
    exprs = answers(shown_dialogs);
    a1 = []; a2 = []; a3 = []; a4 = []; a5 = []; a6 = []; a7 = []; a8 = []; a9 = []; a10 = [];
    ok = exprs <> [];
    if ok then
        a1 = exprs(1);
        a2 = evstr(exprs(2));
        a3 = evstr(exprs(3));
        a4 = exprs(4);
        a5 = exprs(5);
        a6 = evstr(exprs(6));
        a7 = evstr(exprs(7));
        a8 = evstr(exprs(8));
        a9 = exprs(9);
        a10 = evstr(exprs(10));
    end
endfunction
prot = funcprot();
funcprot(0);
function message(text)
    global messages;
    messages($ + 1) = strcat(text, " ");
endfunction
scicos_getvalue = scripted_getvalue;
funcprot(prot);

global answers shown_dialogs messages shown_labels shown_values;
// A refused line speed, then a refused format, then a refused status
// setting, then a refused wait, then a refused line setting, then good values.
answers = list(["COM3"; "-1"; "0"; "b"; "w"; "0"; "0"; "0"; "8N1"; "1"], ["COM3"; "9600"; "0"; "bk"; "w"; "0"; "0"; "0"; "8N1"; "1"], ..
               ["COM3"; "9600"; "0"; "b"; "w"; "2"; "0"; "0"; "8N1"; "1"], ["COM3"; "9600"; "0"; "b"; "w"; "0"; "0"; "-5"; "8N1"; "1"], ..
               ["COM3"; "9600"; "0"; "b"; "w"; "0"; "0"; "0"; "8X1"; "1"], ["COM3"; "38400"; "1"; "bb"; "w"; "0"; "0"; "0"; "7E1"; "1"]);
shown_dialogs = 0;
messages = [];
b = KORVANE("set", KORVANE("define"));
assert_checkequal(shown_dialogs, 6);
assert_checkequal(size(messages, "*"), 5);
assert_checktrue(strindex(messages(1), "the line speed must be a positive integer") <> []);
assert_checktrue(strindex(messages(2), "the input format has unknown letters ""k""") <> []);
assert_checktrue(strindex(messages(3), "the status output setting must be 0 or 1, not 2") <> []);
assert_checktrue(strindex(messages(4), "the wait for the answer must be 0 (no wait) or 1 to 10000 ms, not -5") <> []);
assert_checktrue(strindex(messages(5), "the line setting ""8X1"" has parity ''X''; it is N (none), E (even) or O (odd)") <> []);
assert_checkequal(b.graphics.exprs, ["COM3"; "38400"; "1"; "bb"; "w"; "0"; "0"; "0"; "7E1"; "1"]);
assert_checkequal(b.model.ipar, [korvane_ipar("COM3", 38400, 1, "bb", "w"); 8; 711]);
assert_checkequal(size(b.model.in, "*"), 2);
assert_checkequal(shown_labels(6:8), ["Status output (0/1)"; "Reopen a vanished port (0/1)"; "Wait for the answer (ms)"]);
assert_checktrue(strindex(shown_labels(9), "Line") == 1);
assert_checktrue(strindex(shown_labels(10), "Low latency") == 1);

// A block saved with the five settings it had before the later ones, and
// one saved with seven: the dialog shows the missing ones at their
// defaults, and the block keeps its parameter vector.
saved = list(["COM3"; "9600"; "0"; "b"; "w"], ["COM3"; "9600"; "0"; "b"; "w"; "0"; "1"]);
defaults = ["0"; "0"; "0"; "8N1"; "1"];
for k = 1:2
    n = size(saved(k), "*");
    answers = list([saved(k); defaults(n - 4:5)]);
    shown_dialogs = 0;
    old = KORVANE("define");
    old.graphics.exprs = saved(k);
    old.model.ipar = korvane_ipar("COM3", 9600, 0, "b", "w", 0, k - 1);
    b = KORVANE("set", old);
    assert_checkequal(shown_values, answers(1));
    assert_checkequal(shown_values(8:10), ["0"; "8N1"; "1"]);
    assert_checkequal(b.model.ipar, old.model.ipar);
end

// Status output on: one more output port, a column of 7 after the value
// ports, labelled; reopen on: bit 1 of the entry after the output format;
// a wait: bit 2, and its ms after it.
answers = list(["COM3"; "9600"; "0"; "b"; "w_W"; "1"; "1"; "100"; "8N1"; "1"]);
shown_dialogs = 0;
b = KORVANE("set", KORVANE("define"));
assert_checkequal([b.model.out b.model.out2 b.model.outtyp], [1 1 1; 1 1 1; 7 1 1]);
assert_checkequal(b.graphics.out_label, ["w1"; "W2"; "status"]);
assert_checkequal(b.model.ipar, [korvane_ipar("COM3", 9600, 0, "b", "w_W"); 7; 100]);

// Low latency off in the dialog: bit 4 of the entry, kept in the 10th setting.
answers = list(["COM3"; "9600"; "0"; "b"; "w"; "0"; "0"; "0"; "8N1"; "0"]);
shown_dialogs = 0;
b = KORVANE("set", KORVANE("define"));
assert_checkequal(b.model.ipar, [korvane_ipar("COM3", 9600, 0, "b", "w"); 16]);
assert_checkequal(b.graphics.exprs(10), "0");

// Cancel after a refusal keeps the block as it was.
answers = list(["COM3"; "9600"; "7"; "b"; "b"; "0"; "0"; "0"; "8N1"; "1"], []);
shown_dialogs = 0;
messages = [];
before = KORVANE("define");
after = KORVANE("set", before);
assert_checkequal(shown_dialogs, 2);
assert_checkequal(size(messages, "*"), 1);
assert_checkequal(after.graphics.exprs, before.graphics.exprs);
assert_checkequal(after.model.ipar, before.model.ipar);
clear scicos_getvalue message;

// The library: KORVANE_LIBRARY first, and a clear error when it names no
// file; then the toolbox's own lib folder; then the checkout's build.
here = korvane_library(korvane_home());
assert_checktrue(isfile(here));
name = "libkorvane" + getdynlibext();
checkout = TMPDIR + "/checkout/";
root = checkout + "scilab/";
built = checkout + "build/release/src/";
mkdir(root + "lib");
mkdir(built);
copyfile(here, built + name);
saved = getenv("KORVANE_LIBRARY", "");
setenv("KORVANE_LIBRARY", "");
assert_checkequal(korvane_library(root), fullpath(built + name));
copyfile(here, root + "lib/" + name);
assert_checkequal(korvane_library(root), fullpath(root + "lib/" + name));
setenv("KORVANE_LIBRARY", built + name);
assert_checkequal(korvane_library(root), built + name);
setenv("KORVANE_LIBRARY", TMPDIR + "/no_such_library.so");
assert_checkerror("korvane_library(root)", "korvane: KORVANE_LIBRARY names " + TMPDIR + "/no_such_library.so, which is not a file");
setenv("KORVANE_LIBRARY", "");
assert_checktrue(execstr("korvane_library(TMPDIR + ""/nowhere/"")", "errcatch") <> 0);
assert_checktrue(strindex(lasterror(), "was not found") <> []);
setenv("KORVANE_LIBRARY", saved);

// The computational function is linked and known to the engine.
assert_checktrue(c_link("korvane_fnc"));
