// SPDX-License-Identifier: BSD-3-Clause
// Pieces both command-line tools share: checking a format string the way a
// user needs to hear about it, and reading numbers from the command line.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/fields.h"
#include "protocol/frame.h"

// A format checked for the tools, its counts expanded. The tools keep a
// frame's values in one flat array, a value per value letter in payload
// order: the frame format's places say so. The ports tell how the block
// groups the values.
struct ToolFormat {
    char written[kStringMax + 1];
    char letters[kStringMax + 1];
    FieldPlace places[kStringMax];
    FrameFormat frame;
    int values;                          // values a frame carries
    int ports;                           // the block's ports for them
    uint8_t port_elements[kStringMax];   // values of each port, in order
    char port_letters[kStringMax];
};

// Checks `text` as a format string: known letters and counts (1 to 98,
// before a letter) only, at most 99 letters with the counts expanded, a
// payload of at most 98 bytes. Returns 0, or -1 with the reason in `why`.
int tool_format_parse(const char *text, ToolFormat *format, std::string *why);

// Reads a whole argument as a number (decimal, hex, inf, nan). Returns 0, or
// -1 when it is not one.
int tool_parse_double(const char *text, double *value);

// The letters the tools accept, for messages.
inline constexpr const char *kToolLetters = kFieldLetterList.text;

// One line per type letter, its size and meaning, each line starting with
// `indent`: the help texts' table of letters.
std::string tool_letter_lines(const char *indent);

