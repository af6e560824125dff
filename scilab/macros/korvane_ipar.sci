// SPDX-License-Identifier: BSD-3-Clause
// Integer parameters of the KORVANE block, in the layout its computational
// function parses: line speed, worker flag, then the port name, the input
// format and the output format, each a run of character codes ended by 0.
// The entry before each string is not read by the block; it holds the
// string's length so that the vector reads like the engine's own blocks.
//
// status and reopen (0 or 1, both 0 when left out) become one entry after
// the output format's ending 0: bit 0 the status output, bit 1 reopening a
// vanished port, bit 2 a wait entry after it. wait_ms (0 when left out: no
// wait) is that entry: how long each output update waits for the answer to
// the frame before it. With all three 0 the entry is left out, so that the
// vector is the one the block has always had.
function ipar = korvane_ipar(port, baud, threaded, informat, outformat, status, reopen, wait_ms)
    if argn(2) < 5 | argn(2) > 8 then
        error(msprintf("korvane_ipar: 5 to 8 arguments expected (port, baud, threaded, informat, outformat [, status [, reopen [, wait_ms]]]), %d given", argn(2)));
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
    why = korvane_check(port, baud, threaded, informat, outformat, status, reopen, wait_ms);
    if why <> "" then
        error("korvane_ipar: " + why);
    end
    ipar = [baud; threaded; 0; ..
            korvane_codes_(port); 0; ..
            korvane_codes_(informat); 0; ..
            korvane_codes_(outformat); 0];
    options = status + 2 * reopen + 4 * bool2s(wait_ms > 0);
    if options <> 0 then
        ipar = [ipar; options];
    end
    if wait_ms > 0 then
        ipar = [ipar; wait_ms];
    end
endfunction

// One string as its length followed by its byte codes, as a column.
function v = korvane_codes_(s)
    codes = ascii(s);
    v = [size(codes, "*"); codes(:)];
endfunction
