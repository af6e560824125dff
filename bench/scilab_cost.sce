// SPDX-License-Identifier: BSD-3-Clause
// The block's cost in the real engine: the same 1,000,000-activation
// diagram (sample clock, TIME_f, one block, a to-workspace sink) run with
// the KORVANE block in mirror mode, format b in and out, and with Scilab's
// GAINBLK_f in its place. The engine's run of each compiled diagram is
// timed with tic/toc, the diagrams in turn, and each one's median is kept;
// the difference over the activations is what the block's flag 1 and flag 2
// cost beyond a gain.
// Then the same for 200 blocks in a chain (each one's output the next one's
// input): 200 KORVANE blocks against 200 gains, and 200 unit delays. The diagrams of each
// comparison run in turn, each first in turn.
// Run by scripts/bench.sh through scilab/run_scilab.sh; the library is the
// one KORVANE_LIBRARY names or the toolbox finds.

// Activations every millisecond, so that the last inputs still fit a byte
// after rounding: the block's output then shows the run did its work.
period = 1e-3;

function scs_m = cost_diagram(blk)
    scs_m = korvane_loop_diagram(blk, list(TIME_f("define")), period, period, "cost_out", 16, %f);
endfunction

// The block as the engine sees it after evaluating its graphics.exprs.
function o = evaluated(o)
    scicos_getvalue = setvalue;
    %scicos_prob = %f;
    %scicos_context = struct();
    needcompile = 4;
    execstr("o = " + o.gui + "(""set"", o);");
endfunction

// TIME_f, then `n` copies of blk in a chain, the last one's output to a
// to-workspace sink; the clock activates the sink and, when blk has an event
// input, every block of the chain (through a chain of event splits).
function scs_m = chain_diagram(blk, n)
    scs_m = scicos_diagram();
    clk = SampleCLK("define");
    clk.graphics.exprs = [sci2exp(period); "0"];
    scs_m.objs(1) = evaluated(clk);
    sink = TOWS_c("define");
    sink.graphics.exprs = ["16"; "cost_out"; "0"];
    scs_m.objs(2) = evaluated(sink);
    scs_m.objs(3) = TIME_f("define");
    blk = evaluated(blk);
    previous = 3;
    targets = 2;
    for i = 1:n
        scs_m.objs($ + 1) = blk;
        here = size(scs_m.objs);
        scs_m.objs($ + 1) = scicos_link(from = [previous 1 0], to = [here 1 1], ct = [1 1]);
        if size(blk.model.evtin, "*") > 0 then
            targets($ + 1) = here;
        end
        previous = here;
    end
    scs_m.objs($ + 1) = scicos_link(from = [previous 1 0], to = [2 1 1], ct = [1 1]);
    from = [1 1 0];
    for i = 1:size(targets, "*") - 1
        scs_m.objs($ + 1) = CLKSPLIT_f("define");
        here = size(scs_m.objs);
        scs_m.objs($ + 1) = scicos_link(from = from, to = [here 1 1], ct = [5 -1]);
        scs_m.objs($ + 1) = scicos_link(from = [here 1 0], to = [targets(i) 1 1], ct = [5 -1]);
        from = [here 2 0];
    end
    scs_m.objs($ + 1) = scicos_link(from = from, to = [targets($) 1 1], ct = [5 -1]);
endfunction

// The diagrams run in turn `rounds` times for `steps` activations, after a
// run of each through scicos_simulate that compiles it and must end with its
// `expected` value: the median and fastest time of each, and the median over
// the rounds of each one's time over the second one's in the same round,
// which the machine's changes of pace between rounds leave alone. A time is
// that of the engine's run alone, without the diagram's compilation, the
// blocks' initialisation or their ending.
function [med, best, times, ratio] = runs_in_turn(diagrams, rounds, steps, expected)
    nd = length(diagrams);
    compiled = list();
    last = zeros(1, nd);
    for d = 1:nd
        scs_m = diagrams(d);
        scs_m.props.tf = steps * period;
        compiled(d) = scicos_simulate(scs_m, list(), "nw");
        last(d) = cost_out.values($);
    end
    if or(abs(last - expected) > 1e-6) then
        error(msprintf("the runs ended with %s instead of %s", sci2exp(last), sci2exp(expected)));
    end
    times = zeros(rounds, nd);
    for r = 1:rounds
        // Each diagram goes first in turn, so that none always finds the
        // machine as another left it.
        for k = 0:nd - 1
            d = pmodulo(r + k, nd) + 1;
            times(r, d) = timed_run(compiled(d), diagrams(d).props.tol, steps * period);
        end
    end
    med = median(times, "r");
    best = min(times, "r");
    ratio = median(times ./ (times(:, 2) * ones(1, nd)), "r");
endfunction

// Seconds the engine's run of a compiled diagram (what scicos_simulate
// returned) took from 0 to tf, between the blocks' initialisation and their
// ending.
function t = timed_run(info, tol, tf)
    cpr = info(2);
    [state, now] = scicosim(info(6), 0, tf, cpr.sim, "start", tol);
    tic();
    [state, now] = scicosim(state, 0, tf, cpr.sim, "run", tol);
    t = toc();
    scicosim(state, now, tf, cpr.sim, "finish", tol);
endfunction

try
    exec(get_absolute_file_path("scilab_cost.sce") + "../scilab/loader.sce", -1);
    steps = 1000000;
    rounds = 9;
    gain = GAINBLK_f("define");
    gain.graphics.exprs = "1";
    // A unit delay: a built-in block that, like this one, has a discrete
    // state and so gets flag 1 and flag 2 at every activation. Beside it,
    // what the engine spends on such a block shows apart from the block's
    // own work.
    delay = DOLLAR_f("define");
    diagrams = list(cost_diagram(korvane_block("mirror", 9600, 0, "b", "b")), cost_diagram(gain), ..
                    cost_diagram(delay));
    names = ["KORVANE (mirror, b in, b out)", "GAINBLK_f (gain 1)", "DOLLAR_f (unit delay)"];
    nd = size(names, "*");
    // The block's last output is the byte of the input one activation
    // before; the gain's is its last input, the delay's the one before.
    expected = [pmodulo(floor((steps - 2) * period + 0.5), 256), (steps - 1) * period, (steps - 2) * period];
    [med, best, times, ratio] = runs_in_turn(diagrams, rounds, steps, expected);
    mprintf("scilab_cost: %d activations, median of %d rounds of the engine''s runs\n", steps, rounds);
    for d = 1:nd
        mprintf("  %-32s %8.3f s  (%6.1f ns per activation; runs %s s)\n", names(d), med(d), ..
                med(d) / steps * 1e9, strcat(msprintf("%.3f\n", times(:, d)), " "));
    end
    mprintf("  ratio KORVANE / GAINBLK_f: %.3f, the median of the rounds'' (goal: at most 1.10; before: 1.22 by this measure, on the same machine); %.3f from the medians, %.3f from the fastest runs\n", ..
            ratio(1), med(1) / med(2), best(1) / best(2));
    mprintf("  the block costs %.1f ns per activation more than the gain, %.1f ns more than the delay\n", ..
            (med(1) - med(2)) / steps * 1e9, (med(1) - med(3)) / steps * 1e9);

    // 200 in a chain: each KORVANE block passes on the byte it received one
    // activation before, so the last one shows the time 200 activations back.
    chained = 200;
    chain_steps = 10000;
    chain_rounds = 5;
    chains = list(chain_diagram(korvane_block("mirror", 9600, 0, "b", "b"), chained), ..
                  chain_diagram(gain, chained), chain_diagram(delay, chained));
    chain_expected = [pmodulo(floor((chain_steps - 1 - chained) * period + 0.5), 256), (chain_steps - 1) * period, ..
                      (chain_steps - 1 - chained) * period];
    [cmed, cbest, ctimes, cratio] = runs_in_turn(chains, chain_rounds, chain_steps, chain_expected);
    mprintf("scilab_cost: %d blocks in a chain, %d activations, median of %d rounds as above\n", chained, chain_steps, chain_rounds);
    chain_names = ["KORVANE (mirror, b in, b out)", "GAINBLK_f (gain 1)", "DOLLAR_f (unit delay)"];
    for d = 1:3
        mprintf("  %-32s %8.3f s  (%6.1f ns per block activation; runs %s s)\n", chain_names(d), cmed(d), ..
                cmed(d) / (chained * chain_steps) * 1e9, strcat(msprintf("%.3f\n", ctimes(:, d)), " "));
    end
    mprintf("  ratio %d chained KORVANE / %d chained GAINBLK_f: %.3f, the median of the rounds'' (goal: at most 1.15; before: 2.17 by this measure, on the same machine); %.3f from the medians, %.3f from the fastest runs\n", ..
            chained, chained, cratio(1), cmed(1) / cmed(2), cbest(1) / cbest(2));
    // What the engine spends on a block with a state and an event input,
    // without any work of its own.
    mprintf("  ratio %d chained DOLLAR_f / %d chained GAINBLK_f: %.3f, the median of the rounds\n", chained, chained, cratio(3));
catch
    mprintf("scilab_cost: failed: %s\n", strcat(lasterror(), " "));
    exit(1);
end
mprintf("korvane-script: done\n");
exit(0);
