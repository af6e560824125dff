// SPDX-License-Identifier: BSD-3-Clause
// A format string as the block reads it: a count 1 to 98 right before a
// type letter ("8f") is that many fields of the letter in a row, carried by
// one port of that many elements; a letter without a count is one field,
// and a value letter (every letter but _) one port of its own.
//
// Returns the codes of the format with its counts expanded (a row), the
// elements of each value port (a column) with each port's letter (a
// column of strings), the payload bytes of each expanded code (0 for a
// code that is no type letter), and why: "" or the end of a sentence about
// the format, e.g. "has the count 0 before ""f""; ...". The library expands
// formats by the same rules; the engine test of verdicts holds the two to
// the same answers. facts: korvane_facts_(), read when left out.
function [codes, elements, letters, sizes, why] = korvane_format_expand_(f, facts)
    if argn(2) < 2 then
        facts = korvane_facts_();
    end
    codes = zeros(1, 0);
    elements = zeros(0, 1);
    letters = emptystr(0, 1);
    sizes = zeros(1, 0);
    why = "";
    written = ascii(f);
    n = size(written, "*");
    digits_from = ascii("0");
    digits_to = ascii("9");
    count_max = facts.count_max;
    i = 1;
    while i <= n
        c = written(i);
        count = 1;
        if c >= digits_from & c <= digits_to then
            j = i;
            while j <= n
                if written(j) < digits_from | written(j) > digits_to then
                    break
                end
                j = j + 1;
            end
            digits = ascii(written(i:j - 1));
            if j > n then
                why = msprintf("ends with the count %s, which needs a type letter after it", digits);
                return
            end
            c = written(j);
            if korvane_letter_of_(c, facts) == 0 then
                if c > 32 & c < 127 then
                    why = msprintf("has the count %s before ""%s"", which is no type letter", digits, ascii(c));
                else
                    why = msprintf("has the count %s before the character of code %d, which is no type letter", digits, c);
                end
                return
            end
            // Two digits at most: a longer run is past the limit or starts with 0.
            if written(i) == digits_from | j - i > 2 | strtod(digits) > count_max then
                why = msprintf("has the count %s before ""%s""; counts are 1 to %d, without a leading 0", digits, ascii(c), count_max);
                return
            end
            count = strtod(digits);
            i = j;
        end
        [size_c, port_c] = korvane_letter_of_(c, facts);
        codes = [codes, c * ones(1, count)];
        sizes = [sizes, size_c * ones(1, count)];
        if port_c then
            elements($ + 1, 1) = count;
            letters($ + 1, 1) = ascii(c);
        end
        i = i + 1;
    end
    if size(codes, "*") > facts.string_max then
        why = msprintf("has %d letters with its counts expanded; at most %d are allowed", size(codes, "*"), facts.string_max);
    end
endfunction

// Payload bytes of one letter code, 0 for a code that is no type letter,
// and whether it has a port.
function [bytes, port] = korvane_letter_of_(c, facts)
    bytes = 0;
    port = %f;
    k = find(ascii(facts.letters) == c);
    if ~isempty(k) then
        bytes = facts.letter_sizes(k(1));
        port = facts.letter_ports(k(1)) == 1;
    end
endfunction
