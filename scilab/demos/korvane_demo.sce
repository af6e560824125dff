// The demo simulation: a sine wave and a ramp go through a KORVANE block to
// a device and come back; prints a table of what was sent and received,
// and plots both. Run by run_demo.sh, which sets, in the environment:
//   KORVANE_DEMO_PORT      the block's port: mirror, or a device's path
//   KORVANE_DEMO_BAUD      its line speed (default 115200)
//   KORVANE_DEMO_THREADED  1 for a worker thread (default 0)
//   KORVANE_DEMO_PLOT      where the plot goes (a PNG file)
//   KORVANE_DEMO_ZCOS      when set, the diagram is also saved there for
//                          Xcos, with its block in mirror mode

function scs_m = demo_diagram(port, baud, threaded)
    // Sent as a float, the sine comes back as its nearest single-precision
    // value; sent as a 16-bit word, the ramp comes back rounded.
    sine = GENSIN_f("define");
    sine.graphics.exprs = ["100"; string(%pi); "0"];
    sine.model.rpar = [100; %pi; 0];
    gain = GAINBLK_f("define");
    gain.graphics.exprs = "50";
    gain.model.rpar = 50;
    ramp = list(TIME_f("define"), gain);
    blk = korvane_block(port, baud, threaded, "fw", "fw");
    // 80 activations over 4 s, paced to real time, so that a device has a
    // whole period to answer each frame.
    scs_m = korvane_loop_diagram(blk, list(sine, ramp), 0.05, 4, "korvane_demo", 200, %t);
    scs_m.props.tol(5) = 1;
    scs_m.props.title = "korvane_demo";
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
        mprintf("demo: no frame came back; is the device on %s sending every frame back?\n", port);
        exit(1);
    end
catch
    mprintf("demo: failed: %s\n", strcat(lasterror(), " "));
    exit(1);
end
mprintf("korvane-script: done\n");
exit(0);
