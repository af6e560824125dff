// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// The network devices for tests and users in a real run, paced to real
// time, direct and threaded: korvane-device serving a TCP port and a UDP
// port, and korvane-device on a pseudo-terminal behind a real
// serial-to-network bridge (ser2net, with its own configuration file, on a
// free port). The
// device echoes every frame, so the outputs follow the inputs one
// activation late, every value as sent; the device takes every frame and
// rejects none.
//
// korvane-device comes from the release build (scripts/test-scilab.sh
// builds it); ser2net from Debian (scripts/setup.sh installs it).

exec(korvane_home() + "tests/helpers.sci", -1);

function src = sine(amplitude, frequency, phase)
    src = GENSIN_f("define");
    src.graphics.exprs = [string(amplitude); string(frequency); string(phase)];
endfunction

// The last summary korvane-device printed: received, accepted, rejected, sent.
function counts = device_counts(errfile)
    counts = [];
    for i = 1:200
        lines_err = mgetl(errfile);
        for k = size(lines_err, "*"):-1:1
            [s, e, m, tokens] = regexp(lines_err(k), "/received (\d+), accepted (\d+), rejected (\d+), sent (\d+)/");
            if s <> [] then
                counts = evstr(tokens);
                return
            end
        end
        sleep(25);
    end
    error("no summary from korvane-device: " + strcat(mgetl(errfile), " "));
endfunction

period = 0.05;
steps = 20;
fmt = "b_wDf";
for line = ["tcp", "udp", "ser2net"]
    for threaded = [0 1]
        mprintf("%s, threaded %d\n", line, threaded);
        if line == "tcp" then
            [port, pidfile, errfile] = korvane_device_start("--quiet --listen tcp:0 echo");
        elseif line == "udp" then
            [port, pidfile, errfile] = korvane_device_start("--quiet --udp 0 echo");
        else
            [device, pidfile, errfile] = korvane_device_start("--quiet echo");
            [port, bridge_pid, bridge_err] = korvane_bridge_start(device, 115200);
        end
        // The port name the device or the bridge printed, bound to this machine.
        protocol = "tcp";
        if line == "udp" then
            protocol = "udp";
        end
        assert_checkequal(grep(port, "/^" + protocol + ":127\.0\.0\.1:[1-9][0-9]*$/", "r"), 1);
        blk = korvane_block(port, 115200, threaded, fmt, fmt);
        sources = list(sine(300, 2, 0.1), sine(70000, 1.5, 0.2), sine(5e9, 1, 0.3), sine(1234.5, 0.7, 0));
        scs_m = korvane_loop_diagram(blk, sources, period, steps * period, "rec", 100, %t);
        scs_m.props.tol(5) = 1;
        clear rec;
        scicos_simulate(scs_m, list(), "nw");
        if line == "ser2net" then
            korvane_bridge_stop(bridge_pid);
        end
        korvane_device_stop(pidfile);
        assert_checkequal(size(rec.values), [steps, 8]);
        korvane_assert_follows(rec, fmt, 1, 5, %t);
        counts = device_counts(errfile);
        // Every frame of the run arrived whole, the last one too.
        assert_checkequal(counts(1:3), [steps, steps, 0]);
    end
end
