// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// The engine calls both the output update (flag 1) and the state update
// (flag 2) of the block at every activation: in mirror mode a frame sent at
// one activation can only be the output of the next if flag 2 sent it and
// flag 1 read it, so with an input that changes at every activation, each
// output equal to the input of the activation before shows both flags came.

exec(korvane_home() + "tests/helpers.sci", -1);

steps = 1000;
blk = korvane_block("mirror", 9600, 0, "b", "b");
scs_m = korvane_loop_diagram(blk, list(TIME_f("define")), 1, steps, "rec", steps, %t);
scicos_simulate(scs_m, list(), "nw");

sent = rec.values(:, 1);
got = rec.values(:, 2);
assert_checkequal(size(got, "*"), steps);
assert_checkequal(rec.time, (0:steps - 1)');
// Time k sent k (mod 256 on the line); no two neighbours are alike, so a
// skipped flag at any activation shows as a repeated or skipped value.
assert_checkequal(sent, (0:steps - 1)');
assert_checkequal(got, [0; pmodulo((0:steps - 2)', 256)]);

// The block keeps its one-element discrete state, which is what makes the
// engine send it flag 2; losing it would lose the state updates.
assert_checkequal(size(blk.model.dstate, "*"), 1);
