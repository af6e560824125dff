// SPDX-License-Identifier: BSD-3-Clause
#include "line/serial/line_settings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Converts a line's settings between LineSettings and its two outside forms, the decimal entry and
// the user's text. Both readers first set the result to 8N1, split their input into four numbers
// and pass these to one shared range check, storing them only once it accepts. A refusal therefore
// leaves 8N1 behind and a phrase in the caller's buffer. The writer goes the other way and refuses
// nothing.
constexpr int kParityCount = static_cast<int>(std::size(kLineParityLetters));
// The extra 1 is for no handshake, which has no word, so a flow value f finds its word at f - 1.
constexpr int kFlowCount = 1 + static_cast<int>(std::size(kLineFlowWords));

constexpr const char kTextForm[] =
    "data bits 5 to 8, parity N, E or O, stop bits 1 or 2, then optionally \" rtscts\" or \" xonxoff\" "
    "(e.g. 8N1, 8E1, 7E2 rtscts)";

int32_t refuse(char *why, std::size_t why_size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The result is -1 whatever the message, so a caller can return it directly; a phrase too long for
// the buffer is cut.
int32_t refuse(char *why, std::size_t why_size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, why_size, format, args);
    va_end(args);
    return -1;
}

// Checks the four values as they came, in the order a user reads them.
int32_t check(int data_bits, int parity, int stop_bits, int flow, char *why, std::size_t why_size) {
    if (data_bits < kLineDataBitsMin || data_bits > kLineDataBitsMax)
        return refuse(why, why_size, "has %d data bits; a serial line has %d to %d", data_bits, kLineDataBitsMin,
                      kLineDataBitsMax);
    if (parity < 0 || parity >= kParityCount)
        return refuse(why, why_size, "has parity %d; it is 0 (none), 1 (even) or 2 (odd)", parity);
    if (stop_bits < 1 || stop_bits > kLineStopBitsMax)
        return refuse(why, why_size, "has %d stop bits; a serial line has 1 or %d", stop_bits, kLineStopBitsMax);
    if (flow < 0 || flow >= kFlowCount)
        return refuse(why, why_size, "has flow control %d; it is 0 (none), 1 (RTS/CTS) or 2 (XON/XOFF)", flow);
    return 0;
}

}  // namespace

int32_t line_settings_from_entry(int32_t entry, LineSettings *out, char *why, std::size_t why_size) {
    *out = kLine8N1;
    // Above 9999 the thousands would no longer be one digit.
    if (entry < 0 || entry > 9999) {
        std::snprintf(why, why_size, "is not of the form FDPS (flow, data bits, parity, stop bits; 801 is 8N1)");
        return -1;
    }
    // 1712 splits into flow 1, data bits 7, parity 1, stop bits 2.
    const int flow = entry / 1000, data_bits = entry / 100 % 10, parity = entry / 10 % 10, stop_bits = entry % 10;
    if (check(data_bits, parity, stop_bits, flow, why, why_size) != 0) return -1;
    *out = LineSettings{static_cast<uint8_t>(data_bits), static_cast<uint8_t>(parity),
                        static_cast<uint8_t>(stop_bits), static_cast<uint8_t>(flow)};
    return 0;
}

int32_t line_settings_parse(const char *text, LineSettings *out, char *why, std::size_t why_size) {
    *out = kLine8N1;
    const std::size_t n = std::strlen(text);
    // The length is tested first, so text[3] is at worst the ending 0.
    if (n < 3 || text[0] < '0' || text[0] > '9' || (text[3] != '\0' && text[3] != ' ')) {
        std::snprintf(why, why_size, "is not a line setting: write %s", kTextForm);
        return -1;
    }
    int parity = -1;
    // The match is case-sensitive: "8n1" is refused.
    for (int p = 0; p < kParityCount; ++p)
        if (text[1] == kLineParityLetters[p][0]) parity = p;
    if (parity < 0) {
        std::snprintf(why, why_size, "has parity '%c'; it is N (none), E (even) or O (odd)", text[1]);
        return -1;
    }
    if (text[2] < '0' || text[2] > '9') {
        std::snprintf(why, why_size, "is not a line setting: write %s", kTextForm);
        return -1;
    }
    int flow = 0;
    // The whole rest must equal a word, so "8N1 " with nothing after the blank is refused too.
    if (text[3] == ' ') {
        flow = -1;
        for (int f = 1; f < kFlowCount; ++f)
            if (std::strcmp(text + 4, kLineFlowWords[f - 1]) == 0) flow = f;
        if (flow < 0) {
            std::snprintf(why, why_size, "has flow control \"%.20s\"; it is rtscts or xonxoff", text + 4);
            return -1;
        }
    }
    // Any digit gets this far: "9N1" has the right form and is refused here for its data bits.
    if (check(text[0] - '0', parity, text[2] - '0', flow, why, why_size) != 0) return -1;
    *out = LineSettings{static_cast<uint8_t>(text[0] - '0'), static_cast<uint8_t>(parity),
                        static_cast<uint8_t>(text[2] - '0'), static_cast<uint8_t>(flow)};
    return 0;
}

void line_settings_text(const LineSettings &s, char (&out)[kLineSettingsTextSize]) {
    // A value outside the tables prints as "?" instead of indexing past their end.
    const char *parity = s.parity < kParityCount ? kLineParityLetters[s.parity] : "?";
    const char *flow = s.flow == kLineFlowNone ? "" : (s.flow < kFlowCount ? kLineFlowWords[s.flow - 1] : "?");
    // The blank comes only with a handshake word, so the parser accepts the text of valid
    // settings.
    std::snprintf(out, sizeof out, "%d%s%d%s%s", s.data_bits, parity, s.stop_bits, flow[0] ? " " : "", flow);
}
