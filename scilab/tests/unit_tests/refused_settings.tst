// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// Every refused setting stops a run cleanly with its reason: the engine's
// evaluation of the block fails with the block's message, the run does not
// hang, and the next run with good settings works. Settings that only the
// library can see (a parameter vector not made by the dialog) stop the run
// at initialisation with the library's own message.

exec(korvane_home() + "tests/helpers.sci", -1);

long80 = strcat(repmat("p", 1, 81));
cases = [
    // port, speed, worker, input, output, what the message must say
    "",             "9600",   "0", "b",   "b",  "the port name is empty"
    long80,         "9600",   "0", "b",   "b",  "the port name has 81 characters; at most 80"
    "mirror",       "0",      "0", "b",   "b",  "the line speed must be a positive integer"
    "mirror",       "-9600",  "0", "b",   "b",  "the line speed must be a positive integer"
    "mirror",       "9600.5", "0", "b",   "b",  "the line speed must be a positive integer"
    "mirror",       "%nan",   "0", "b",   "b",  "the line speed must be a positive integer"
    "mirror",       "3e9",    "0", "b",   "b",  "the line speed must be a positive integer"
    "mirror",       "[1 2]",  "0", "b",   "b",  "the block''s settings cannot be evaluated"
    "mirror",       "speed",  "0", "b",   "b",  "the block''s settings cannot be evaluated"
    "mirror",       "9600",   "2", "b",   "b",  "the worker thread setting must be 0 or 1, not 2"
    "mirror",       "9600",   "0.5", "b", "b",  "the worker thread setting must be 0 or 1"
    "mirror",       "9600",   "0", "bxq", "b",  "the input format has unknown letters ""qx"""
    "mirror",       "9600",   "0", "b",   "B",  "the output format has unknown letters ""B"""
    "mirror",       "9600",   "0", strcat(repmat("d", 1, 25)), "b", "the input format needs 100 payload bytes; a frame carries at most 98"
    "mirror",       "9600",   "0", "b",   strcat(repmat("_", 1, 99)), "the output format needs 99 payload bytes"
    "mirror",       "9600",   "0", "b",   strcat(repmat("b", 1, 100)), "the output format has 100 letters; at most 99"
    "mirror",       "9600",   "0", "b8",  "b",  "the input format ends with the count 8, which needs a type letter after it"
    "mirror",       "9600",   "0", "b",   "w0f", "the output format has the count 0 before ""f""; counts are 1 to 98, without a leading 0"
    "mirror",       "9600",   "0", "99b", "b",  "the input format has the count 99 before ""b""; counts are 1 to 98"
    "mirror",       "9600",   "0", "b",   "2x", "the output format has the count 2 before ""x"", which is no type letter"
    "mirror",       "9600",   "0", "24f2w", "b", "the input format needs 100 payload bytes; a frame carries at most 98"
];

good = korvane_block("mirror", 9600, 0, "b", "b");
scs_m = korvane_loop_diagram(good, list(TIME_f("define")), 1, 5, "rec", 10, %t);
kb = korvane_find_block(scs_m, "KORVANE");
for k = 1:size(cases, 1)
    reason = cases(k, 6);
    bad = scs_m;
    bad.objs(kb).graphics.exprs = cases(k, 1:5)';
    printed = korvane_simulate_failing(bad);
    if grep(printed, "KORVANE: " + reason) == [] then
        mprintf("case %d: expected ""%s"" in:\n%s\n", k, reason, strcat(printed, ascii(10)));
        assert_checktrue(%f);
    end
    // Made from a script, the same settings fail with the same reason.
    refused = execstr("korvane_block(cases(k, 1), cases(k, 2), cases(k, 3), cases(k, 4), cases(k, 5))", "errcatch");
    assert_checktrue(refused <> 0);
end

// A good run after all the refusals: no state was left behind.
clear rec;
scicos_simulate(scs_m, list(), "nw");
assert_checkequal(rec.values(:, 2), [0; 0; 1; 2; 3]);

// Parameter vectors made without the dialog, which the library refuses at
// initialisation.
function [x, y, typ] = KORVANE_RAW(job, arg1, arg2)
    x = [];
    y = [];
    typ = [];
    if job == "set" then
        x = arg1;
    end
endfunction

function ipar = raw_ipar(port, informat, outformat, speed)
    if argn(2) < 4 then
        speed = 9600;
    end
    ipar = [speed; 0; 0; length(port); ascii(port)'; 0; ..
            length(informat); ascii(informat)'; 0; length(outformat); ascii(outformat)'; 0];
endfunction

raw = list( ..
    list(raw_ipar("mirror", strcat(repmat("_", 1, 100)), "b"), "korvane: the input format has 100 characters; at most 99 are allowed"), ..
    list(raw_ipar("mirror", "b", strcat(repmat("D", 1, 25))), "korvane: the output format needs 100 payload bytes; a frame carries at most 98"), ..
    list(raw_ipar(strcat(repmat("m", 1, 120)), "b", "b"), "korvane: the port name has 120 characters; at most 80 are allowed"), ..
    list(raw_ipar("mirror" + strcat(repmat("m", 1, 94)), "b", "b"), "korvane: the port name has 100 characters; at most 99 are allowed"), ..
    list(raw_ipar("/dev/korvane-" + strcat(repmat("n", 1, 68)), "b", "b"), "korvane: the port name has 81 characters; at most 80 are allowed"), ..
    list(raw_ipar("/dev/korvane-none", "b", "b", 0), "korvane: the line speed is 0 bit/s; a port needs at least 1 bit/s"), ..
    list(raw_ipar("/dev/korvane-none", "b", "b", -115200), "korvane: the line speed is -115200 bit/s; a port needs at least 1 bit/s"), ..
    list(raw_ipar("mirror", "bb", "b"), "korvane: the input format takes 2 ports but the block has 1 input port"), ..
    list(raw_ipar("mirror", "b", "b12"), "korvane: the output format ends with the count 12, which needs a type letter after it"), ..
    list(raw_ipar("mirror", "98_xx", "b"), "korvane: the input format has 100 letters with its counts expanded; at most 99 are allowed"));
for k = 1:length(raw)
    blk = good;
    blk.gui = "KORVANE_RAW";
    blk.model.ipar = raw(k)(1);
    raw_scs = korvane_loop_diagram(blk, list(TIME_f("define")), 1, 5, "rec", 10, %t);
    // Scilab's own words around the reason differ between versions
    // ("Initialization problem" in 6.1.1, "at block #4" in 2024.1.0); the
    // reason is the library's.
    printed = korvane_simulate_failing(raw_scs);
    if grep(printed, raw(k)(2)) == [] then
        mprintf("raw case %d: expected ""%s"" in:\n%s\n", k, raw(k)(2), strcat(printed, ascii(10)));
        assert_checktrue(%f);
    end
end
