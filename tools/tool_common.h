// SPDX-License-Identifier: BSD-3-Clause
// Pieces the command-line tools share: their command line (options, help,
// version, usage errors), stopping on a signal, checking a format string the
// way a user needs to hear about it, and reading numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Checks `text` as a format string: known letters and counts (1 to
// kCountMax, before a letter) only, at most kStringMax letters with the
// counts expanded, a payload of at most kPayloadMax bytes. Returns 0, or -1
// with the reason in `why`.
int tool_format_parse(const char *text, ToolFormat *format, std::string *why);

// Reads a whole argument as a number (decimal, hex, inf, nan). Returns 0, or
// -1 when it is not one.
int tool_parse_double(const char *text, double *value);

// The letters the tools accept, for messages.
inline constexpr const char *kToolLetters = kFieldLetterList.text;

// One line per type letter, its size and meaning, then the payload limit,
// each line starting with `indent`: the help texts' table of letters.
std::string tool_letter_lines(const char *indent);

// ---- Command line -----------------------------------------------------------

inline constexpr int kToolExitFailure = 1;
inline constexpr int kToolExitUsage = 2;
// What tool_parse_arguments returns after printing the help or the version:
// nothing to run, and the tool ends with 0.
inline constexpr int kToolExitDone = -1;

// One option of a tool. The help's option list is made from these rows.
struct ToolOption {
    const char *name;    // "--in"
    const char *alias;   // a short form ("-q"), or nullptr; not shown in the help
    const char *value;   // the value's name in the help ("FORMAT"), or nullptr: a switch
    const char *help;    // its lines in the help, '\n' between them
};

// Options that mean the same in the tools that have them.
inline constexpr ToolOption kToolLinkOption = {"--link", nullptr, "PATH",
                                               "also make PATH a symbolic link to the pseudo-terminal\n"
                                               "(replaces an existing symbolic link, never a file;\n"
                                               "removed at the end)"};
inline constexpr ToolOption kToolSummaryOption = {"--summary", nullptr, "SECS",
                                                  "print the summary every SECS seconds (default 5;\n"
                                                  "0: only at the end)"};
inline constexpr ToolOption kToolQuietOption = {"--quiet", "-q", nullptr,
                                                "no periodic summary, only the one at the end"};

// A tool: its name and its help, which is `intro`, then "Options" with one
// entry per option (--help and --version added), then `outro`, then the
// table of type letters when `letters_indent` is set, then `after_letters`.
// A tool without options (rows 0) has no option list.
struct ToolProgram {
    const char *name;
    const char *version;
    const char *intro;
    const ToolOption *options;
    std::size_t option_count;
    const char *outro;
    const char *letters_indent;
    const char *after_letters;
};

// The help text of `program`.
std::string tool_help(const ToolProgram &program);

// "<name>: <message>" and a hint at --help on standard error; returns
// kToolExitUsage, for a tool to end with.
int tool_usage_error(const ToolProgram &program, const std::string &message);

// What a tool makes of one of its options: 0, or tool_usage_error's result.
using ToolOptionHandler = int (*)(void *context, const ToolOption &option, const char *value);

// Reads argv: --help (-h) and --version print and stop, every option of the
// table goes to `handler` with its value (the next argument, whatever it
// starts with), the rest is collected in `positional`. Anything else starting
// with '-' (but "-" alone) is an unknown option. Returns 0 to run,
// kToolExitDone after --help or --version, or kToolExitUsage once said.
int tool_parse_arguments(const ToolProgram &program, int argc, char **argv, ToolOptionHandler handler,
                         void *context, std::vector<std::string> *positional);

// ---- Running ----------------------------------------------------------------

// Ctrl-C, SIGTERM and SIGHUP ask the tool to stop, and wake a poll() in
// progress (no SA_RESTART); SIGPIPE is ignored, so that writing to a peer
// that left fails with EPIPE instead of ending the tool. POSIX only.
void tool_stop_on_signals();
// Whether one of those signals came.
bool tool_stop_requested();

// Seconds on a clock that never goes back, for pacing.
double tool_now_seconds();
