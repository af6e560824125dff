// SPDX-License-Identifier: BSD-3-Clause
// Pieces both command-line tools share: checking a format string the way a
// user needs to hear about it, and reading numbers from the command line.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/fields.h"
#include "protocol/frame.h"

// A format checked for the tools: the letters are kept here so that the
// FrameFormat can point at them.
struct ToolFormat {
    char letters[kStringMax + 1];
    FrameFormat frame;
    int values;   // port values a frame carries
};

// Checks `text` as a format string: known letters only, at most 99 letters,
// a payload of at most 98 bytes. Returns 0, or -1 with the reason in `why`.
int tool_format_parse(const char *text, ToolFormat *format, std::string *why);

// Reads a whole argument as a number (decimal, hex, inf, nan). Returns 0, or
// -1 when it is not one.
int tool_parse_double(const char *text, double *value);

// The letters the tools accept, for messages.
inline constexpr const char *kToolLetters = kFieldLetterList.text;

// One line per type letter, its size and meaning, each line starting with
// `indent`: the help texts' table of letters.
std::string tool_letter_lines(const char *indent);

