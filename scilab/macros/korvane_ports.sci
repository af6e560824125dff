// SPDX-License-Identifier: BSD-3-Clause
// Number of ports a valid format string gives the block: one per value
// letter (every type letter except _, which is a zero byte with no port).
function n = korvane_ports(format)
    n = size(korvane_value_codes_(format), "*");
endfunction
