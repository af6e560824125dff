// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// Two blocks in one diagram keep separate states: each one's outputs
// follow its own inputs, with its own formats, in direct and in threaded
// mirror mode side by side.

exec(korvane_home() + "tests/helpers.sci", -1);

function src = sine(amplitude, frequency, phase)
    src = GENSIN_f("define");
    src.graphics.exprs = [string(amplitude); string(frequency); string(phase)];
endfunction

cases = list(list(0, 0, 1), list(0, 1, 0.1), list(1, 1, 0.1));
for c = 1:length(cases)
    first = korvane_block("mirror", 9600, cases(c)(1), "b", "b");
    second = korvane_block("mirror7", 19200, cases(c)(2), "Wd", "Wd");
    period = cases(c)(3);
    steps = 20;
    scs_m = korvane_loop_diagram(list(first, second), ..
        list(list(sine(200, 0.9, 0)), list(sine(60000, 0.5, 1), sine(4e9, 0.3, 2))), ..
        period, steps * period, "rec", 100, %t);
    if period < 1 then
        scs_m.props.tol(5) = 1;
    end
    clear rec;
    scicos_simulate(scs_m, list(), "nw");
    // values: sent b, sent W, sent d, received b, received W, received d
    assert_checkequal(size(rec.values), [steps, 6]);
    korvane_assert_follows(rec, "bWd", 1, 4, period < 1);
    // The two blocks' values differ from the third step on, so a
    // frame crossing from one block to the other would show.
    assert_checktrue(and(rec.values(3:$, 4) <> rec.values(3:$, 5)));
end
