// SPDX-License-Identifier: BSD-3-Clause
// Integer parameters of the KORVANE block, in the layout its computational
// function parses: line speed, worker flag, then the port name, the input
// format and the output format, each a run of character codes ended by 0.
// The entry before each string is not read by the block; it holds the
// string's length so that the vector reads like the engine's own blocks.
//
// status and reopen (0 or 1, both 0 when left out) become one entry after
// the output format's ending 0: bit 0 the status output, bit 1 reopening a
// vanished port. With both 0 and no further entry the entry is left out,
// so that the vector is the one the block has always had. wait_ms (0 when
// left out) and line ("8N1" when left out) add bits 2 and 3 and, in that
// order after the options entry, an entry each when they are not 0 and not
// 8N1: the line's is the number korvane_check gives for it. low_latency (1
// when left out) at 0 adds bit 4: the driver's latency is left as it is.
function ipar = korvane_ipar(port, baud, threaded, informat, outformat, status, reopen, wait_ms, line, low_latency)
    if argn(2) < 5 | argn(2) > 10 then
        error(msprintf("korvane_ipar: 5 to 10 arguments expected (port, baud, threaded, informat, outformat [, status [, reopen [, wait_ms [, line [, low_latency]]]]]), %d given", argn(2)));
    end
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
    [why, entry] = korvane_check(port, baud, threaded, informat, outformat, status, reopen, wait_ms, line, low_latency);
    if why <> "" then
        error("korvane_ipar: " + why);
    end
    ipar = [baud; threaded; 0; ..
            korvane_codes_(port); 0; ..
            korvane_codes_(informat); 0; ..
            korvane_codes_(outformat); 0];
    plain = korvane_facts_().line_plain_entry;
    options = status + 2 * reopen + 4 * bool2s(wait_ms > 0) + 8 * bool2s(entry <> plain) + 16 * (1 - low_latency);
    if options <> 0 then
        ipar = [ipar; options];
    end
    if wait_ms > 0 then
        ipar = [ipar; wait_ms];
    end
    if entry <> plain then
        ipar = [ipar; entry];
    end
endfunction

// One string as its length followed by its byte codes, as a column.
function v = korvane_codes_(s)
    codes = ascii(s);
    v = [size(codes, "*"); codes(:)];
endfunction
