// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
// <-- NO CHECK ERROR OUTPUT -->
//
// Unplugging and plugging back in, with the status output and reopening on:
// the device on a pseudo-terminal behind a symbolic link (as a udev link in
// /dev/serial/by-id) is stopped during the run and started again a second
// later under the same name. The run, paced to real time, shows the link
// dropping to 0 and coming back, the frames resuming, and one line for each.

exec(korvane_home() + "tests/helpers.sci", -1);

function src = sine(amplitude, frequency, phase)
    src = GENSIN_f("define");
    src.graphics.exprs = [string(amplitude); string(frequency); string(phase)];
endfunction

tool = korvane_device_tool();
period = 0.1;
steps = 50;
for threaded = [0 1]
    link = TMPDIR + "/korvane_unplug_" + string(threaded);
    [port, pidfile, errfile] = korvane_device_start("echo --quiet --link """ + link + """");
    blk = korvane_block(link, 115200, threaded, "w", "w", 1, 1);
    scs_m = korvane_loop_diagram(blk, list(sine(1000, 0.5, 0.2)), period, steps * period, "rec", 100, %t);
    scs_m.props.tol(5) = 1;
    // Unplugged 1.5 s from now, plugged in again a second later; the
    // device started again is this subshell, which the exec turns into it.
    again = TMPDIR + "/korvane_unplug_again_" + string(threaded);
    q = """";
    host("(sleep 1.5; kill $(cat " + q + pidfile + q + "); sleep 1; exec " + q + tool + q + " echo --quiet --link " + ..
         q + link + q + " >" + q + again + ".out" + q + " 2>&1 </dev/null) >/dev/null 2>&1 & echo $! > " + ..
         q + again + ".pid" + q);
    [said, rec] = korvane_simulate_said(scs_m);
    korvane_device_stop(again + ".pid");
    sent = rec.values(:, 1);
    got = rec.values(:, 2);
    status = rec.values(:, 3:7);
    up = status(:, 1);
    down = find(up == 0);
    // Up, then down for a while, then up again to the end.
    assert_checktrue(size(down, "*") >= 3);
    first = min(down);
    last = max(down);
    assert_checkequal(up(1:first - 1), ones(first - 1, 1));
    assert_checkequal(up(first:last), zeros(last - first + 1, 1));
    assert_checkequal(up(last + 1:$), ones(steps - last, 1));
    assert_checktrue(steps - last >= 5);
    // Frames before, none while down, and frames again after.
    assert_checktrue(status(first, 2) > 0);
    assert_checkequal(status(last, 2), status(first, 2));
    assert_checktrue(status($, 2) >= status(last, 2) + 3);
    assert_checktrue(status(last, 5) >= last - first);
    assert_checkequal(status($, 3), 0);
    assert_checkequal(got($), korvane_expect("w", sent($ - 1)));
    // Said once each.
    assert_checkequal(size(grep(said, "lost the device on """ + link + """"), "*"), 1);
    assert_checkequal(size(grep(said, """" + link + """ is back"), "*"), 1);
end
