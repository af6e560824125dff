// SPDX-License-Identifier: BSD-3-Clause
// Labels of the ports a valid format gives the block, as a column: each
// value letter followed by its port's position ("f1", "w2", ...), so that
// ports of a long format can be told apart in Xcos.
function labels = korvane_port_labels(format)
    codes = korvane_value_codes_(format);
    labels = [];
    for k = 1:size(codes, "*")
        labels(k, 1) = ascii(codes(k)) + string(k);
    end
endfunction
