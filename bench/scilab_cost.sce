// SPDX-License-Identifier: BSD-3-Clause
// The block's cost in the real engine: the same 1,000,000-activation
// diagram (sample clock, TIME_f, one block, a to-workspace sink) run with
// the KORVANE block in mirror mode, format b in and out, and with Scilab's
// GAINBLK_f in its place. scicos_simulate is timed with tic/toc, the
// diagrams in turn, and each one's median is kept; the difference over the
// activations is what the block's flag 1 and flag 2 cost beyond a gain.
// Run by scripts/bench.sh through scilab/run_scilab.sh; the library is the
// one KORVANE_LIBRARY names or the toolbox finds.

// Activations every millisecond, so that the last inputs still fit a byte
// after rounding: the block's output then shows the run did its work.
period = 1e-3;

function scs_m = cost_diagram(blk, steps)
    scs_m = korvane_loop_diagram(blk, list(TIME_f("define")), period, steps * period, "cost_out", 16, %f);
endfunction

// Seconds the run took, and the last value the sink recorded.
function [t, last] = timed_run(scs_m)
    tic();
    scicos_simulate(scs_m, list(), "nw");
    t = toc();
    last = cost_out.values($);
endfunction

try
    exec(get_absolute_file_path("scilab_cost.sce") + "../scilab/loader.sce", -1);
    steps = 1000000;
    rounds = 7;
    gain = GAINBLK_f("define");
    gain.graphics.exprs = "1";
    // A unit delay: a built-in block that, like this one, has a discrete
    // state and so gets flag 1 and flag 2 at every activation. Beside it,
    // what the engine spends on such a block shows apart from the block's
    // own work.
    delay = DOLLAR_f("define");
    diagrams = list(cost_diagram(korvane_block("mirror", 9600, 0, "b", "b"), steps), ..
                    cost_diagram(gain, steps), cost_diagram(delay, steps));
    names = ["KORVANE (mirror, b in, b out)", "GAINBLK_f (gain 1)", "DOLLAR_f (unit delay)"];
    nd = size(names, "*");
    // A short run of each first, so that both start from warm caches and
    // compiled Scilab functions.
    for d = 1:nd
        short = diagrams(d);
        short.props.tf = 1000;
        timed_run(short);
    end
    times = zeros(rounds, nd);
    last = zeros(rounds, nd);
    for r = 1:rounds
        for d = 1:nd
            [times(r, d), last(r, d)] = timed_run(diagrams(d));
        end
    end
    // The block's last output is the byte of the input one activation
    // before; the gain's is its last input, the delay's the one before.
    expected = [pmodulo(floor((steps - 2) * period + 0.5), 256), (steps - 1) * period, (steps - 2) * period];
    if or(abs(last - ones(rounds, 1) * expected) > 1e-6) then
        error(msprintf("the runs ended with %s instead of %s", sci2exp(last), sci2exp(expected)));
    end
    med = median(times, "r");
    mprintf("scilab_cost: %d activations, median of %d runs each\n", steps, rounds);
    for d = 1:nd
        mprintf("  %-32s %8.3f s  (%6.1f ns per activation; runs %s s)\n", names(d), med(d), ..
                med(d) / steps * 1e9, strcat(msprintf("%.3f\n", times(:, d)), " "));
    end
    best = min(times, "r");
    mprintf("  ratio KORVANE / GAINBLK_f: %.3f from the medians, %.3f from the fastest runs (goal: at most 1.10; before the link layer: 1.13)\n", ..
            med(1) / med(2), best(1) / best(2));
    mprintf("  the block costs %.1f ns per activation more than the gain, %.1f ns more than the delay\n", ..
            (med(1) - med(2)) / steps * 1e9, (med(1) - med(3)) / steps * 1e9);
catch
    mprintf("scilab_cost: failed: %s\n", strcat(lasterror(), " "));
    exit(1);
end
mprintf("korvane-script: done\n");
exit(0);
