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
// the same answers.
function [codes, elements, letters, sizes, why] = korvane_format_expand_(f)
    codes = zeros(1, 0);
    elements = zeros(0, 1);
    letters = emptystr(0, 1);
    sizes = zeros(1, 0);
    why = "";
    written = ascii(f);
    n = size(written, "*");
    digits_from = ascii("0");
    digits_to = ascii("9");
    count_max = 98;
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
            if korvane_letter_sizes_(c) == 0 then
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
        size_c = korvane_letter_sizes_(c);
        codes = [codes, c * ones(1, count)];
        sizes = [sizes, size_c * ones(1, count)];
        if size_c > 0 & c <> ascii("_") then
            elements($ + 1, 1) = count;
            letters($ + 1, 1) = ascii(c);
        end
        i = i + 1;
    end
    if size(codes, "*") > 99 then
        why = msprintf("has %d letters with its counts expanded; at most 99 are allowed", size(codes, "*"));
    end
endfunction

// Payload bytes of each letter code; 0 for a code that is no type letter.
// The library's table of letters is in C; the engine test of verdicts holds
// these sizes against it.
function sizes = korvane_letter_sizes_(codes)
    sizes = zeros(codes);
    groups = list("bc_", 1, "wWsS", 2, "dDiIfF", 4);
    for g = 1:2:length(groups)
        for c = ascii(groups(g))
            sizes(codes == c) = groups(g + 1);
        end
    end
endfunction
