// SPDX-License-Identifier: BSD-3-Clause
// Number of ports a valid format string gives the block: one per value
// letter (every type letter except _, which is a zero byte with no port).
function n = korvane_ports(format)
    n = size(korvane_value_codes_(format), "*");
endfunction

// The codes of a format's value letters, in order, as a row.
function codes = korvane_value_codes_(format)
    facts = korvane_facts_();
    with_port = ascii(facts.letters);
    with_port = with_port(facts.letter_ports == 1);
    codes = ascii(format);
    if isempty(codes) then
        codes = [];
        return
    end
    keep = zeros(codes) == 1;
    for c = with_port
        keep = keep | codes == c;
    end
    codes = codes(keep);
endfunction
