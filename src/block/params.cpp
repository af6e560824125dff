// SPDX-License-Identifier: BSD-3-Clause
#include "block/params.h"

#include <cstdio>
#include <cstring>

#include "protocol/fields.h"
#include "line/line.h"

namespace {

struct Cursor {
    const int *ipar;
    int nipar;
    int pos;

    int entry(int at) const { return at >= 0 && at < nipar ? ipar[at] : 0; }
};

// Takes one string: characters are the low 8 bits of their entries, up to an
// entry of 0, the end of the vector or kStringMax characters. Moves past the
// ending entry and the not-interpreted entry after it. Returns the string's
// full length, which may exceed what was taken.
int take_string(Cursor &c, char *out) {
    int taken = 0;
    while (c.pos < c.nipar && taken < kStringMax && c.ipar[c.pos] != 0) {
        out[taken++] = static_cast<char>(c.ipar[c.pos] & 0xFF);
        ++c.pos;
    }
    out[taken] = '\0';
    int full = taken;
    for (int at = c.pos; at < c.nipar && c.ipar[at] != 0; ++at) ++full;
    c.pos += 2;
    return full;
}

// Takes a format as written and expands its counts into the state's letters
// and places.
int take_format(Cursor &c, char *written, FormatExpansion *expansion, char *letters, FieldPlace *places,
                uint8_t *count, uint16_t *size) {
    const int full = take_string(c, written);
    *expansion = format_expand(written, full < kStringMax ? full : kStringMax, letters, places);
    *count = static_cast<uint8_t>(expansion->letters < kStringMax ? expansion->letters : kStringMax);
    *size = static_cast<uint16_t>(expansion->size);
    return full;
}

// Blanks the dialog refuses at either end of a port name, where neither
// the dialog nor a message shows them.
bool blank_at_an_end(const char *name) {
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
    const std::size_t n = std::strlen(name);
    return n > 0 && (blank(name[0]) || blank(name[n - 1]));
}

// What each known bit of the options entry does, for the message that
// refuses an unknown one.
struct OptionName {
    int32_t bit;
    const char *words;
};

constexpr OptionName kOptionNames[] = {
    {kParamStatusOutput, "status output"},
    {kParamReopen, "reopen a vanished port"},
    {kParamWaitEntry, "wait for the answer"},
    {kParamLineSettings, "line settings follow"},
    {kParamKeepLatency, "leave the driver's latency as it is"},
};

constexpr int32_t all_named() {
    int32_t bits = 0;
    for (const OptionName &o : kOptionNames) bits |= o.bit;
    return bits;
}
static_assert(all_named() == kParamOptionsKnown, "every known option has its words");

// The line settings an options bit announced, and whether the line takes
// them: a network line or the loopback carries bytes, not characters on a
// wire, so a framing of their own would be silently meaningless there.
int check_line_settings(const BlockState *state, char *why, std::size_t why_size) {
    if ((state->options & kParamLineSettings) == 0) return 0;
    if (!state->has_line_entry) {
        std::snprintf(why, why_size,
                      "korvane: the options entry announces line settings (bit 8) but the vector ends before them");
        return -1;
    }
    LineSettings settings;
    char reason[160];
    if (line_settings_from_entry(state->line_entry, &settings, reason, sizeof reason) != 0) {
        std::snprintf(why, why_size, "korvane: the line settings entry %d %s", state->line_entry, reason);
        return -1;
    }
    if (!line_settings_plain(settings) && state->line->kind != kLineSerial && state->line->kind != kLineUsb) {
        char text[kLineSettingsTextSize];
        line_settings_text(settings, text);
        std::snprintf(why, why_size,
                      "korvane: the line setting \"%s\" is for a serial port; \"%s\" carries bytes, not characters "
                      "on a wire: set the line to 8N1",
                      text, state->port_name);
        return -1;
    }
    return 0;
}

}  // namespace

ParamLengths params_parse(BlockState *state, const int *ipar, int nipar) {
    Cursor c{ipar, nipar, 0};
    state->baud_rate = c.entry(0);
    state->threaded = c.entry(1);
    c.pos = 4;
    ParamLengths lengths{};
    lengths.port_name = take_string(c, state->port_name);
    lengths.in_format = take_format(c, lengths.in_written, &lengths.in_expansion, state->in_format,
                                    state->in_places, &state->in_count, &state->in_size);
    lengths.out_format = take_format(c, lengths.out_written, &lengths.out_expansion, state->out_format,
                                     state->out_places, &state->out_count, &state->out_size);
    // The entry after the output format's ending 0, which take_string has
    // stepped over.
    state->options = c.entry(c.pos - 1);
    state->wait_ms = (state->options & kParamWaitEntry) ? c.entry(c.pos) : 0;
    // The entries the options announce, in their order: the wait's, then
    // the line settings'.
    int next = c.pos + ((state->options & kParamWaitEntry) != 0 ? 1 : 0);
    state->line_entry = 0;
    state->has_line_entry = 0;
    state->line_settings = kLine8N1;
    if ((state->options & kParamLineSettings) != 0 && next < nipar) {
        state->line_entry = c.entry(next++);
        state->has_line_entry = 1;
        char why[160];
        line_settings_from_entry(state->line_entry, &state->line_settings, why, sizeof why);
    }
    state->status_port = lengths.out_expansion.ports;
    state->line = line_for_name(state->port_name);
    return lengths;
}

int params_check(const BlockState *state, const ParamLengths &lengths, int nin, int nout,
                 char *why, std::size_t why_size) {
    // A block that opens a port would only find out at run time, and then
    // with nothing opened. A loopback block opens none and uses neither.
    if (state->line->opens_port) {
        if (lengths.port_name > kComPortNameMax) {
            std::snprintf(why, why_size, "korvane: the port name has %d characters; at most %d are allowed",
                          lengths.port_name, kComPortNameMax);
            return -1;
        }
        if (blank_at_an_end(state->port_name)) {
            std::snprintf(why, why_size, "korvane: the port name \"%s\" has a blank at its start or end; remove it",
                          state->port_name);
            return -1;
        }
        if (state->baud_rate <= 0) {
            std::snprintf(why, why_size, "korvane: the line speed is %d bit/s; a port needs at least 1 bit/s",
                          state->baud_rate);
            return -1;
        }
        LineName name;
        char reason[160];
        if (line_name_parse(state->port_name, &name, reason, sizeof reason) != 0) {
            std::snprintf(why, why_size, "korvane: the port name \"%s\" %s", state->port_name, reason);
            return -1;
        }
    }
    const struct {
        const char *what;
        int length;
    } strings[] = {{"port name", lengths.port_name},
                   {"input format", lengths.in_format},
                   {"output format", lengths.out_format}};
    for (const auto &s : strings) {
        if (s.length > kStringMax) {
            std::snprintf(why, why_size, "korvane: the %s has %d characters; at most %d are allowed",
                          s.what, s.length, kStringMax);
            return -1;
        }
    }
    const struct {
        const char *what;
        const char *written;
        const FormatExpansion &expansion;
        int bytes;
    } payloads[] = {{"input", lengths.in_written, lengths.in_expansion, state->in_size},
                    {"output", lengths.out_written, lengths.out_expansion, state->out_size}};
    for (const auto &p : payloads) {
        if (p.expansion.fault != kFormatOk) {
            char fault[120];
            format_fault_text(p.expansion, p.written, fault, sizeof fault);
            std::snprintf(why, why_size, "korvane: the %s format %s", p.what, fault);
            return -1;
        }
        if (p.bytes > kPayloadMax) {
            std::snprintf(why, why_size,
                          "korvane: the %s format needs %d payload bytes; a frame carries at most %d",
                          p.what, p.bytes, kPayloadMax);
            return -1;
        }
    }
    if ((state->options & ~kParamOptionsKnown) != 0) {
        int length = std::snprintf(why, why_size, "korvane: the options entry after the output format is %d; "
                                                  "the known bits are",
                                   state->options);
        const int names = static_cast<int>(sizeof kOptionNames / sizeof kOptionNames[0]);
        for (int i = 0; i < names && length > 0 && static_cast<std::size_t>(length) < why_size; ++i)
            length += std::snprintf(why + length, why_size - static_cast<std::size_t>(length), "%s %d (%s)",
                                    i == 0 ? "" : i + 1 == names ? " and" : ",", static_cast<int>(kOptionNames[i].bit),
                                    kOptionNames[i].words);
        return -1;
    }
    if ((state->options & kParamWaitEntry) &&
        (state->wait_ms < kParamWaitMsMin || state->wait_ms > kParamWaitMsMax)) {
        std::snprintf(why, why_size,
                      "korvane: the wait for the answer is %d ms; it must be %d to %d ms (0 in the dialog: no wait)",
                      state->wait_ms, static_cast<int>(kParamWaitMsMin), static_cast<int>(kParamWaitMsMax));
        return -1;
    }
    if (const int r = check_line_settings(state, why, why_size); r != 0) return r;
    const struct {
        const char *what;
        int needed;
        int ports;
    } sides[] = {{"input", lengths.in_expansion.ports, nin}, {"output", lengths.out_expansion.ports, nout}};
    for (const auto &s : sides) {
        if (s.ports < s.needed) {
            std::snprintf(why, why_size,
                          "korvane: the %s format takes %d port%s but the block has %d %s port%s",
                          s.what, s.needed, s.needed == 1 ? "" : "s", s.ports, s.what, s.ports == 1 ? "" : "s");
            return -1;
        }
    }
    if ((state->options & kParamStatusOutput) && nout < state->status_port + 1) {
        std::snprintf(why, why_size,
                      "korvane: with the status output the block needs %d output ports (%d for the output "
                      "format, 1 for the status) but has %d",
                      state->status_port + 1, state->status_port, nout);
        return -1;
    }
    return 0;
}
