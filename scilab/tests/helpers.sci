// SPDX-License-Identifier: BSD-3-Clause
// Shared by the toolbox's engine tests: expected values, diagram lookups,
// refusals, and the echoing device on a pseudo-terminal.

// The value a received field holds after the block sent v with letter l.
function r = korvane_expect(l, v)
    // letters, width of the rounding intermediate, field bits, signed
    integers = list("b", 16, 8, %f, "c", 16, 8, %t, ..
                    "w", 32, 16, %f, "W", 32, 16, %f, "s", 32, 16, %t, "S", 32, 16, %t, ..
                    "d", 64, 32, %f, "D", 64, 32, %f, "i", 64, 32, %t, "I", 64, 32, %t);
    for k = 1:4:length(integers)
        if integers(k) == l then
            r = korvane_expect_int_(v, integers(k + 1), integers(k + 2), integers(k + 3));
            return
        end
    end
    r = korvane_expect_single_(v);
endfunction

// floor(v + 0.5), as a signed integer of `wide` bits (0 when it does not
// fit), then its low `bits` bits read as unsigned, or sign-extended.
function r = korvane_expect_int_(v, wide, bits, signed)
    t = floor(v + 0.5);
    t(isnan(v) | t < -2^(wide - 1) | t >= 2^(wide - 1)) = 0;
    r = pmodulo(t, 2^bits);
    if signed then
        r(r >= 2^(bits - 1)) = r(r >= 2^(bits - 1)) - 2^bits;
    end
endfunction

// v rounded to the nearest single-precision value (normal range).
function r = korvane_expect_single_(v)
    r = v;
    nz = find(v <> 0);
    q = 2 .^ (floor(log2(abs(v(nz)))) - 23);
    r(nz) = round(v(nz) ./ q) .* q;
endfunction

// The value letters of a format, one per port.
function letters = korvane_value_letters(format)
    letters = strsplit(format)';
    letters = letters(letters <> "_");
endfunction

// Checks the lag of a mirror or echo run recorded by korvane_loop_diagram
// with copies: the outputs are 0 at the first activation, then at every
// activation the conversion of what was sent at the one before.
//
// With paced, the run was paced to real time. The engine runs the second
// activation of such a run straight after the first, unpaced, so the first
// answer may come one activation later; from the third on, each must be in.
function korvane_assert_follows(rec, format, sent_col, recv_col, paced)
    if argn(2) < 5 then
        paced = %f;
    end
    letters = korvane_value_letters(format);
    n = size(rec.values, 1);
    assert_checktrue(n > 3);
    for i = 1:size(letters, "*")
        sent = rec.values(:, sent_col + i - 1);
        got = rec.values(:, recv_col + i - 1);
        expected = [0; korvane_expect(letters(i), sent(1:n - 1))];
        assert_checkequal(got(1), 0);
        if paced then
            assert_checktrue(or(got(2) == [0, expected(2)]));
            assert_checkequal(got(3:n), expected(3:n));
        else
            assert_checkequal(got, expected);
        end
    end
endfunction

// Index of the first object of the diagram made by interface function gui.
function k = korvane_find_block(scs_m, gui)
    for k = 1:size(scs_m.objs)
        o = scs_m.objs(k);
        if typeof(o) == "Block" then
            if o.gui == gui then
                return
            end
        end
    end
    error("no " + gui + " block in the diagram");
endfunction

// Runs the diagram, which must fail; returns what the engine printed and
// the error it stopped with, as one column of lines.
function lines_out = korvane_simulate_failing(scs_m)
    log = TMPDIR + "/korvane_refusal.log";
    deletefile(log);
    // Its own diary, closed by id: the test runner keeps one open too.
    id = diary(log);
    failed = %f;
    try
        scicos_simulate(scs_m, list(), "nw");
    catch
        failed = %t;
        err = lasterror();
        mprintf("\n%s\n", err);
    end
    diary(id, "close");
    assert_checktrue(failed);
    lines_out = mgetl(log);
endfunction

// Starts an echoing device on a new pseudo-terminal (or, with line "tcp" or
// "udp", on a new port of 127.0.0.1); returns the block's port name for it
// and the path of the file holding the device's process id.
function [port, pidfile] = korvane_echo_start(line)
    global korvane_echo_count_;
    // pty (the default), tcp or udp: what the echoing device is on.
    if argn(2) < 1 then
        line = "pty";
    end
    if isempty(korvane_echo_count_) then
        korvane_echo_count_ = 0;
    end
    korvane_echo_count_ = korvane_echo_count_ + 1;
    base = TMPDIR + "/korvane_echo_" + string(korvane_echo_count_);
    pathfile = base + ".port";
    pidfile = base + ".pid";
    script = korvane_home() + "tests" + filesep() + "echo_device.py";
    host("python3 """ + script + """ --line " + line + " --lifetime 600 """ + pathfile + """ >/dev/null 2>&1 & echo $! > """ + pidfile + """");
    for i = 1:200
        if isfile(pathfile) then
            break
        end
        sleep(25);
    end
    assert_checktrue(isfile(pathfile));
    port = mgetl(pathfile);
    port = port(1);
endfunction

function korvane_echo_stop(pidfile)
    pid = mgetl(pidfile);
    host("kill " + pid(1) + " 2>/dev/null");
endfunction

// Starts korvane-device (from the release build, which scripts/
// test-scilab.sh builds) with the given arguments; returns the port it
// listens on and the files of its process id and its standard error. The
// device's standard output goes to outfile.
function [port, pidfile, errfile] = korvane_device_start(args)
    global korvane_device_count_;
    if isempty(korvane_device_count_) then
        korvane_device_count_ = 0;
    end
    korvane_device_count_ = korvane_device_count_ + 1;
    tool = korvane_device_tool();
    base = TMPDIR + "/korvane_device_" + string(korvane_device_count_);
    outfile = base + ".out";
    errfile = base + ".err";
    pidfile = base + ".pid";
    host("""" + tool + """ " + args + " >""" + outfile + """ 2>""" + errfile + ..
         """ </dev/null & echo $! > """ + pidfile + """");
    port = "";
    for i = 1:400
        if isfile(outfile) then
            lines_out = mgetl(outfile);
            if size(lines_out, "*") > 0 then
                port = strsubst(lines_out(1), "korvane-device: listening on ", "");
                break
            end
        end
        sleep(25);
    end
    if port == "" then
        error("korvane-device did not start: " + strcat(mgetl(errfile), " "));
    end
endfunction

// The path of korvane-device in the release build.
function tool = korvane_device_tool()
    tool = korvane_home() + "../build/release/tools/korvane-device";
    if ~isfile(tool) then
        error("korvane-device is not built (" + tool + "): build the release preset");
    end
endfunction

function korvane_device_stop(pidfile)
    pid = mgetl(pidfile);
    host("kill " + pid(1) + " 2>/dev/null");
endfunction

// Runs the diagram; returns the block's lines that the engine printed, as
// one column, and what the run recorded in the variable "rec" of
// korvane_loop_diagram (the sink writes it here, in this function's scope).
function [lines_out, recorded] = korvane_simulate_said(scs_m)
    log = TMPDIR + "/korvane_said.log";
    deletefile(log);
    // Its own diary, closed by id: the test runner keeps one open too.
    id = diary(log);
    scicos_simulate(scs_m, list(), "nw");
    diary(id, "close");
    lines_out = mgetl(log);
    lines_out = lines_out(grep(lines_out, "korvane: "));
    recorded = rec;
endfunction

// Puts `device` (a pseudo-terminal's path) behind ser2net on a free TCP
// port of 127.0.0.1 (scripts/ser2net-bridge.sh, with its own configuration
// file); returns the port's name for the block, "tcp:127.0.0.1:PORT", and
// the files of the bridge's process id and its standard error. Without
// ser2net the test fails, naming the package to install.
function [port, pidfile, errfile] = korvane_bridge_start(device, baud)
    global korvane_bridge_count_;
    if isempty(korvane_bridge_count_) then
        korvane_bridge_count_ = 0;
    end
    korvane_bridge_count_ = korvane_bridge_count_ + 1;
    script = korvane_home() + "../scripts/ser2net-bridge.sh";
    base = TMPDIR + "/korvane_bridge_" + string(korvane_bridge_count_);
    outfile = base + ".out";
    errfile = base + ".err";
    pidfile = base + ".pid";
    // Under timeout, so that a test stopped half-way leaves no bridge
    // running; timeout passes the test's SIGTERM on.
    host("timeout 300 """ + script + """ 0 """ + device + """ " + string(baud) + " >""" + outfile + """ 2>""" + ..
         errfile + """ </dev/null & echo $! > """ + pidfile + """");
    port = "";
    for i = 1:400
        if isfile(outfile) then
            lines_out = mgetl(outfile);
            if size(lines_out, "*") > 0 then
                port = strsubst(lines_out(1), "ser2net-bridge: listening on ", "");
                break
            end
        end
        if isfile(errfile) then
            if grep(mgetl(errfile), "ser2net-bridge: ") <> [] then
                break
            end
        end
        sleep(25);
    end
    if port == "" then
        error("the ser2net bridge did not start: " + strcat(mgetl(errfile), " "));
    end
endfunction

// Stops the bridge and waits until it is gone, so that its port is free.
function korvane_bridge_stop(pidfile)
    pid = mgetl(pidfile);
    host("kill " + pid(1) + " 2>/dev/null; for i in $(seq 100); do kill -0 " + pid(1) + ..
         " 2>/dev/null || break; sleep 0.05; done");
endfunction
