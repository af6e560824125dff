// SPDX-License-Identifier: BSD-3-Clause
// Format strings as written and as the paths walk them. A decimal count
// right before a type letter ("8f") is that many fields of the letter in a
// row, carried by one port of that many elements; a letter without a count
// is one field and, for a value letter, one port of its own. The frame is
// the one of the spelled-out format: "8f" sends the bytes of "ffffffff".
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/fields.h"

// Where one field lives: its value's port and the element in it, and its
// first byte in the payload; fixed when the format is expanded, so that the
// paths take each field's place without adding up the sizes before it.
struct FieldPlace {
    uint8_t port;       // value letters only
    uint8_t element;
    uint8_t value;      // 1 for a value letter, which reads or writes a port
    uint16_t offset;
};

enum FormatFault : uint8_t {
    kFormatOk,
    kFormatCountAtEnd,       // digits that end the format
    kFormatCountNoLetter,    // digits before a character outside the table
    kFormatCountZero,        // a count of 0, or one written with a leading 0
    kFormatCountTooLarge,    // above kCountMax
    kFormatTooManyLetters,   // more than kStringMax letters once expanded
};

// What format_expand made of a written format.
struct FormatExpansion {
    FormatFault fault;
    int at;          // a count's fault: index of its first digit in the written format
    int digits;      // and its number of digits
    int letters;     // letters of the expanded format, also past kStringMax
    int size;        // payload bytes of the letters stored
    int ports;       // value ports
};

// Expands written[0..length) (at most kStringMax characters; a NUL among
// them is a letter outside the table) into `letters` (kStringMax + 1
// characters, NUL-terminated) and, for each
// letter, its place in `places` (kStringMax entries; meaningful for value
// letters). Letters outside the table are kept, each one field of no byte
// and no port, as they always were; a count must stand before a letter of
// the table. Stops storing at kStringMax letters but counts on.
FormatExpansion format_expand(const char *written, int length, char *letters, FieldPlace *places);

// The refusal of a fault as the end of a sentence about `side`'s format
// ("input", "output"), e.g. "has the count 0 before \"f\"; counts are 1 to
// 98". Nothing is written for kFormatOk.
void format_fault_text(const FormatExpansion &e, const char *written, char *out, std::size_t out_size);

// Gives every value letter a port of its own, in order, for a caller that
// keeps a frame's values in one flat array. Returns the number of values.
int format_places_flat(const char *letters, int count, FieldPlace *places);

// Elements of the value port whose first field is letters[first], with its
// places: the fields that follow it in the same port.
inline int format_port_elements(const FieldPlace *places, int count, int first) {
    int n = 1;
    while (first + n < count && places[first + n].port == places[first].port && places[first + n].element == n) ++n;
    return n;
}
