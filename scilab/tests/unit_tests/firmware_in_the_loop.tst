// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// Firmware in the loop: diagrams against the project's Arduino example
// sketch (device/examples/arduino_transform), built against the real
// Arduino core and run by korvane-avr on a simulated Arduino Uno, paced to
// real time. The sketch answers every good frame of "wf" with one of
// "wfww": the number doubled (low 16 bits), the float halved, and its
// counts of frames accepted and rejected.
//
// Direct and threaded mode at 115200 and 38400 bit/s: from the third
// activation on, every output is the answer to the frame sent one
// activation before, and every character on the line arrives intact. Then
// the sketch built for 38400 bit/s against a block at 115200: every
// character reaches it damaged, it accepts nothing and answers nothing.
// Then the board's serial port on a TCP port (korvane-avr --listen), the
// block on its name, in both modes: the same answers. Then the sketch
// built for SERIAL_8E1 against a block whose line is 8E1, in both modes:
// the same answers; and against a block at 8N1: nothing accepted. (A
// pseudo-terminal carries no parity: korvane-avr is told the block's.)
//
// Last, runs that repeat step for step: with the wait for the answer, 1000
// activations without real-time pacing, in both modes, twice each against a
// fresh board: the two traces are the same to the bit, and every output
// update after the first shows the answer to the frame before it. The same
// diagram without the wait prints how often the answer was not there.
//
// korvane-avr and the sketches come from the release build (scripts/
// test-scilab.sh builds them).

exec(korvane_home() + "tests/helpers.sci", -1);

build = korvane_home() + "../build/release/";
avr_tool = build + "tools/korvane-avr";
if ~isfile(avr_tool) then
    error("korvane-avr is not built (" + avr_tool + "): install libsimavr-dev (scripts/setup.sh) and build the release preset");
end

// Starts korvane-avr on the sketch built for `speed` (a number, or a
// string such as "115200_8E1" for one built with another framing), with `options`
// (default none); returns the port and the files of its process id and its
// standard error.
function [port, pidfile, errfile] = avr_start(speed, options)
    if argn(2) < 2 then
        options = "";
    end
    global avr_count_;
    if isempty(avr_count_) then
        avr_count_ = 0;
    end
    avr_count_ = avr_count_ + 1;
    elf = build + "sketches/arduino_transform_" + string(speed) + ".elf";
    if ~isfile(elf) then
        error("the sketch " + elf + " is not built (target avr_sketches of the release preset)");
    end
    base = TMPDIR + "/korvane_avr_" + string(avr_count_);
    outfile = base + ".out";
    errfile = base + ".err";
    pidfile = base + ".pid";
    // Under timeout, so that a test stopped half-way leaves no board
    // running; timeout passes the test's SIGTERM on.
    host("timeout 300 """ + avr_tool + """ --quiet " + options + " """ + elf + """ >""" + outfile + """ 2>""" + errfile + ..
         """ </dev/null & echo $! > """ + pidfile + """");
    port = "";
    for i = 1:400
        if isfile(outfile) then
            lines_out = mgetl(outfile);
            if size(lines_out, "*") > 0 then
                port = strsubst(lines_out(1), "korvane-avr: listening on ", "");
                break
            end
        end
        sleep(25);
    end
    if port == "" then
        error("korvane-avr did not start: " + strcat(mgetl(errfile), " "));
    end
endfunction

// Stops korvane-avr and returns the counts of its last summary: characters
// to the firmware, damaged, lost; from the firmware, damaged, lost; the
// largest lag in ms.
function counts = avr_stop(pidfile, errfile)
    pid = mgetl(pidfile);
    host("kill " + pid(1) + " 2>/dev/null");
    pattern = "/to firmware (\d+) \((\d+) framing errors, (\d+) lost\), from firmware (\d+) \((\d+) framing errors, (\d+) lost\); lag [0-9.]+ ms, at most ([0-9.]+) ms/";
    counts = [];
    for i = 1:200
        lines_err = mgetl(errfile);
        for k = size(lines_err, "*"):-1:1
            [s, e, m, tokens] = regexp(lines_err(k), pattern);
            if s <> [] then
                counts = evstr(tokens);
                break
            end
        end
        if counts <> [] then
            break
        end
        sleep(25);
    end
    if counts == [] then
        error("no summary from korvane-avr: " + strcat(mgetl(errfile), " "));
    end
    mprintf("korvane-avr: %s\n", lines_err($));
endfunction

function src = sine(amplitude, frequency, phase)
    src = GENSIN_f("define");
    src.graphics.exprs = [string(amplitude); string(frequency); string(phase)];
endfunction

function rec = run_against_sketch(port, baud, threaded, steps, period, line)
    if argn(2) < 6 then
        line = "8N1";
    end
    blk = korvane_block(port, baud, threaded, "wf", "wfww", 0, 0, 0, line);
    // The number swings past both ends of 16 bits.
    sources = list(sine(50000, 1.3, 0.2), sine(100, 0.9, 0.4));
    scs_m = korvane_loop_diagram(blk, sources, period, steps * period, "rec", 100, %t);
    scs_m.props.tol(5) = 1;
    clear rec;
    scicos_simulate(scs_m, list(), "nw");
    // The answer to the last frame, on its way when the run ended.
    sleep(100);
endfunction

steps = 30;
period = 0.05;
frame_out = 14;     // characters of a "wf" frame
frame_back = 18;    // characters of a "wfww" frame

function check_answers(rec, counts)
    n = size(rec.values, 1);
    assert_checkequal(size(rec.values), [steps, 6]);
    sent = rec.values(:, 1:2);
    got = rec.values(:, 3:6);
    // From the third activation on: the answer to the frame before.
    k = (3:n)';
    assert_checkequal(got(k, 1), pmodulo(2 * korvane_expect("w", sent(k - 1, 1)), 2^16));
    assert_checkequal(got(k, 2), korvane_expect("f", sent(k - 1, 2)) / 2);
    assert_checkequal(got(k, 3), k - 1);
    assert_checkequal(got(k, 4), zeros(k));
    // Every frame of the run reaches the sketch, the last one too (the
    // ending sends what is queued before it closes the port), and every
    // frame is answered, every character intact. The run ends right
    // after its last activation, so the answer to the last frame comes
    // when the block has closed the port: nobody receives it (lost, or
    // damaged when it meets the port's own settings, put back at the
    // close, before the close itself). So, rarely, may the last frame:
    // korvane-avr judges what a program wrote by the settings it held
    // the port with, but cannot tell them from those put back in the
    // moment between the putting back and the close.
    frames = counts(1) / frame_out;
    assert_checkequal(frames, n);
    assert_checktrue(counts(2) <= frame_out);
    assert_checkequal(counts(3), 0);
    answered = frames - bool2s(counts(2) > 0);
    assert_checkequal(counts(4), frame_back * answered);
    assert_checktrue(counts(5) + counts(6) <= frame_back);
endfunction

for threaded = [0 1]
    for baud = [115200 38400]
        [port, pidfile, errfile] = avr_start(baud);
        rec = run_against_sketch(port, baud, threaded, steps, period);
        counts = avr_stop(pidfile, errfile);
        check_answers(rec, counts);
    end
end

for threaded = [0 1]
    [port, pidfile, errfile] = avr_start(115200, "--listen tcp:0");
    assert_checkequal(grep(port, "/^tcp:127\.0\.0\.1:[1-9][0-9]*$/", "r"), 1);
    rec = run_against_sketch(port, 115200, threaded, steps, period);
    counts = avr_stop(pidfile, errfile);
    check_answers(rec, counts);
    // Nothing is damaged on a network line.
    assert_checkequal(counts([2 5]), [0 0]);
end

// The sketch built for 38400 bit/s, the block at 115200.
[port, pidfile, errfile] = avr_start(38400);
rec = run_against_sketch(port, 115200, 0, steps, period);
counts = avr_stop(pidfile, errfile);
n = size(rec.values, 1);
assert_checkequal(rec.values(:, 3:6), zeros(n, 4));
// Every character reached the sketch with a framing error, and it sent
// nothing back; but, rarely, for the last frame, when korvane-avr takes it
// in the moment between the block's close putting the pseudo-terminal's own
// 38400 bit/s back and the close itself: then it comes through in part or
// whole; whole, it is answered (after the run, to nobody).
assert_checkequal(counts(1), frame_out * n);
assert_checktrue(counts(2) >= counts(1) - frame_out);
assert_checktrue(or(counts(4) == [0, frame_back]));
if counts(4) > 0 then
    assert_checkequal(counts(2), counts(1) - frame_out);
end

// The sketch built for SERIAL_8E1, the block at 8E1: every frame answered.
for threaded = [0 1]
    [port, pidfile, errfile] = avr_start("115200_8E1", "--host-line 8E1");
    rec = run_against_sketch(port, 115200, threaded, steps, period, "8E1");
    counts = avr_stop(pidfile, errfile);
    check_answers(rec, counts);
end

// The same sketch, the block at 8N1: the sketch finds a framing error in
// every character (the last frame aside, as above) and answers nothing.
[port, pidfile, errfile] = avr_start("115200_8E1", "--host-line 8N1");
rec = run_against_sketch(port, 115200, 0, steps, period, "8N1");
counts = avr_stop(pidfile, errfile);
n = size(rec.values, 1);
assert_checkequal(rec.values(:, 3:6), zeros(n, 4));
assert_checkequal(counts(1), frame_out * n);
assert_checktrue(counts(2) >= counts(1) - frame_out);
assert_checkequal(counts(4), 0);

// Runs that repeat: 1000 activations as fast as the engine goes, waiting up
// to 100 ms at each output update for the answer to the frame before.
function [rec, seconds] = run_as_fast(port, threaded, wait_ms, steps)
    blk = korvane_block(port, 115200, threaded, "wf", "wfww", 1, 0, wait_ms);
    sources = list(sine(50000, 1.3, 0.2), sine(100, 0.9, 0.4));
    scs_m = korvane_loop_diagram(blk, sources, 0.05, steps * 0.05, "rec", steps, %t);
    scs_m.props.tol(5) = 0;
    clear rec;
    tic();
    scicos_simulate(scs_m, list(), "nw");
    seconds = toc();
endfunction

steps = 1000;
for threaded = [0 1]
    traces = list();
    for run = 1:2
        [port, pidfile, errfile] = avr_start(115200);
        [rec, seconds] = run_as_fast(port, threaded, 100, steps);
        avr_stop(pidfile, errfile);
        assert_checkequal(size(rec.values), [steps, 13]);
        sent = rec.values(:, 1:2);
        got = rec.values(:, 3:6);
        // No answer was late: row 7 of the status column.
        assert_checkequal(rec.values(:, 13), zeros(steps, 1));
        // Update k + 1 shows the answer to frame k, from the second on.
        k = (2:steps)';
        answered = size(find(got(k, 1) == pmodulo(2 * korvane_expect("w", sent(k - 1, 1)), 2^16) & ..
                             got(k, 2) == korvane_expect("f", sent(k - 1, 2)) / 2 & got(k, 3) == k - 1), "*");
        mprintf("wait for the answer, threaded %d, run %d: %d activations in %.2f s, %d of %d updates showed the answer to the frame before\n", ..
                threaded, run, steps, seconds, answered, steps - 1);
        assert_checkequal(answered, steps - 1);
        traces(run) = got;
    end
    assert_checkequal(traces(1), traces(2));
    // The same diagram without the wait.
    [port, pidfile, errfile] = avr_start(115200);
    rec = run_as_fast(port, threaded, 0, steps);
    avr_stop(pidfile, errfile);
    sent = rec.values(:, 1:2);
    got = rec.values(:, 3:6);
    k = (2:steps)';
    answered = size(find(got(k, 1) == pmodulo(2 * korvane_expect("w", sent(k - 1, 1)), 2^16) & got(k, 3) == k - 1), "*");
    mprintf("without the wait, threaded %d: the answer to the frame before was not there at %d of %d updates\n", ..
            threaded, steps - 1 - answered, steps - 1);
end
