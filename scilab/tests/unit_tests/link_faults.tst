// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
// <-- NO CHECK ERROR OUTPUT -->
//
// The link under faults, in the engine: a port that does not open is said
// once on the console and the run goes on; a port that cannot hold a double
// stops the run at initialisation with a message naming it; blocks that a
// failed run never ended are ended by the next run, which says so in one
// line; korvane_close_all() called from a block during a run ends the links
// and the run goes on to its end.

exec(korvane_home() + "tests/helpers.sci", -1);

// Runs scs_m with a diary of its own: the lines of the block it printed,
// and what the run recorded (the variable "rec" of korvane_loop_diagram).
function [lines_out, recorded] = run_logged(scs_m)
    log = TMPDIR + "/korvane_link_faults.log";
    deletefile(log);
    id = diary(log);
    execstr("scicos_simulate(scs_m, list(), ""nw"")", "errcatch");
    diary(id, "close");
    lines_out = mgetl(log);
    lines_out = lines_out(grep(lines_out, "korvane: "));
    // Echoes that pile up between two updates of a real-time run are shown
    // newest first and counted at the end: not what these runs are about.
    lines_out(grep(lines_out, "were older than the newest at their output update")) = [];
    recorded = [];
    if exists("rec", "local") then
        recorded = rec;
    end
endfunction

// ---- a port that does not open: one line, and the run goes on ----------------
missing = TMPDIR + "/no_such_serial_port";
for threaded = [0 1]
    blk = korvane_block(missing, 115200, threaded, "w", "w");
    scs_m = korvane_loop_diagram(blk, list(TIME_f("define")), 0.1, 1, "rec", 100, %t);
    [said, rec] = run_logged(scs_m);
    assert_checkequal(said, "korvane: cannot open """ + missing + """: No such file or directory; " + ..
                      "the block runs on without a device and its outputs keep their values");
    assert_checkequal(size(rec.values, 1), 10);
    assert_checkequal(rec.values(:, 2), zeros(10, 1));
end

// ---- a port that cannot hold a double -----------------------------------------
// An interface function that leaves the model as it was given, so that a
// hand-made port type reaches the engine.
function [x, y, typ] = KORVANE_AS_GIVEN(job, arg1, arg2)
    x = [];
    y = [];
    typ = [];
    if job == "set" then
        x = arg1;
    end
endfunction

blk = korvane_block("mirror", 9600, 0, "b", "b");
blk.gui = "KORVANE_AS_GIVEN";
blk.model.intyp = 5;  // int8
src = CONST_m("define");
src.graphics.exprs = "int8(3)";
scs_m = korvane_loop_diagram(blk, list(src), 0.5, 2, "rec", 100, %f);
printed = korvane_simulate_failing(scs_m);
assert_checktrue(grep(printed, "korvane: input port 1 (letter b) has type 81; the block reads and writes real doubles (type 10) only") <> []);

// ---- blocks a failed run never ended ------------------------------------------
// A Scilab-coded source that fails the run after a few activations.
function [x, y, typ] = KORVANE_FAILING(job, arg1, arg2)
    x = [];
    y = [];
    typ = [];
    if job == "set" then
        x = arg1;
    end
endfunction
function block = korvane_failing_(block, flag)
    if flag == 1 then
        if scicos_time() > 0.3 then
            error("korvane test: the run fails here");
        end
        block.outptr(1) = 1000 * scicos_time();
    end
endfunction
failing = scicos_block();
failing.gui = "KORVANE_FAILING";
failing.graphics.sz = [40 40];
failing.graphics.pout = 0;
failing.graphics.pein = 0;
failing.model = scicos_model(sim=list("korvane_failing_", 5), out=1, out2=1, outtyp=1, evtin=1, ..
                             blocktype="c", dep_ut=[%f %t]);

constant = CONST_m("define");
constant.graphics.exprs = "1234";
for threaded = [0 1]
    [port, pid] = korvane_echo_start();
    blk = korvane_block(port, 115200, threaded, "w", "w");
    failed_run = korvane_loop_diagram(blk, list(failing), 0.1, 2, "rec", 100, %t);
    assert_checktrue(execstr("scicos_simulate(failed_run, list(), ""nw"")", "errcatch") <> 0);

    good_run = korvane_loop_diagram(blk, list(constant), 0.1, 1, "rec", 100, %t);
    good_run.props.tol(5) = 1;
    [said, rec] = run_logged(good_run);
    // The engine (6.1.1 and 2024.1.0 alike) skips the compiled blocks'
    // ending after a failure: the block ran on and held the port. The next
    // run ends it first, and says so.
    assert_checkequal(said, "korvane: ended a block on """ + port + """ left running by a run that failed before its end");
    // The port was the new run's: the echoes came back.
    assert_checkequal(rec.values($, :), [1234 1234]);
    assert_checkequal(korvane_close_all(), 0);

    // Nothing is left to take back: the run after says nothing.
    [said, rec] = run_logged(good_run);
    assert_checkequal(said, []);
    assert_checkequal(rec.values($, :), [1234 1234]);
    korvane_echo_stop(pid);
end

// ---- korvane_close_all() during a run -------------------------------------------
// A Scilab-coded source that calls korvane_close_all() part way through the
// run: the blocks it ended do nothing from then on (their outputs keep the
// last value), the run goes on to its end, and the engine's ending gives
// their states back. Under the sanitizer build of the library a state given
// back too early is a use after free.
function block = korvane_closing_(block, flag)
    if flag == 1 then
        block.outptr(1) = 1000 + round(10 * scicos_time());
        // The engine may make more than one output update per activation:
        // the number of the one that ended something is kept.
        if round(10 * scicos_time()) == 5 then
            ended = korvane_close_all();
            if ended > 0 then
                mputl(string(ended), TMPDIR + "/korvane_closed.txt");
            end
        end
    end
endfunction
closing = failing;
closing.model.sim = list("korvane_closing_", 5);
for threaded = [0 1]
    [port, pid] = korvane_echo_start();
    blk = korvane_block(port, 115200, threaded, "w", "w");
    run = korvane_loop_diagram(blk, list(closing), 0.1, 1, "rec", 100, %t);
    run.props.tol(5) = 1;
    deletefile(TMPDIR + "/korvane_closed.txt");
    [said, rec] = run_logged(run);
    assert_checkequal(said, []);
    assert_checkequal(mgetl(TMPDIR + "/korvane_closed.txt"), "1");
    assert_checkequal(size(rec.values, 1), 10);
    // From the activation that ended the link on, the output stays.
    got = rec.values(:, 2);
    assert_checkequal(got(7:10), got(6) * ones(4, 1));
    assert_checkequal(korvane_close_all(), 0);
    korvane_echo_stop(pid);
end
