// SPDX-License-Identifier: BSD-3-Clause
// The codes of a format's value letters (those with a port), in order, as
// a row; for korvane_ports and korvane_port_labels.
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
