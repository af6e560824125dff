// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// The status output (a column of 7 after the value ports: link, frames
// accepted, frames rejected, output updates since the last accepted frame,
// frames not sent, frames skipped for a newer one, late answers), a diagram
// saved before it existed, and ones saved with the column of 5 or 6 from
// before the later rows.

exec(korvane_home() + "tests/helpers.sci", -1);

function src = sine(amplitude, frequency, phase)
    src = GENSIN_f("define");
    src.graphics.exprs = [string(amplitude); string(frequency); string(phase)];
endfunction

// A block saved with the five settings of old: the engine evaluates it
// with the later settings at their defaults, its parameter vector and ports as they were,
// and it runs as it did.
old = korvane_block("mirror", 9600, 0, "bw", "bw");
old.graphics.exprs = ["mirror"; "9600"; "0"; "bw"; "bw"];
old_ipar = [9600; 0; 0; 6; ascii("mirror")'; 0; 2; ascii("bw")'; 0; 2; ascii("bw")'; 0];
old.model.ipar = old_ipar;
scs_m = korvane_loop_diagram(old, list(sine(100, 1, 0), sine(30000, 0.5, 0.3)), 0.1, 2, "rec", 100, %t);
k = korvane_find_block(scs_m, "KORVANE");
assert_checkequal(scs_m.objs(k).graphics.exprs, ["mirror"; "9600"; "0"; "bw"; "bw"; "0"; "0"; "0"; "8N1"; "1"]);
assert_checkequal(scs_m.objs(k).model.ipar, old_ipar);
assert_checkequal(size(scs_m.objs(k).model.out, "*"), 2);
clear rec;
scicos_simulate(scs_m, list(), "nw");
assert_checkequal(size(rec.values), [20, 4]);
korvane_assert_follows(rec, "bw", 1, 3);

// Mirror mode: always up; each activation's output update accepts the
// frame the one before sent, so none is quiet after the first.
steps = 10;
blk = korvane_block("mirror", 9600, 0, "b", "b", 1);
scs_m = korvane_loop_diagram(blk, list(sine(100, 1, 0)), 0.1, steps * 0.1, "rec", 100, %t);
clear rec;
scicos_simulate(scs_m, list(), "nw");
assert_checkequal(size(rec.values), [steps, 9]);
korvane_assert_follows(rec, "b", 1, 2);
status = rec.values(:, 3:9);
expected = [ones(steps, 1), (0:steps - 1)', zeros(steps, 1), [1; zeros(steps - 1, 1)], zeros(steps, 3)];
assert_checkequal(status, expected);

// A block saved with the status column of 5 or 6 runs as before: the
// engine's evaluation of the diagram gives it the column of 7 (the library
// fills a column of 5 or 6 too, for an engine that does not evaluate it).
for rows = [5 6]
    blk = korvane_block("mirror", 9600, 0, "b", "b", 1);
    blk.model.out(2) = rows;
    scs_m = korvane_loop_diagram(blk, list(sine(100, 1, 0)), 0.1, steps * 0.1, "rec", 100, %t);
    clear rec;
    scicos_simulate(scs_m, list(), "nw");
    assert_checkequal(size(rec.values), [steps, 9]);
    assert_checkequal(rec.values(:, 3:9), expected);
end


// A port that does not exist: down, nothing accepted, every update quiet,
// every frame not sent; in both modes.
missing = TMPDIR + "/no_such_serial_port";
for threaded = [0 1]
    blk = korvane_block(missing, 115200, threaded, "b", "b", 1);
    scs_m = korvane_loop_diagram(blk, list(sine(100, 1, 0)), 0.1, steps * 0.1, "rec", 100, %t);
    clear rec;
    scicos_simulate(scs_m, list(), "nw");
    status = rec.values(:, 3:7);
    // The frame of an activation is counted at its state update, after the
    // output update that wrote the column.
    expected = [zeros(steps, 3), (1:steps)', (0:steps - 1)'];
    assert_checkequal(status, expected);
end

// A device that damages every third frame it sends back: each damaged one
// is rejected, the outputs keep the value before it, the good ones around
// it are accepted. Paced to real time so that each answer is back before
// the next activation.
steps = 20;
for threaded = [0 1]
    [port, pidfile, errfile] = korvane_device_start("echo --quiet --damage 3");
    blk = korvane_block(port, 115200, threaded, "w", "w", 1);
    scs_m = korvane_loop_diagram(blk, list(sine(1000, 1, 0.2)), 0.1, steps * 0.1, "rec", 100, %t);
    scs_m.props.tol(5) = 1;
    clear rec;
    scicos_simulate(scs_m, list(), "nw");
    korvane_device_stop(pidfile);
    sent = rec.values(:, 1);
    got = rec.values(:, 2);
    status = rec.values(:, 3:7);
    assert_checkequal(status(:, 1), ones(steps, 1));
    assert_checkequal(status(:, 5), zeros(steps, 1));
    accepted = status($, 2);
    rejected = status($, 3);
    // Every frame but the last one or two (still on the way) was judged.
    assert_checktrue(accepted + rejected >= steps - 2);
    assert_checkequal(rejected, floor((accepted + rejected) / 3));
    for i = 2:steps
        grew = status(i, 2:3) - status(i - 1, 2:3);
        if grew(2) > 0 then
            // A rejected frame leaves the output as it was.
            assert_checkequal(got(i), got(i - 1));
        end
        if grew(1) > 0 then
            assert_checkequal(status(i, 4), 0);
        else
            assert_checkequal(status(i, 4), status(i - 1, 4) + 1);
        end
        if grew(1) > 0 & grew(2) == 0 & i > 2 then
            assert_checkequal(got(i), korvane_expect("w", sent(i - 1)));
        end
    end
end
