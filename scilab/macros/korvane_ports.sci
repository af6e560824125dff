// SPDX-License-Identifier: BSD-3-Clause
// Number of ports a valid format string gives the block: one per value
// letter (every type letter except _, which is a zero byte with no port),
// a letter with a count ("8f") one port of that many elements. sizes holds
// each port's number of elements, as a column.
function [n, sizes] = korvane_ports(format)
    [codes, sizes] = korvane_format_expand_(format);
    n = size(sizes, "*");
endfunction
