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
    int size = 0;
    int values = 0;
    for (size_t i = 0; i < n; ++i) {
        const char letter = text[i];
        // The block gives other letters no byte and no port; here they are
        // almost always a typing mistake, so they are refused.
        if (field_size(letter) == 0) {
            *why = std::string("unknown type letter '") + letter + "' at position " +
                   std::to_string(i + 1) + " of format \"" + text + "\" (letters: " + kToolLetters + ")";
            return -1;
        }
        size += field_size(letter);
        if (field_takes_port(letter)) ++values;
    }
    if (size > kPayloadMax) {
        *why = "format \"" + std::string(text) + "\" makes a payload of " + std::to_string(size) +
               " bytes, over the limit of " + std::to_string(kPayloadMax);
        return -1;
    }
    std::memcpy(format->letters, text, n + 1);
    format->frame.letters = format->letters;
    format->frame.count = static_cast<uint8_t>(n);
    format->frame.size = static_cast<uint16_t>(size);
    format->values = values;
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

