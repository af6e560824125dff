// Pieces the command-line tools share: checking a format string the way a
// user needs to hear about it, reading numbers from the command line, and
// the pseudo-terminal a device emulator listens on.
#pragma once

#include <termios.h>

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

// ---- The emulators' pseudo-terminal ----------------------------------------

// A pseudo-terminal pair. The emulator keeps the slave side open, so that
// the pair stays up while a block closes and reopens it, and so that the
// settings the block makes on it can be read back.
struct ToolPty {
    int master = -1;
    int slave = -1;
    std::string slave_path;
    std::string link;   // our symbolic link to slave_path, removed at the end
};

// Raw: no echo, no line editing, no translation of line ends, 8 data bits,
// reads that return at once. `speed` B0 leaves the speed as it is.
int tool_make_raw(int fd, speed_t speed);

// Creates the pair (slave raw, master non-blocking) and, when `link` is not
// empty, makes `link` a symbolic link to the slave: an existing symbolic link
// is replaced, anything else is refused. Failures are printed once, after
// `program` and a colon. Returns 0, or -1 (close the pty in either case).
int tool_pty_open(const char *program, const std::string &link, ToolPty *pty);

// Removes the link while it still points at our slave (so that a newer
// emulator's link of the same name survives) and closes both sides.
void tool_pty_close(ToolPty *pty);
