// The demo simulation: a sine wave and a ramp go through a KORVANE block to
// a device and come back; prints a table of what was sent and received,
// and plots both. Run by run_demo.sh, which sets, in the environment:
//   KORVANE_DEMO_PORT      the block's port: mirror, or a device's path
//   KORVANE_DEMO_BAUD      its line speed (default 115200)
//   KORVANE_DEMO_THREADED  1 for a worker thread (default 0)
//   KORVANE_DEMO_PLOT      where the plot goes (a PNG file)
//   KORVANE_DEMO_ZCOS      when set, the diagram is also saved there for
//                          Xcos, with its block in mirror mode

// The block as the engine sees it after evaluating its settings.
function o = demo_evaluated(o, exprs)
    o.graphics.exprs = exprs;
    scicos_getvalue = setvalue;
    %scicos_prob = %f;
    %scicos_context = struct();
    needcompile = 4;
    execstr("o = " + o.gui + "(""set"", o);");
endfunction

// Xcos shows a diagram from its origin down and to the right: the layout
// below, drawn with y upwards, is moved down into that view.
function [scs_m, k] = demo_add(scs_m, o, orig)
    o.graphics.orig = orig + [40 -300];
    scs_m.objs($ + 1) = o;
    k = size(scs_m.objs);
endfunction

function scs_m = demo_link(scs_m, from, to)
    scs_m.objs($ + 1) = scicos_link(from = from, to = to, ct = [1 1]);
endfunction

function scs_m = demo_event(scs_m, from, to)
    scs_m.objs($ + 1) = scicos_link(from = from, to = to, ct = [5 -1]);
endfunction

// Sources on the left, the block in the middle, two scopes on the right
// (sine sent and received on top, ramp sent and received below) and, under
// them, the recording for the table. Lines run left to right; each value
// that goes to several places goes through a split.
function scs_m = demo_diagram(port, baud, threaded)
    scs_m = scicos_diagram();
    scs_m.props.title = "korvane_demo";
    // 80 activations over 4 s, paced to real time, so that a device has a
    // whole period to answer each frame.
    scs_m.props.tf = 4;
    scs_m.props.tol(5) = 1;

    [scs_m, clk] = demo_add(scs_m, demo_evaluated(SampleCLK("define"), ["0.05"; "0"]), [200 230]);
    // Sent as a float, the sine comes back as its nearest single-precision
    // value; sent as a 16-bit word, the ramp comes back rounded.
    [scs_m, sine] = demo_add(scs_m, demo_evaluated(GENSIN_f("define"), ["100"; string(%pi); "0"]), [0 150]);
    [scs_m, time] = demo_add(scs_m, TIME_f("define"), [0 50]);
    [scs_m, gain] = demo_add(scs_m, demo_evaluated(GAINBLK_f("define"), "50"), [70 50]);
    blk = korvane_block(port, baud, threaded, "fw", "fw");
    [scs_m, korvane] = demo_add(scs_m, blk, [180 80]);
    [scs_m, mux_sine] = demo_add(scs_m, demo_evaluated(MUX("define"), "2"), [360 150]);
    [scs_m, mux_ramp] = demo_add(scs_m, demo_evaluated(MUX("define"), "2"), [360 50]);
    scope = list();
    for i = 1:2
        settings = list(["1"; "[20;620]"; "-110"; "110"; "sine: sent, received"], ..
                        ["2"; "[660;620]"; "0"; "220"; "ramp: sent, received"]);
        set_i = settings(i);
        o = demo_evaluated(CSCOPE("define"), ["2 5 1 3 4 6 7 9"; set_i(1); set_i(2); "[620;380]"; set_i(3); set_i(4); ..
                                               "4"; "200"; "0"; set_i(5)]);
        [scs_m, scope(i)] = demo_add(scs_m, o, [430, 150 - 100 * (i - 1)]);
    end
    [scs_m, mux_all] = demo_add(scs_m, demo_evaluated(MUX("define"), "4"), [360 -40]);
    [scs_m, sink] = demo_add(scs_m, demo_evaluated(TOWS_c("define"), ["200"; "korvane_demo"; "0"]), [430 -40]);

    // Values going to several places: to the block, the scope and the
    // recording (sine, ramp), to the scope and the recording (what came back).
    splits = [];
    places = [140 170; 140 70; 320 130; 320 100];
    branches = [3 3 2 2];
    for i = 1:4
        split = SPLIT_f("define");
        split.model.out = -ones(branches(i), 1);
        split.graphics.pout = zeros(branches(i), 1);
        [scs_m, splits(i)] = demo_add(scs_m, split, places(i, :));
    end
    scs_m = demo_link(scs_m, [sine 1 0], [splits(1) 1 1]);
    scs_m = demo_link(scs_m, [time 1 0], [gain 1 1]);
    scs_m = demo_link(scs_m, [gain 1 0], [splits(2) 1 1]);
    scs_m = demo_link(scs_m, [splits(1) 1 0], [korvane 1 1]);
    scs_m = demo_link(scs_m, [splits(1) 2 0], [mux_sine 1 1]);
    scs_m = demo_link(scs_m, [splits(1) 3 0], [mux_all 1 1]);
    scs_m = demo_link(scs_m, [splits(2) 1 0], [korvane 2 1]);
    scs_m = demo_link(scs_m, [splits(2) 2 0], [mux_ramp 1 1]);
    scs_m = demo_link(scs_m, [splits(2) 3 0], [mux_all 2 1]);
    scs_m = demo_link(scs_m, [korvane 1 0], [splits(3) 1 1]);
    scs_m = demo_link(scs_m, [korvane 2 0], [splits(4) 1 1]);
    scs_m = demo_link(scs_m, [splits(3) 1 0], [mux_sine 2 1]);
    scs_m = demo_link(scs_m, [splits(3) 2 0], [mux_all 3 1]);
    scs_m = demo_link(scs_m, [splits(4) 1 0], [mux_ramp 2 1]);
    scs_m = demo_link(scs_m, [splits(4) 2 0], [mux_all 4 1]);
    scs_m = demo_link(scs_m, [mux_sine 1 0], [scope(1) 1 1]);
    scs_m = demo_link(scs_m, [mux_ramp 1 0], [scope(2) 1 1]);
    scs_m = demo_link(scs_m, [mux_all 1 0], [sink 1 1]);

    // One link per event output: the clock reaches the block, the scopes
    // and the recording through three event splits.
    [scs_m, ev1] = demo_add(scs_m, CLKSPLIT_f("define"), [250 200]);
    [scs_m, ev2] = demo_add(scs_m, CLKSPLIT_f("define"), [400 200]);
    [scs_m, ev3] = demo_add(scs_m, CLKSPLIT_f("define"), [460 200]);
    scs_m = demo_event(scs_m, [clk 1 0], [ev1 1 1]);
    scs_m = demo_event(scs_m, [ev1 1 0], [korvane 1 1]);
    scs_m = demo_event(scs_m, [ev1 2 0], [ev2 1 1]);
    scs_m = demo_event(scs_m, [ev2 1 0], [scope(1) 1 1]);
    scs_m = demo_event(scs_m, [ev2 2 0], [ev3 1 1]);
    scs_m = demo_event(scs_m, [ev3 1 0], [scope(2) 1 1]);
    scs_m = demo_event(scs_m, [ev3 2 0], [sink 1 1]);
endfunction

try
    exec(get_absolute_file_path("korvane_demo.sce") + "../loader.sce", -1);
    port = getenv("KORVANE_DEMO_PORT", "mirror");
    baud = evstr(getenv("KORVANE_DEMO_BAUD", "115200"));
    threaded = evstr(getenv("KORVANE_DEMO_THREADED", "0"));
    plot_file = getenv("KORVANE_DEMO_PLOT", TMPDIR + "/korvane_demo.png");
    zcos_file = getenv("KORVANE_DEMO_ZCOS", "");

    mode_name = "direct";
    if threaded == 1 then
        mode_name = "threaded";
    end
    if part(port, 1:6) == "mirror" then
        mode_name = mode_name + " mirror";
    end
    mprintf("demo: port %s at %d bit/s, %s mode; 80 activations over 4 s\n", port, baud, mode_name);

    scs_m = demo_diagram(port, baud, threaded);
    scicos_simulate(scs_m, list(), "nw");

    t = korvane_demo.time;
    v = korvane_demo.values;
    // values: sine sent, ramp sent, sine received, ramp received. What
    // was sent at one activation is received at the next.
    n = size(t, "*");
    mprintf("\n      t   sine sent  sine received   ramp sent  ramp received\n");
    for k = 1:8:n - 1
        mprintf("  %5.2f  %10.4f  %13.4f  %10.4f  %13.4f\n", t(k), v(k, 1), v(k + 1, 3), v(k, 2), v(k + 1, 4));
    end
    mprintf("  (received: at the next activation, %g s later)\n", t(2) - t(1));
    // The first frame carries zeros, which cannot be told from nothing.
    answered = size(find(v(3:n, 4) == floor(v(2:n - 1, 2) + 0.5)), "*");
    mprintf("\n  %d of %d frames came back by the next activation (the first, all zeros, not counted)\n", ..
            answered, n - 2);

    f = figure("visible", "off");
    f.figure_size = [900 600];
    f.background = color("white");
    subplot(2, 1, 1);
    plot2d(t, v(:, 1), style = 2);
    plot2d2(t, v(:, 3), style = 5);
    legend(["sent"; "received"], "in_lower_left");
    xtitle("Sine through the block (format f)", "time (s)", "value");
    subplot(2, 1, 2);
    plot2d(t, v(:, 2), style = 2);
    plot2d2(t, v(:, 4), style = 5);
    legend(["sent"; "received"], "in_upper_left");
    xtitle("Ramp through the block (format w)", "time (s)", "value");
    xs2png(f, plot_file);
    close(f);
    mprintf("\ndemo: plot written to %s\n", plot_file);

    if zcos_file <> "" then
        xcosDiagramToScilab(zcos_file, demo_diagram("mirror", 9600, 0));
        mprintf("demo: diagram saved to %s\n", zcos_file);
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
