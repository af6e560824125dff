// SPDX-License-Identifier: BSD-3-Clause
// The demo simulation: a sine wave and a ramp go through a KORVANE block to
// a device and come back; prints a table of what was sent and received,
// and plots both. Run by run_demo.sh, which sets, in the environment:
//   KORVANE_DEMO_PORT      the block's port: mirror, or a device's path
//   KORVANE_DEMO_BAUD      its line speed (default 115200)
//   KORVANE_DEMO_THREADED  1 for a worker thread (default 0)
//   KORVANE_DEMO_PLOT      where the plot goes (a PNG file)
//   KORVANE_DEMO_ZCOS      when set, the diagram is also saved there for
//                          Xcos, with its block in mirror mode
//   KORVANE_DEMO_UNPLUG    1: the block's status output and reopening on,
//                          a longer run, the link shown in the table and
//                          the plot (the device goes away during the run)
//   KORVANE_DEMO_STARTED   a file made when the simulation starts
//   KORVANE_DEMO_LOCKSTEP  1: the block waits up to 100 ms for each answer
//                          and the run is not paced to real time; it runs
//                          twice, the two traces are compared, and a third
//                          run without the wait shows what the wait mends

// The block as the engine sees it after evaluating its settings.
function o = demo_evaluated(o, exprs)
    o.graphics.exprs = exprs;
    scicos_getvalue = setvalue;
    %scicos_prob = %f;
    %scicos_context = struct();
    needcompile = 4;
    execstr("o = " + o.gui + "(""set"", o);");
endfunction

// The layout below is drawn with y upwards, in pixels, block sizes in
// units of 20 pixels. Xcos stores a diagram with y downwards from the top
// left of its view and sizes in pixels: the blocks and the points of the
// links are turned into that, so that the links meet their ports.
function p = demo_place(p)
    p = [p(:, 1) + 40, 320 - p(:, 2)];
endfunction

function [scs_m, k] = demo_add(scs_m, o, orig)
    o.graphics.sz = 20 * o.graphics.sz;
    o.graphics.orig = demo_place(orig + [0, o.graphics.sz(2)]);
    scs_m.objs($ + 1) = o;
    k = size(scs_m.objs);
endfunction

// A split of n branches centred on point.
function [scs_m, k] = demo_split(scs_m, gui, point, n)
    execstr("o = " + gui + "(""define"");");
    if gui == "SPLIT_f" then
        o.model.out = -ones(n, 1);
        o.graphics.pout = zeros(n, 1);
    end
    [scs_m, k] = demo_add(scs_m, o, point - 10 * o.graphics.sz);
endfunction

// A link along points (start, corners, end), so that it runs in straight
// horizontal and vertical pieces.
function scs_m = demo_link(scs_m, from, to, points, ct)
    if argn(2) < 5 then
        ct = [1 1];
    end
    points = demo_place(points);
    scs_m.objs($ + 1) = scicos_link(xx = points(:, 1), yy = points(:, 2), from = from, to = to, ct = ct);
endfunction

// Sources on the left, the block in the middle, a scope for each signal on
// the right showing what was sent against what came back. With record,
// each scope is a recording to the workspace instead (korvane_sine and
// korvane_ramp, each [sent received]), for a run without graphics.
//
// With unplug, the block's status output and reopening are on, the run
// lasts 6 s, and the status column is recorded too (korvane_status). With
// wait_ms, each output update waits that long at most for the answer, and
// the run goes as fast as the device answers instead of in real time.
function scs_m = demo_diagram(port, baud, threaded, record, unplug, wait_ms)
    if argn(2) < 5 then
        unplug = %f;
    end
    if argn(2) < 6 then
        wait_ms = 0;
    end
    scs_m = scicos_diagram();
    scs_m.props.title = "korvane_demo";
    // 80 activations over 4 s, paced to real time, so that a device has a
    // whole period to answer each frame.
    scs_m.props.tf = 4;
    if unplug then
        scs_m.props.tf = 6;
    end
    scs_m.props.tol(5) = bool2s(wait_ms == 0);

    [scs_m, clk] = demo_add(scs_m, demo_evaluated(SampleCLK("define"), ["0.05"; "0"]), [260 270]);
    // Sent as a float, the sine comes back as its nearest single-precision
    // value; sent as a 16-bit word, the ramp comes back rounded.
    [scs_m, sine] = demo_add(scs_m, demo_evaluated(GENSIN_f("define"), ["100"; string(%pi); "0"]), [0 180]);
    [scs_m, time] = demo_add(scs_m, TIME_f("define"), [0 60]);
    [scs_m, gain] = demo_add(scs_m, demo_evaluated(GAINBLK_f("define"), "50"), [70 60]);
    blk = korvane_block(port, baud, threaded, "fw", "fw", bool2s(unplug), bool2s(unplug), wait_ms);
    // 180 pixels wide, its ports at a third and two thirds of its 80-pixel
    // height.
    [scs_m, korvane] = demo_add(scs_m, blk, [190 100]);
    // The received value enters each MUX on the side it comes from, so that
    // no two lines cross: the sine's below what was sent, the ramp's above.
    [scs_m, mux_sine] = demo_add(scs_m, demo_evaluated(MUX("define"), "2"), [440 173.3]);
    [scs_m, mux_ramp] = demo_add(scs_m, demo_evaluated(MUX("define"), "2"), [440 53.3]);
    // Sent in blue, received in red.
    names = ["sine: sent, received"; "ramp: sent, received"];
    colours = ["2 5 1 3 4 6 7 9"; "5 2 1 3 4 6 7 9"];
    places = ["[20;620]"; "[660;620]"];
    ranges = ["-110", "110"; "0", "220"];
    origins = [520 173.3; 570 53.3];
    ends = [];
    for i = 1:2
        if record then
            o = demo_evaluated(TOWS_c("define"), ["200"; "korvane_" + part(names(i), 1:4); "0"]);
        else
            o = demo_evaluated(CSCOPE("define"), [colours(i); string(i); places(i); "[620;380]"; ranges(i, 1); ranges(i, 2); ..
                                                   "4"; "200"; "0"; names(i)]);
        end
        [scs_m, ends(i)] = demo_add(scs_m, o, origins(i, :));
    end

    [scs_m, split_sine] = demo_split(scs_m, "SPLIT_f", [150 200], 2);
    [scs_m, split_ramp] = demo_split(scs_m, "SPLIT_f", [130 80], 2);
    scs_m = demo_link(scs_m, [sine 1 0], [split_sine 1 1], [60 200; 150 200]);
    scs_m = demo_link(scs_m, [split_sine 1 0], [korvane 1 1], [150 200; 150 153.3; 190 153.3]);
    scs_m = demo_link(scs_m, [split_sine 2 0], [mux_sine 1 1], [150 200; 440 200]);
    scs_m = demo_link(scs_m, [korvane 1 0], [mux_sine 2 1], [370 153.3; 400 153.3; 400 186.7; 440 186.7]);
    scs_m = demo_link(scs_m, [time 1 0], [gain 1 1], [40 80; 70 80]);
    scs_m = demo_link(scs_m, [gain 1 0], [split_ramp 1 1], [110 80; 130 80]);
    scs_m = demo_link(scs_m, [split_ramp 1 0], [korvane 2 1], [130 80; 130 126.7; 190 126.7]);
    scs_m = demo_link(scs_m, [split_ramp 2 0], [mux_ramp 2 1], [130 80; 420 80; 420 66.7; 440 66.7]);
    scs_m = demo_link(scs_m, [korvane 2 0], [mux_ramp 1 1], [370 126.7; 410 126.7; 410 80; 440 80]);
    scs_m = demo_link(scs_m, [mux_sine 1 0], [ends(1) 1 1], [450 193.3; 520 193.3]);
    scs_m = demo_link(scs_m, [mux_ramp 1 0], [ends(2) 1 1], [450 73.3; 570 73.3]);

    // One link per event output: the clock reaches the block and both ends
    // through two event splits.
    [scs_m, ev1] = demo_split(scs_m, "CLKSPLIT_f", [280 240], 2);
    [scs_m, ev2] = demo_split(scs_m, "CLKSPLIT_f", [540 240], 2);
    scs_m = demo_link(scs_m, [clk 1 0], [ev1 1 1], [280 270; 280 240], [5 -1]);
    scs_m = demo_link(scs_m, [ev1 1 0], [korvane 1 1], [280 240; 280 180], [5 -1]);
    scs_m = demo_link(scs_m, [ev1 2 0], [ev2 1 1], [280 240; 540 240], [5 -1]);
    scs_m = demo_link(scs_m, [ev2 1 0], [ends(1) 1 1], [540 240; 540 213.3], [5 -1]);
    if unplug then
        // The status column to the workspace; a third event split reaches it.
        [scs_m, status_end] = demo_add(scs_m, demo_evaluated(TOWS_c("define"), ["200"; "korvane_status"; "0"]), [520 -20]);
        [scs_m, ev3] = demo_split(scs_m, "CLKSPLIT_f", [590 240], 2);
        scs_m = demo_link(scs_m, [korvane 3 0], [status_end 1 1], [370 100; 380 100; 380 0; 520 0]);
        scs_m = demo_link(scs_m, [ev2 2 0], [ev3 1 1], [540 240; 590 240], [5 -1]);
        scs_m = demo_link(scs_m, [ev3 1 0], [ends(2) 1 1], [590 240; 590 93.3], [5 -1]);
        scs_m = demo_link(scs_m, [ev3 2 0], [status_end 1 1], [590 240; 640 240; 640 20], [5 -1]);
    else
        scs_m = demo_link(scs_m, [ev2 2 0], [ends(2) 1 1], [540 240; 590 240; 590 93.3], [5 -1]);
    end
endfunction

try
    exec(get_absolute_file_path("korvane_demo.sce") + "../loader.sce", -1);
    port = getenv("KORVANE_DEMO_PORT", "mirror");
    baud = evstr(getenv("KORVANE_DEMO_BAUD", "115200"));
    threaded = evstr(getenv("KORVANE_DEMO_THREADED", "0"));
    plot_file = getenv("KORVANE_DEMO_PLOT", TMPDIR + "/korvane_demo.png");
    zcos_file = getenv("KORVANE_DEMO_ZCOS", "");
    unplug = getenv("KORVANE_DEMO_UNPLUG", "0") == "1";
    started_file = getenv("KORVANE_DEMO_STARTED", "");
    lockstep = getenv("KORVANE_DEMO_LOCKSTEP", "0") == "1";
    wait_ms = 100 * bool2s(lockstep);

    mode_name = "direct";
    if threaded == 1 then
        mode_name = "threaded";
    end
    if part(port, 1:6) == "mirror" then
        mode_name = mode_name + " mirror";
    end
    if unplug then
        mprintf("demo: port %s at %d bit/s, %s mode, status output and reopening on; 120 activations over 6 s\n", ..
                port, baud, mode_name);
    elseif lockstep then
        mprintf("demo: port %s at %d bit/s, %s mode, waiting up to %d ms for each answer; 80 activations as fast as the device answers\n", ..
                port, baud, mode_name, wait_ms);
    else
        mprintf("demo: port %s at %d bit/s, %s mode; 80 activations over 4 s\n", port, baud, mode_name);
    end

    scs_m = demo_diagram(port, baud, threaded, %t, unplug, wait_ms);
    if started_file <> "" then
        mputl("", started_file);
    end
    tic();
    scicos_simulate(scs_m, list(), "nw");
    seconds = toc();
    if lockstep then
        // The same diagram again, then without the wait (and as fast): what
        // each run received, against the first. The table and the plot
        // show the first.
        first_sine = korvane_sine;
        first_ramp = korvane_ramp;
        first = [korvane_sine.values(:, 2), korvane_ramp.values(:, 1)];
        sent_ramp = korvane_ramp.values(:, 2);
        tic();
        scicos_simulate(scs_m, list(), "nw");
        again_seconds = toc();
        again = [korvane_sine.values(:, 2), korvane_ramp.values(:, 1)];
        unwaited_scs_m = demo_diagram(port, baud, threaded, %t, unplug, 0);
        unwaited_scs_m.props.tol(5) = 0;
        scicos_simulate(unwaited_scs_m, list(), "nw");
        unwaited = [korvane_sine.values(:, 2), korvane_ramp.values(:, 1)];
        m = min(size(first, 1), size(unwaited, 1));
        shown = size(find(first(2:m, 2) == floor(sent_ramp(1:m - 1) + 0.5)), "*");
        unwaited_shown = size(find(unwaited(2:m, 2) == floor(sent_ramp(1:m - 1) + 0.5)), "*");
        same = ["DIFFER", "are the same to the bit"];
        mprintf("\ndemo: two runs waiting for the answer took %.2f s and %.2f s; their traces %s; " + ..
                "%d of %d updates showed the answer to the frame before\n", ..
                seconds, again_seconds, same(bool2s(isequal(first, again)) + 1), shown, m - 1);
        mprintf("demo: the same run without the wait: the answer to the frame before was not there at %d of %d updates\n", ..
                m - 1 - unwaited_shown, m - 1);
        korvane_sine = first_sine;
        korvane_ramp = first_ramp;
    end

    t = korvane_sine.time;
    // sine sent, ramp sent, sine received, ramp received. What was sent at
    // one activation is received at the next.
    v = [korvane_sine.values(:, 1), korvane_ramp.values(:, 2), korvane_sine.values(:, 2), korvane_ramp.values(:, 1)];
    n = size(t, "*");
    if unplug then
        // The status column: link, accepted, rejected, updates since the
        // last accepted frame, not sent; as the output update before each
        // activation's own frame wrote it. Every 8th row, and every row
        // where the link changed.
        st = korvane_status.values;
        mprintf("\n      t   sine sent  sine received   ramp sent  ramp received   link  accepted  quiet  not sent\n");
        for k = 1:n - 1
            if modulo(k - 1, 8) == 0 | st(k + 1, 1) <> st(k, 1) then
                mprintf("  %5.2f  %10.4f  %13.4f  %10.4f  %13.4f  %5.1f  %8d  %5d  %8d\n", t(k), v(k, 1), v(k + 1, 3), ..
                        v(k, 2), v(k + 1, 4), st(k + 1, 1), st(k + 1, 2), st(k + 1, 4), st(k + 1, 5));
            end
        end
        mprintf("  (received and status: at the next activation, %g s later)\n", t(2) - t(1));
    else
        mprintf("\n      t   sine sent  sine received   ramp sent  ramp received\n");
        for k = 1:8:n - 1
            mprintf("  %5.2f  %10.4f  %13.4f  %10.4f  %13.4f\n", t(k), v(k, 1), v(k + 1, 3), v(k, 2), v(k + 1, 4));
        end
        mprintf("  (received: at the next activation, %g s later)\n", t(2) - t(1));
    end
    // The first frame carries zeros, which cannot be told from nothing.
    answered = size(find(v(3:n, 4) == floor(v(2:n - 1, 2) + 0.5)), "*");
    mprintf("\n  %d of %d frames came back by the next activation (the first, all zeros, not counted)\n", ..
            answered, n - 2);

    rows = 2;
    if unplug then
        rows = 3;
    end
    f = figure("visible", "off");
    f.figure_size = [900, 300 * rows];
    f.background = color("white");
    subplot(rows, 1, 1);
    plot2d(t, v(:, 1), style = 2);
    plot2d2(t, v(:, 3), style = 5);
    legend(["sent"; "received"], "in_lower_left");
    xtitle("Sine through the block (format f)", "time (s)", "value");
    subplot(rows, 1, 2);
    plot2d(t, v(:, 2), style = 2);
    plot2d2(t, v(:, 4), style = 5);
    legend(["sent"; "received"], "in_upper_left");
    xtitle("Ramp through the block (format w)", "time (s)", "value");
    if unplug then
        subplot(rows, 1, 3);
        // Frames accepted per activation, scaled to the link's 0..1.
        fresh = [0; min(diff(st(:, 2)), 1)];
        plot2d2(t, st(:, 1), style = 2, rect = [t(1), -0.1, t($), 1.1]);
        plot2d2(t, 0.5 * fresh, style = 5);
        legend(["link (1 up, 0 down)"; "a frame accepted (0.5)"], "in_lower_left");
        xtitle("Status output: the device unplugged and plugged in again", "time (s)", "");
    end
    xs2png(f, plot_file);
    close(f);
    mprintf("\ndemo: plot written to %s\n", plot_file);

    if zcos_file <> "" then
        xcosDiagramToScilab(zcos_file, demo_diagram("mirror", 9600, 0, %f));
        mprintf("demo: diagram saved to %s\n", zcos_file);
    end
    if unplug then
        down = find(st(:, 1) == 0);
        if down == [] | max(down) == n then
            mprintf("demo: the link did not drop and come back (link column: %s)\n", strcat(string(st(:, 1)'), " "));
            mprintf("korvane-script: failed\n");
            exit(1);
        end
        mprintf("\n  the link was down from %.2f s to %.2f s; %d frames accepted after it came back\n", ..
                t(min(down)), t(max(down) + 1), st(n, 2) - st(max(down), 2));
    end
    if answered == 0 then
        mprintf("demo: no frame came back from %s. Check that it is the device''s port (ls /dev/ttyUSB* /dev/ttyACM*), " + ..
                "that the device is connected, runs at %d bit/s and sends every frame back (formats fw and fw), " + ..
                "and that no other program holds the port.\n", port, baud);
        mprintf("korvane-script: failed\n");
        exit(1);
    end
catch
    mprintf("demo: failed: %s\n", strcat(lasterror(), " "));
    mprintf("korvane-script: failed\n");
    exit(1);
end
mprintf("korvane-script: done\n");
exit(0);
