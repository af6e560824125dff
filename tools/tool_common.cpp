// SPDX-License-Identifier: BSD-3-Clause
#include "tool_common.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int tool_format_parse(const char *text, ToolFormat *format, std::string *why) {
    const size_t n = std::strlen(text);
    if (n > static_cast<size_t>(kStringMax)) {
        *why = "format of " + std::to_string(n) + " letters is over the limit of " +
               std::to_string(kStringMax);
        return -1;
    }
    for (size_t i = 0; i < n; ++i) {
        const char letter = text[i];
        // The block gives other letters no byte and no port; here they are
        // almost always a typing mistake, so they are refused.
        if (field_size(letter) == 0 && !(letter >= '0' && letter <= '9')) {
            *why = std::string("unknown type letter '") + letter + "' at position " +
                   std::to_string(i + 1) + " of format \"" + text + "\" (letters: " + kToolLetters +
                   ", each with a count 1 to " + std::to_string(kCountMax) + " before it or none)";
            return -1;
        }
    }
    const FormatExpansion e = format_expand(text, static_cast<int>(n), format->letters, format->places);
    if (e.fault != kFormatOk) {
        char fault[120];
        format_fault_text(e, text, fault, sizeof fault);
        *why = "format \"" + std::string(text) + "\" " + fault;
        return -1;
    }
    if (e.size > kPayloadMax) {
        *why = "format \"" + std::string(text) + "\" makes a payload of " + std::to_string(e.size) +
               " bytes, over the limit of " + std::to_string(kPayloadMax);
        return -1;
    }
    std::memcpy(format->written, text, n + 1);
    format->ports = e.ports;
    for (int i = 0; i < e.letters; ++i) {
        if (!field_takes_port(format->letters[i])) continue;
        const FieldPlace at = format->places[i];
        format->port_elements[at.port] = static_cast<uint8_t>(at.element + 1);
        format->port_letters[at.port] = format->letters[i];
    }
    format->values = format_places_flat(format->letters, e.letters, format->places);
    format->frame = {format->letters, static_cast<uint8_t>(e.letters), static_cast<uint16_t>(e.size),
                     format->places};
    return 0;
}

int tool_parse_double(const char *text, double *value) {
    if (*text == '\0') return -1;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0') return -1;
    // Overflow gives an infinity, which is a value the block sends as well;
    // underflow gives a tiny or zero value. Both are accepted as they are.
    *value = v;
    return 0;
}

std::string tool_letter_lines(const char *indent) {
    std::string lines;
    for (const FieldLetter &l : kFieldLetters) {
        char line[120];
        std::snprintf(line, sizeof line, "%s%c  %d byte%s  %s\n", indent, l.letter, l.size, l.size == 1 ? " " : "s",
                      l.what);
        lines += line;
    }
    return lines;
}

