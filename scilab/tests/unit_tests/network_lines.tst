// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// The block over TCP and UDP in a real Scicos run, in direct and threaded
// mode, against a device on 127.0.0.1 that sends back every byte: the
// outputs follow the inputs one activation late, as on a serial line.

exec(korvane_home() + "tests/helpers.sci", -1);

function src = sine(amplitude, frequency, phase)
    src = GENSIN_f("define");
    src.graphics.exprs = [string(amplitude); string(frequency); string(phase)];
endfunction

period = 0.1;
steps = 20;
fmt = "b_wDf";
for line = ["tcp", "udp"]
    for threaded = [0 1]
        [port, pid] = korvane_echo_start(line);
        assert_checkequal(part(port, 1:4), line + ":");
        // A network line takes any positive speed.
        blk = korvane_block(port, 1, threaded, fmt, fmt);
        sources = list(sine(300, 2, 0.1), sine(70000, 1.5, 0.2), sine(5e9, 1, 0.3), sine(1234.5, 0.7, 0));
        scs_m = korvane_loop_diagram(blk, sources, period, steps * period, "rec", 100, %t);
        scs_m.props.tol(5) = 1;
        clear rec;
        scicos_simulate(scs_m, list(), "nw");
        korvane_echo_stop(pid);
        assert_checkequal(size(rec.values), [steps, 8]);
        korvane_assert_follows(rec, fmt, 1, 5, %t);
    end
end
