// SPDX-License-Identifier: BSD-3-Clause
// A KORVANE block with the given settings, its model computed from them as
// the block's dialog would, without a dialog. baud, threaded, status and
// reopen and wait_ms may be numbers or expressions as strings; status (the
// status output), reopen (reopen a vanished port) and wait_ms (the wait for
// the answer) are 0 when left out, line (e.g. "8E1") "8N1", low_latency
// (lower the driver's latency; a number or an expression too) 1. Fails with
// the reason when a setting is refused.
function blk = korvane_block(port, baud, threaded, informat, outformat, status, reopen, wait_ms, line, low_latency)
    if argn(2) < 6 then
        status = 0;
    end
    if argn(2) < 7 then
        reopen = 0;
    end
    if argn(2) < 8 then
        wait_ms = 0;
    end
    if argn(2) < 9 then
        line = "8N1";
    end
    if argn(2) < 10 then
        low_latency = 1;
    end
    if type(baud) <> 10 then
        baud = sci2exp(baud);
    end
    if type(threaded) <> 10 then
        threaded = sci2exp(threaded);
    end
    if type(status) <> 10 then
        status = sci2exp(status);
    end
    if type(reopen) <> 10 then
        reopen = sci2exp(reopen);
    end
    if type(wait_ms) <> 10 then
        wait_ms = sci2exp(wait_ms);
    end
    if type(low_latency) <> 10 then
        low_latency = sci2exp(low_latency);
    end
    blk = KORVANE("define");
    blk.graphics.exprs = [port; baud; threaded; informat; outformat; status; reopen; wait_ms; line; low_latency];
    // Evaluates the settings the way the engine does before a run.
    scicos_getvalue = setvalue;
    %scicos_prob = %f;
    %scicos_context = struct();
    blk = KORVANE("set", blk);
endfunction
