// SPDX-License-Identifier: BSD-3-Clause
#include "protocol/format.h"

#include <cstdio>

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

// Walks the format once and hands each bare letter or counted group to add; the first bad count
// ends the walk. For "2ff" the letters become "fff", with ports 0, 0, 1 and elements 0, 1, 0, and
// e.ports ends at 2.
FormatExpansion format_expand(const char *written, int length, char *letters, FieldPlace *places) {
    FormatExpansion e{};
    int stored = 0;
    // Adds n fields of `letter`; a value letter's fields are one port.
    const auto add = [&](char letter, int n) {
        const bool value = field_takes_port(letter);
        for (int k = 0; k < n; ++k, ++e.letters) {
            // The loop header still raises e.letters here, which is how the check at the end
            // learns of an overlong format.
            if (stored == kStringMax) continue;
            letters[stored] = letter;
            places[stored] = {static_cast<uint8_t>(value ? e.ports : 0), static_cast<uint8_t>(value ? k : 0),
                              static_cast<uint8_t>(value), static_cast<uint16_t>(e.size)};
            e.size += field_size(letter);
            ++stored;
        }
        if (value) ++e.ports;
    };
    for (int i = 0; i < length; ++i) {
        if (!is_digit(written[i])) {
            add(written[i], 1);
            continue;
        }
        const int at = i;
        // i passes every digit even once count stops growing, so that e.digits spans them all:
        // with a limit of 98, "12345f" stops at 123 but reports 5 digits.
        int count = 0;
        // Saturated: any count past the limit is refused by its digits.
        for (; i < length && is_digit(written[i]); ++i)
            if (count <= kCountMax) count = 10 * count + (written[i] - '0');
        const char letter = i < length ? written[i] : '\0';
        // The order of the tests picks the fault: "0" before an unknown character lacks its
        // letter, while "07f" is refused for its leading 0 although its value is 7.
        FormatFault fault = kFormatOk;
        if (i == length)
            fault = kFormatCountAtEnd;
        else if (field_size(letter) == 0)
            fault = kFormatCountNoLetter;
        else if (written[at] == '0')
            fault = kFormatCountZero;
        else if (count > kCountMax)
            fault = kFormatCountTooLarge;
        if (fault != kFormatOk) {
            e.fault = fault;
            e.at = at;
            e.digits = i - at;
            break;
        }
        add(letter, count);
    }
    letters[stored] = '\0';
    if (e.fault == kFormatOk && e.letters > kStringMax) e.fault = kFormatTooManyLetters;
    return e;
}

void format_fault_text(const FormatExpansion &e, const char *written, char *out, std::size_t out_size) {
    if (out_size == 0) return;
    out[0] = '\0';
    const char *digits = written + e.at;
    // For a count at the end this is written[length], so written must be readable there.
    const char after = written[e.at + e.digits];
    switch (e.fault) {
        case kFormatOk: break;
        case kFormatCountAtEnd:
            std::snprintf(out, out_size, "ends with the count %.*s, which needs a type letter after it", e.digits,
                          digits);
            break;
        case kFormatCountNoLetter:
            // Bytes from 0x80 up fail one of these tests whether char is signed or not, and are
            // printed as codes 128 to 255.
            if (after > ' ' && after < 0x7F)
                std::snprintf(out, out_size, "has the count %.*s before \"%c\", which is no type letter", e.digits,
                              digits, after);
            else
                std::snprintf(out, out_size, "has the count %.*s before the character of code %d, which is no type letter",
                              e.digits, digits, static_cast<unsigned char>(after));
            break;
        case kFormatCountZero:
        case kFormatCountTooLarge:
            std::snprintf(out, out_size, "has the count %.*s before \"%c\"; counts are 1 to %d, without a leading 0",
                          e.digits, digits, after, kCountMax);
            break;
        case kFormatTooManyLetters:
            std::snprintf(out, out_size, "has %d letters with its counts expanded; at most %d are allowed",
                          e.letters, kStringMax);
            break;
    }
}

// Rewrites only port and element, so offset and value must already be set by format_expand. The
// ports 0, 0, 1 of "2ff" become 0, 1, 2, each with element 0.
int format_places_flat(const char *letters, int count, FieldPlace *places) {
    int values = 0;
    for (int i = 0; i < count; ++i)
        if (field_takes_port(letters[i])) {
            places[i].port = static_cast<uint8_t>(values++);
            places[i].element = 0;
        }
    return values;
}
