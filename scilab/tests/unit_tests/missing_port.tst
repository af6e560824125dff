// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// A port that does not exist: the run completes, and the outputs keep
// their initial values, in direct and in threaded mode.

exec(korvane_home() + "tests/helpers.sci", -1);

missing = TMPDIR + "/no_such_serial_port";
assert_checkfalse(isfile(missing));
for threaded = [0 1]
    blk = korvane_block(missing, 115200, threaded, "bw", "bwd");
    src = GENSIN_f("define");
    src.graphics.exprs = ["100"; "1"; "0.5"];
    scs_m = korvane_loop_diagram(blk, list(src, TIME_f("define")), 0.5, 5, "rec", 100, %t);
    clear rec;
    scicos_simulate(scs_m, list(), "nw");
    assert_checkequal(size(rec.values), [10, 5]);
    // Something was sent at every activation...
    assert_checktrue(and(rec.values(2:$, 1) <> 0));
    // ...and nothing came back.
    assert_checkequal(rec.values(:, 3:5), zeros(10, 3));
end
