// A diagram around blocks, for runs from a script: a sample clock of the
// given period activates every block and a to-workspace sink; sources(i)
// drives input port i of the block. The blocks' outputs (side by side, in
// port order) go to the workspace variable varname, a struct with fields
// time and values, when scicos_simulate returns. With copies, a second copy
// of each source is recorded in front of the outputs, so that values holds
// [sent received]. buffer is the number of activations the sink keeps.
//
// blk may also be a list of blocks, with sources a list holding one list of
// sources per block; then values holds the sent values of every block, then
// the received values of every block.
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

    scs_m = scicos_diagram();
    scs_m.props.tf = tf;
    clk = SampleCLK("define");
    clk.graphics.exprs = [sci2exp(period); "0"];
    clk.model.rpar = [period; 0];
    scs_m.objs(1) = clk;
    sink = TOWS_c("define");
    sink.graphics.exprs = [string(buffer); varname; "0"];
    sink.model.ipar = [buffer; length(ascii(varname)); ascii(varname)'];
    sink.model.in = nrec;
    sink.model.in2 = 1;
    scs_m.objs(2) = sink;
    scs_m.objs(3) = scicos_link(from = [1 1 0], to = [2 1 1], ct = [5 -1]);
    target = 2;
    if nrec > 1 then
        mux = MUX("define");
        mux.graphics.exprs = string(nrec);
        mux.model.ipar = nrec;
        mux.model.in = -(1:nrec)';
        mux.model.in2 = ones(nrec, 1);
        mux.model.intyp = ones(nrec, 1);
        mux.model.out = 0;
        scs_m.objs(4) = mux;
        target = 4;
        scs_m.objs(5) = scicos_link(from = [4 1 0], to = [2 1 1], ct = [1 1]);
    end

    slot = 0;
    if copies then
        for b = 1:length(blocks)
            for i = 1:length(feeds(b))
                scs_m.objs($ + 1) = feeds(b)(i);
                src = size(scs_m.objs);
                slot = slot + 1;
                scs_m.objs($ + 1) = scicos_link(from = [src 1 0], to = [target slot 1], ct = [1 1]);
            end
        end
    end
    ids = [];
    for b = 1:length(blocks)
        scs_m.objs($ + 1) = blocks(b);
        ids(b) = size(scs_m.objs);
        scs_m.objs($ + 1) = scicos_link(from = [1 1 0], to = [ids(b) 1 1], ct = [5 -1]);
    end
    for b = 1:length(blocks)
        for i = 1:size(blocks(b).model.out, "*")
            slot = slot + 1;
            scs_m.objs($ + 1) = scicos_link(from = [ids(b) i 0], to = [target slot 1], ct = [1 1]);
        end
        for i = 1:length(feeds(b))
            scs_m.objs($ + 1) = feeds(b)(i);
            src = size(scs_m.objs);
            scs_m.objs($ + 1) = scicos_link(from = [src 1 0], to = [ids(b) i 1], ct = [1 1]);
        end
    end
endfunction
