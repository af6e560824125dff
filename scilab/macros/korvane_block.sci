// A KORVANE block with the given settings, its model computed from them as
// the block's dialog would, without a dialog. baud and threaded may be
// numbers or expressions as strings. Fails with the reason when a setting
// is refused.
function blk = korvane_block(port, baud, threaded, informat, outformat)
    if type(baud) <> 10 then
        baud = sci2exp(baud);
    end
    if type(threaded) <> 10 then
        threaded = sci2exp(threaded);
    end
    blk = KORVANE("define");
    blk.graphics.exprs = [port; baud; threaded; informat; outformat];
    // Evaluates the settings the way the engine does before a run.
    scicos_getvalue = setvalue;
    %scicos_prob = %f;
    %scicos_context = struct();
    blk = KORVANE("set", blk);
endfunction
