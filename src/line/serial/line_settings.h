// SPDX-License-Identifier: BSD-3-Clause
// A serial line's character framing and flow control: data bits, parity,
// stop bits and handshake, as a user writes them ("8N1", "7E2 rtscts") and
// as the block's parameter vector holds them (one entry).
//
// The entry is a decimal number a person can read in a stored vector:
// thousands the flow control, hundreds the data bits, tens the parity, ones
// the stop bits. 8N1 is 801, 8E1 811, 7E2 with RTS/CTS 1712.
#pragma once

#include <cstddef>
#include <cstdint>

enum LineParity : uint8_t {
    kLineParityNone = 0,
    kLineParityEven = 1,
    kLineParityOdd = 2,
};

enum LineFlow : uint8_t {
    kLineFlowNone = 0,
    kLineFlowRtsCts = 1,    // hardware handshake on RTS and CTS
    kLineFlowXonXoff = 2,   // software handshake: XON and XOFF characters both ways
};

struct LineSettings {
    uint8_t data_bits;   // 5 to 8
    uint8_t parity;      // LineParity
    uint8_t stop_bits;   // 1 or 2
    uint8_t flow;        // LineFlow
};

inline constexpr int kLineDataBitsMin = 5;
inline constexpr int kLineDataBitsMax = 8;
inline constexpr int kLineStopBitsMax = 2;
// The text's parity letters, by LineParity, and its handshake words, by
// LineFlow from kLineFlowRtsCts on.
inline constexpr const char *kLineParityLetters[] = {"N", "E", "O"};
inline constexpr const char *kLineFlowWords[] = {"rtscts", "xonxoff"};
// What every line is without settings of its own, and what a parameter
// vector without a line-settings entry means.
inline constexpr LineSettings kLine8N1 = {8, kLineParityNone, 1, kLineFlowNone};
// Longest text of a setting, "8N1 xonxoff", with its ending 0.
inline constexpr int kLineSettingsTextSize = 16;

inline bool line_settings_plain(const LineSettings &s) {
    return s.data_bits == 8 && s.parity == kLineParityNone && s.stop_bits == 1 && s.flow == kLineFlowNone;
}

// Bits one character takes on the wire: start, data, parity, stop.
inline int line_settings_character_bits(const LineSettings &s) {
    return 1 + s.data_bits + (s.parity != kLineParityNone ? 1 : 0) + s.stop_bits;
}

// The parameter vector's entry for `s`.
inline constexpr int32_t line_settings_entry(const LineSettings &s) {
    return s.flow * 1000 + s.data_bits * 100 + s.parity * 10 + s.stop_bits;
}

// Reads an entry. 0, or -1 with the reason (a phrase that completes "the
// line settings entry N ...") in `why`; `out` is then 8N1.
int32_t line_settings_from_entry(int32_t entry, LineSettings *out, char *why, std::size_t why_size);

// Reads a text: data bits, parity letter (N, E, O), stop bits, then
// optionally one blank and "rtscts" or "xonxoff". 0, or -1 with the reason
// (a phrase that completes "the line setting \"TEXT\" ...") in `why`.
int32_t line_settings_parse(const char *text, LineSettings *out, char *why, std::size_t why_size);

// The text of `s` ("7E2 rtscts"), in kLineSettingsTextSize characters.
void line_settings_text(const LineSettings &s, char (&out)[kLineSettingsTextSize]);
