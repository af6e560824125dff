// SPDX-License-Identifier: BSD-3-Clause
// Labels of the ports a valid format gives the block, as a column: each
// port's letter followed by its position ("f1", "w2", ...), and for a port
// of a count its number of elements in brackets ("f2[8]" for the 8f of
// "w8f"), so that ports of a long format can be told apart in Xcos.
function labels = korvane_port_labels(format)
    [codes, sizes, letters] = korvane_format_expand_(format);
    labels = [];
    for k = 1:size(sizes, "*")
        labels(k, 1) = letters(k) + string(k);
        if sizes(k) > 1 then
            labels(k, 1) = labels(k, 1) + "[" + string(sizes(k)) + "]";
        end
    end
endfunction
