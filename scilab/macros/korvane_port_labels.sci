// SPDX-License-Identifier: BSD-3-Clause
// Labels of the ports a valid format gives the block, as a column: each
// value letter followed by its port's position ("f1", "w2", ...), so that
// ports of a long format can be told apart in Xcos.
function labels = korvane_port_labels(format)
    letters = strsplit(format);
    if format == "" then
        letters = [];
    end
    letters = letters(letters <> "_");
    labels = [];
    for k = 1:size(letters, "*")
        labels(k, 1) = letters(k) + string(k);
    end
endfunction
