// SPDX-License-Identifier: BSD-3-Clause
#include "tool_common.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Checks format strings, parses numbers, builds help texts, reads command lines and gives a steady
// clock. tool_format_parse refuses bad text before expanding it, then fills a ToolFormat whose
// frame refers to that object's own letters and places, so the object must stay alive and in place
// while the frame is used, and be used only after a result of 0. tool_parse_arguments prints the
// text from tool_help itself, passes table options to the tool's handler and collects the rest.
// Usage errors go through tool_usage_error, whose result callers return as the exit status.
int tool_format_parse(const char *text, ToolFormat *format, std::string *why) {
    const size_t n = std::strlen(text);
    // n is the written length, count digits included. The limit also makes the memcpy into written
    // below fit, terminator included.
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
    // The payload size is known only after expansion, since a short text can stand for many
    // fields: 8f is two characters but eight letters.
    if (e.size > kPayloadMax) {
        *why = "format \"" + std::string(text) + "\" makes a payload of " + std::to_string(e.size) +
               " bytes, over the limit of " + std::to_string(kPayloadMax);
        return -1;
    }
    std::memcpy(format->written, text, n + 1);
    format->ports = e.ports;
    for (int i = 0; i < e.letters; ++i) {
        // Letters without a port have no entry in the per-port arrays, so their place must not be
        // used as an index.
        if (!field_takes_port(format->letters[i])) continue;
        const FieldPlace at = format->places[i];
        // Each element overwrites the count left by the one before, so the last one leaves the
        // total: elements 0, 1 and 2 of 3f leave 3.
        format->port_elements[at.port] = static_cast<uint8_t>(at.element + 1);
        format->port_letters[at.port] = format->letters[i];
    }
    // Has to follow the loop above, which needs places by port and element; from here on they
    // index the flat value array.
    format->values = format_places_flat(format->letters, e.letters, format->places);
    format->frame = {format->letters, static_cast<uint8_t>(e.letters), static_cast<uint16_t>(e.size),
                     format->places};
    return 0;
}

// strtod skips leading spaces, so " 5" is accepted, but anything left after the number is refused,
// as in "1.5x" or "5 ". value is written only on success.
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
        // The space after a singular "byte" takes the place of the "s", which keeps the
        // descriptions in one column.
        std::snprintf(line, sizeof line, "%s%c  %d byte%s  %s\n", indent, l.letter, l.size, l.size == 1 ? " " : "s",
                      l.what);
        lines += line;
    }
    char limits[240];
    std::snprintf(limits, sizeof limits,
                  "%sa count 1 to %d before a letter is that many of its fields in a row (8f),\n"
                  "%scarried by one port of that many values\n"
                  "%sat most %d letters with the counts expanded, %d bytes in all\n",
                  indent, kCountMax, indent, indent, kStringMax, kPayloadMax);
    return lines + limits;
}


namespace {

// The options every tool has, after its own in the help.
const ToolOption kHelpOption = {"--help", "-h", nullptr, "this text"};
const ToolOption kVersionOption = {"--version", nullptr, nullptr, "the program's version"};

// The help's column where an option's text starts.
constexpr std::size_t kHelpColumn = 20;

void add_option_help(std::string *help, const ToolOption &option) {
    std::string left = std::string("  ") + option.name;
    if (option.value) left = left + " " + option.value;
    // Pads the name to the help column, or adds one space when it is too long. "  --summary SECS"
    // has 16 characters and grows to 20; a left part of 20 grows to 21.
    left.resize(std::max(left.size() + 1, kHelpColumn), ' ');
    for (const char *line = option.help;;) {
        const char *end = std::strchr(line, '\n');
        *help += left;
        help->append(line, end ? end : line + std::strlen(line));
        *help += '\n';
        if (!end) break;
        line = end + 1;
        // Further lines of the same option get a blank left part, so their text lines up under the
        // help column.
        left.assign(kHelpColumn, ' ');
    }
}

bool option_is(const ToolOption &option, const std::string &arg) {
    // The alias is tested for null first, because comparing a std::string with a null pointer is
    // undefined.
    return arg == option.name || (option.alias && arg == option.alias);
}

}  // namespace

std::string tool_help(const ToolProgram &program) {
    std::string help = program.intro;
    // --help and --version are listed only along with a tool's own options, so a tool without any
    // has to name them in its intro or outro.
    if (program.option_count > 0) {
        help += "Options\n";
        for (std::size_t i = 0; i < program.option_count; ++i) add_option_help(&help, program.options[i]);
        add_option_help(&help, kHelpOption);
        add_option_help(&help, kVersionOption);
    }
    help += program.outro;
    if (program.letters_indent) help += tool_letter_lines(program.letters_indent);
    if (program.after_letters) help += program.after_letters;
    return help;
}

int tool_usage_error(const ToolProgram &program, const std::string &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.name, message.c_str(), program.name);
    return kToolExitUsage;
}

int tool_parse_arguments(const ToolProgram &program, int argc, char **argv, ToolOptionHandler handler,
                         void *context, std::vector<std::string> *positional) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The built-in options are tested before the table, so a row of the same name would not
        // reach the handler.
        if (option_is(kHelpOption, arg)) {
            std::fputs(tool_help(program).c_str(), stdout);
            return kToolExitDone;
        }
        if (option_is(kVersionOption, arg)) {
            std::printf("%s %s\n", program.name, program.version);
            return kToolExitDone;
        }
        // The length test lets an empty argument and a lone "-" through as positional ones.
        if (arg.size() < 2 || arg[0] != '-') {
            positional->push_back(arg);
            continue;
        }
        const ToolOption *option = nullptr;
        for (std::size_t k = 0; k < program.option_count && !option; ++k)
            if (option_is(program.options[k], arg)) option = &program.options[k];
        if (!option) return tool_usage_error(program, "unknown option " + arg);
        const char *value = nullptr;
        if (option->value) {
            if (i + 1 >= argc) return tool_usage_error(program, arg + " needs a value");
            // Moving i on consumes the value, so the loop does not read it as an argument of its
            // own.
            value = argv[++i];
        }
        const int handled = handler(context, *option, value);
        // Stops at the first refusal; options handled before it have already taken effect.
        if (handled != 0) return handled;
    }
    return 0;
}

double tool_now_seconds() {
    using Clock = std::chrono::steady_clock;
    // The clock's starting point is arbitrary, so only differences between two results mean
    // anything.
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}
