// SPDX-License-Identifier: BSD-3-Clause
// Number of ports a valid format string gives the block: one per value
// letter (every type letter except _, which is a zero byte with no port).
function n = korvane_ports(format)
    codes = ascii(format);
    n = 0;
    if ~isempty(codes) then
        n = size(find(codes <> ascii("_")), "*");
    end
endfunction
