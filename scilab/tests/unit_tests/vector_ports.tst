// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// Counts before a letter ("w8f2b"): the block gets one port per letter, a
// column of the count's elements, labelled with its position and size; the
// parameter vector holds the format as written; in mirror mode each element
// travels in its own field, and the frame on the line is the spelled-out
// format's, so the same run with one scalar port per field records the same
// values.

exec(korvane_home() + "tests/helpers.sci", -1);

// The ports and their labels.
[n, sizes] = korvane_ports("w8f2b");
assert_checkequal(n, 3);
assert_checkequal(sizes, [1; 8; 2]);
[n, sizes] = korvane_ports("3_b");
assert_checkequal(n, 1);
assert_checkequal(sizes, 1);
assert_checkequal(korvane_ports(""), 0);
assert_checkequal(korvane_port_labels("w8f2b"), ["w1"; "f2[8]"; "b3[2]"]);
assert_checkequal(korvane_port_labels("b_wf"), ["b1"; "w2"; "f3"]);

blk = korvane_block("mirror", 9600, 0, "w8f2b", "3_2s", 1);
assert_checkequal([blk.model.in blk.model.in2 blk.model.intyp], [1 1 1; 8 1 1; 2 1 1]);
assert_checkequal([blk.model.out blk.model.out2 blk.model.outtyp], [2 1 1; korvane_facts_().status_rows 1 1]);
assert_checkequal(blk.graphics.in_label, ["w1"; "f2[8]"; "b3[2]"]);
assert_checkequal(blk.graphics.out_label, ["s1[2]"; "status"]);
// The format is stored as it is written.
assert_checkequal(blk.model.ipar, [9600; 0; 0; 6; ascii("mirror")'; 0; 5; ascii("w8f2b")'; 0; 4; ascii("3_2s")'; 0; 1]);

// Sources: a sine for the word, the same sine through gains for the
// vectors, so that every element differs.
function src = sine()
    src = GENSIN_f("define");
    src.graphics.exprs = ["1234.5678"; "0.37"; "0.1"];
endfunction
function chain = sine_times(g)
    gain = GAINBLK("define");
    gain.graphics.exprs = [sci2exp(g); "0"];
    chain = list(sine(), gain);
endfunction
floats = [1; -2; 0.5; 3; -0.25; 7; 1e-3; -11];
bytes = [0.1; 0.2];

steps = 20;
counted = korvane_block("mirror", 9600, 0, "w8f2b", "w8f2b");
scs_m = korvane_loop_diagram(counted, list(sine(), sine_times(floats), sine_times(bytes)), 1, steps, "rec", 100, %t);
clear rec;
scicos_simulate(scs_m, list(), "nw");
assert_checkequal(size(rec.values), [steps, 22]);
korvane_assert_follows(rec, "wffffffffbb", 1, 12);
by_count = rec.values;

// The spelled-out format, a scalar port per field, from the same sources.
sources = list(sine());
for k = 1:8
    sources($ + 1) = sine_times(floats(k));
end
for k = 1:2
    sources($ + 1) = sine_times(bytes(k));
end
spelled = korvane_block("mirror", 9600, 0, "wffffffffbb", "wffffffffbb");
scs_m = korvane_loop_diagram(spelled, sources, 1, steps, "rec", 100, %t);
clear rec;
scicos_simulate(scs_m, list(), "nw");
assert_checkequal(rec.values, by_count);

// A port of another size than its count stops the run at initialisation
// with the library's reason, naming the port and its size.
function [x, y, typ] = KORVANE_RAW(job, arg1, arg2)
    x = [];
    y = [];
    typ = [];
    if job == "set" then
        x = arg1;
    end
endfunction
raw = korvane_block("mirror", 9600, 0, "w8f2b", "w8f2b");
raw.gui = "KORVANE_RAW";
raw.model.in = [1; 7; 2];
raw.model.out = [1; 7; 2];
scs_m = korvane_loop_diagram(raw, list(sine(), sine_times(floats(1:7)), sine_times(bytes)), 1, 5, "rec", 10, %t);
printed = korvane_simulate_failing(scs_m);
reason = "korvane: input port 2 (letters 8f) is 7 by 1; it must be a column (or a row) of 8 elements";
if grep(printed, reason) == [] then
    mprintf("expected ""%s"" in:\n%s\n", reason, strcat(printed, ascii(10)));
    assert_checktrue(%f);
end
