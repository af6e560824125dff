// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// Direct and threaded mode against a device on a pseudo-terminal that
// sends back every byte: the outputs follow the inputs one activation
// late. The run is paced to real time, with a period far longer than an
// echo takes, so that each echo is back before the next activation. Two
// blocks on two devices in one diagram keep to their own lines.
//
// Every run gets new devices: a line keeps what was echoed after the last
// activation, and the next run on it would read that first.

exec(korvane_home() + "tests/helpers.sci", -1);

function src = sine(amplitude, frequency, phase)
    src = GENSIN_f("define");
    src.graphics.exprs = [string(amplitude); string(frequency); string(phase)];
endfunction

period = 0.1;
steps = 20;
fmt = "b_wDf";
for threaded = [0 1]
    [port, pid] = korvane_echo_start();
    blk = korvane_block(port, 115200, threaded, fmt, fmt);
    sources = list(sine(300, 2, 0.1), sine(70000, 1.5, 0.2), sine(5e9, 1, 0.3), sine(1234.5, 0.7, 0));
    scs_m = korvane_loop_diagram(blk, sources, period, steps * period, "rec", 100, %t);
    scs_m.props.tol(5) = 1;
    clear rec;
    scicos_simulate(scs_m, list(), "nw");
    korvane_echo_stop(pid);
    assert_checkequal(size(rec.values), [steps, 8]);
    korvane_assert_follows(rec, fmt, 1, 5, %t);
end

// One direct and one threaded block, each on its own device.
[port1, pid1] = korvane_echo_start();
[port2, pid2] = korvane_echo_start();
first = korvane_block(port1, 9600, 0, "W", "W");
second = korvane_block(port2, 57600, 1, "d", "d");
scs_m = korvane_loop_diagram(list(first, second), ..
    list(list(sine(30000, 2, 0)), list(sine(2e9, 1, 1))), period, steps * period, "rec", 100, %t);
scs_m.props.tol(5) = 1;
clear rec;
scicos_simulate(scs_m, list(), "nw");
korvane_echo_stop(pid1);
korvane_echo_stop(pid2);
assert_checkequal(size(rec.values), [steps, 4]);
korvane_assert_follows(rec, "Wd", 1, 3, %t);
