// SPDX-License-Identifier: BSD-3-Clause
// A diagram around blocks, for runs from a script: a sample clock of the
// given period activates every block and a to-workspace sink; sources(i)
// drives input port i of the block. The blocks' outputs (side by side, in
// port order) go to the workspace variable varname, a struct with fields
// time and values, when scicos_simulate returns. With copies, a second copy
// of each source is recorded in front of the outputs, so that values holds
// [sent received]. buffer is the number of activations the sink keeps.
//
// A source may be a list of blocks: a chain whose first block has no input
// and whose others each have one input and one output (a gain, say).
//
// blk may also be a list of blocks, with sources a list holding one list of
// sources per block; then values holds the sent values of every block, then
// the received values of every block. At most 31 values are recorded.
//
// Every block is evaluated from its graphics.exprs before it goes in, as
// the engine would, so that the diagram can also be saved for Xcos
// (xcosDiagramToScilab) with its ports and links whole.
function scs_m = korvane_loop_diagram(blk, sources, period, tf, varname, buffer, copies)
    if argn(2) < 7 then
        copies = %f;
    end
    if typeof(blk) == "Block" then
        blocks = list(blk);
        feeds = list(sources);
    else
        blocks = blk;
        feeds = sources;
    end
    if length(feeds) <> length(blocks) then
        error("korvane_loop_diagram: one list of sources per block expected");
    end
    nin = 0;
    nout = 0;
    for b = 1:length(blocks)
        if size(blocks(b).model.in, "*") <> length(feeds(b)) then
            error(msprintf("korvane_loop_diagram: block %d has %d inputs but %d sources were given", ..
                           b, size(blocks(b).model.in, "*"), length(feeds(b))));
        end
        nin = nin + length(feeds(b));
        nout = nout + size(blocks(b).model.out, "*");
    end
    nrec = nout;
    if copies then
        nrec = nrec + nin;
    end
    if nrec == 0 then
        error("korvane_loop_diagram: nothing to record");
    end

    // Xcos's blocks, for a session where neither Xcos nor a script has
    // loaded them yet (after Scilab's start loaded the toolbox).
    if ~isdef("Sourceslib") then
        loadXcosLibs();
    end

    // Laid out left to right for Xcos: sources, blocks, multiplexer, sink;
    // the clock above the blocks. row counts the source rows used so far.
    row = 0;
    scs_m = scicos_diagram();
    scs_m.props.tf = tf;
    scs_m.props.title = "korvane";
    clk = SampleCLK("define");
    clk.graphics.exprs = [sci2exp(period); "0"];
    clk.graphics.orig = [330 120];
    scs_m.objs(1) = korvane_evaluate_(clk);
    sink = TOWS_c("define");
    sink.graphics.exprs = [string(buffer); varname; "0"];
    sink.graphics.orig = [600 0];
    scs_m.objs(2) = korvane_evaluate_(sink);
    target = 2;
    if nrec > 1 then
        mux = MUX("define");
        mux.graphics.exprs = string(nrec);
        mux.graphics.orig = [500 0];
        mux.graphics.sz = [10 max(40, 20 * nrec)];
        scs_m.objs(3) = korvane_evaluate_(mux);
        target = 3;
        scs_m.objs(4) = scicos_link(from = [3 1 0], to = [2 1 1], ct = [1 1]);
    end

    slot = 0;
    if copies then
        for b = 1:length(blocks)
            for i = 1:length(feeds(b))
                [scs_m, row, last] = korvane_add_chain_(scs_m, feeds(b)(i), row);
                slot = slot + 1;
                scs_m.objs($ + 1) = scicos_link(from = [last 1 0], to = [target slot 1], ct = [1 1]);
            end
        end
    end
    ids = [];
    for b = 1:length(blocks)
        blk_b = korvane_evaluate_(blocks(b));
        blk_b.graphics.orig = [330, -80 * (b - 1)];
        scs_m.objs($ + 1) = blk_b;
        ids(b) = size(scs_m.objs);
    end
    // One event output feeds one link: the clock reaches the sink and every
    // block with an event input through a chain of event splits; a block
    // without one (a gain, say) runs whenever its inputs change.
    targets = 2;
    for b = 1:length(blocks)
        if size(scs_m.objs(ids(b)).model.evtin, "*") > 0 then
            targets($ + 1) = ids(b);
        end
    end
    from = [1 1 0];
    for i = 1:size(targets, "*") - 1
        split = CLKSPLIT_f("define");
        split.graphics.orig = [300 + 10 * i, 100];
        scs_m.objs($ + 1) = split;
        here = size(scs_m.objs);
        scs_m.objs($ + 1) = scicos_link(from = from, to = [here 1 1], ct = [5 -1]);
        scs_m.objs($ + 1) = scicos_link(from = [here 1 0], to = [targets(i) 1 1], ct = [5 -1]);
        from = [here 2 0];
    end
    scs_m.objs($ + 1) = scicos_link(from = from, to = [targets($) 1 1], ct = [5 -1]);
    for b = 1:length(blocks)
        for i = 1:size(blocks(b).model.out, "*")
            slot = slot + 1;
            scs_m.objs($ + 1) = scicos_link(from = [ids(b) i 0], to = [target slot 1], ct = [1 1]);
        end
        for i = 1:length(feeds(b))
            [scs_m, row, last] = korvane_add_chain_(scs_m, feeds(b)(i), row);
            scs_m.objs($ + 1) = scicos_link(from = [last 1 0], to = [ids(b) i 1], ct = [1 1]);
        end
    end
endfunction

// Adds one source (a block or a chain of blocks) on the next row; last is
// the index of the block whose output feeds on.
function [scs_m, row, last] = korvane_add_chain_(scs_m, source, row)
    if typeof(source) == "Block" then
        source = list(source);
    end
    last = 0;
    for j = 1:length(source)
        o = korvane_evaluate_(source(j));
        o.graphics.orig = [100 * (j - 1), -60 * row];
        scs_m.objs($ + 1) = o;
        here = size(scs_m.objs);
        if last > 0 then
            scs_m.objs($ + 1) = scicos_link(from = [last 1 0], to = [here 1 1], ct = [1 1]);
        end
        last = here;
    end
    row = row + 1;
endfunction

// The block as the engine sees it after evaluating its graphics.exprs.
function o = korvane_evaluate_(o)
    if o.graphics.exprs == [] then
        return
    end
    scicos_getvalue = setvalue;
    %scicos_prob = %f;
    %scicos_context = struct();
    // Read and set by some blocks (the sample clock) when they change.
    needcompile = 4;
    execstr("o = " + o.gui + "(""set"", o);");
endfunction
