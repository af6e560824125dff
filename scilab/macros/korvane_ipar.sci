// Integer parameters of the KORVANE block, in the layout its computational
// function parses: line speed, worker flag, then the port name, the input
// format and the output format, each a run of character codes ended by 0.
// The entry before each string is not read by the block; it holds the
// string's length so that the vector reads like the engine's own blocks.
function ipar = korvane_ipar(port, baud, threaded, informat, outformat)
    if argn(2) <> 5 then
        error(msprintf("korvane_ipar: 5 arguments expected (port, baud, threaded, informat, outformat), %d given", argn(2)));
    end
    why = korvane_check(port, baud, threaded, informat, outformat);
    if why <> "" then
        error("korvane_ipar: " + why);
    end
    ipar = [baud; threaded; 0; ..
            korvane_codes_(port); 0; ..
            korvane_codes_(informat); 0; ..
            korvane_codes_(outformat); 0];
endfunction

// One string as its length followed by its byte codes, as a column.
function v = korvane_codes_(s)
    codes = ascii(s);
    v = [size(codes, "*"); codes(:)];
endfunction
