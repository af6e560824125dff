// SPDX-License-Identifier: BSD-3-Clause
// The line settings: their text, their parameter-vector entry, how they go
// into a terminal's record and what a driver is held to, and a real
// pseudo-terminal opened with them.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "line_setting.h"
#include "port_record.h"
#include "pty_pair.h"
#include "line/serial/line_settings.h"
#include "line/serial/port.h"
#include "line/serial/termios_settings.h"

namespace {

// Takes line settings from their text to a number and back, then into a termios record, and last
// onto a pseudo-terminal opened with ComPortOpen. kTexts feeds the parser; kRecords feeds both the
// record test and the pseudo-terminal test, so a row added there must hold for both. Settings are
// compared field by field, over data bits, parity, stop bits and flow. Between the two record
// tests, the time a close may wait is checked with plain numbers.
bool same(const LineSettings &a, const LineSettings &b) {
    return a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits && a.flow == b.flow;
}

struct TextCase {
    const char *text;
    // Digits side by side: flow x 1000 + data bits x 100 + parity x 10 + stop bits. "7E2 rtscts"
    // is 1000 + 700 + 10 + 2 = 1712.
    int32_t entry;        // -1 when refused
    const char *reason;   // when refused
};

// After the three characters comes either the end or one blank and a handshake. So "8N1 " names an
// empty handshake and a second blank becomes part of the name, while "8N1rtscts" has no blank and
// is no setting at all. Case matters: "8e1" is refused.
const TextCase kTexts[] = {
    {"8N1", 801, ""},
    {"8E1", 811, ""},
    {"7E2 rtscts", 1712, ""},
    {"5O1 xonxoff", 2521, ""},
    {"6N2", 602, ""},
    {"9N1", -1, "has 9 data bits; a serial line has 5 to 8"},
    {"4E1", -1, "has 4 data bits; a serial line has 5 to 8"},
    {"8N3", -1, "has 3 stop bits; a serial line has 1 or 2"},
    {"8N0", -1, "has 0 stop bits; a serial line has 1 or 2"},
    {"8X1", -1, "has parity 'X'; it is N (none), E (even) or O (odd)"},
    {"8e1", -1, "has parity 'e'; it is N (none), E (even) or O (odd)"},
    {"8N1 dsrdtr", -1, "has flow control \"dsrdtr\"; it is rtscts or xonxoff"},
    {"8N1 ", -1, "has flow control \"\"; it is rtscts or xonxoff"},
    {"8N1  rtscts", -1, "has flow control \" rtscts\"; it is rtscts or xonxoff"},
    {"", -1, "is not a line setting"},
    {"8N", -1, "is not a line setting"},
    {"8N1rtscts", -1, "is not a line setting"},
    {"N81", -1, "is not a line setting"},
    {"8NN", -1, "is not a line setting"},
    {" 8N1", -1, "is not a line setting"},
};

TEST(LineSettingsText, ParsesToItsEntryOrSaysWhy) {
    for (const TextCase &c : kTexts) {
        // Starts with values that are no valid setting, so the check for 8N1 after a refusal
        // proves that the parser wrote it.
        LineSettings s{1, 1, 1, 1};
        char why[200] = "";
        const int32_t r = line_settings_parse(c.text, &s, why, sizeof why);
        if (c.entry >= 0) {
            EXPECT_EQ(r, 0) << c.text << ": " << why;
            EXPECT_EQ(line_settings_entry(s), c.entry) << c.text;
        } else {
            EXPECT_EQ(r, -1) << c.text;
            // rfind at position 0 tests that the reason starts with these words; more may follow.
            EXPECT_EQ(std::string(why).rfind(c.reason, 0), 0u) << c.text << ": " << why;
            EXPECT_TRUE(same(s, kLine8N1)) << c.text;
        }
    }
}

// Every setting there is: its text and its entry both lead back to it,
// and 8N1 without handshake is the only plain one.
TEST(LineSettingsText, EverySettingSurvivesItsTextAndItsEntry) {
    int plain = 0;
    // 3 handshakes x 4 data sizes x 3 parities x 2 stop counts give 72 settings.
    for (int flow = 0; flow < 3; ++flow)
        for (int data = 5; data <= 8; ++data)
            for (int parity = 0; parity < 3; ++parity)
                for (int stop = 1; stop <= 2; ++stop) {
                    const LineSettings s{static_cast<uint8_t>(data), static_cast<uint8_t>(parity),
                                         static_cast<uint8_t>(stop), static_cast<uint8_t>(flow)};
                    char text[kLineSettingsTextSize];
                    line_settings_text(s, text);
                    LineSettings back{};
                    char why[200];
                    ASSERT_EQ(line_settings_parse(text, &back, why, sizeof why), 0) << text << ": " << why;
                    EXPECT_TRUE(same(back, s)) << text;
                    ASSERT_EQ(line_settings_from_entry(line_settings_entry(s), &back, why, sizeof why), 0) << text;
                    EXPECT_TRUE(same(back, s)) << text;
                    // The leading 1 is the start bit: 8N1 takes 1 + 8 + 0 + 1 = 10 bits on the
                    // wire, 7E2 takes 1 + 7 + 1 + 2 = 11.
                    EXPECT_EQ(line_settings_character_bits(s), 1 + data + (parity ? 1 : 0) + stop) << text;
                    plain += line_settings_plain(s) ? 1 : 0;
                    if (line_settings_plain(s)) {
                        EXPECT_STREQ(text, "8N1");
                    }
                }
    EXPECT_EQ(plain, 1);
}

// ---- the terminal's record ----------------------------------------------------

struct RecordCase {
    const char *setting;
    // The bits expected among those the setting owns; an owned bit not listed here must be clear.
    tcflag_t cflag_set;
    tcflag_t iflag_set;
};

void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.setting; }

// Odd parity needs PARENB and PARODD together, and INPCK goes with either parity.
const RecordCase kRecords[] = {
    {"8N1", CS8, 0},
    {"7E1", CS7 | PARENB, INPCK},
    {"8O2", CS8 | PARENB | PARODD | CSTOPB, INPCK},
    {"5N1 rtscts", CS5 | CRTSCTS, 0},
    {"6E2 xonxoff", CS6 | PARENB | CSTOPB, INPCK | IXON | IXOFF},
};

TEST(TermiosSettings, AsksForTheFramingAndHandshakeAndHoldsTheDriverToThem) {
    // Only these bits are compared, as the record starts with all others set too.
    const tcflag_t cflag_owned = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
    const tcflag_t iflag_owned = INPCK | IXON | IXOFF;
    for (const RecordCase &c : kRecords) {
        const LineSettings line = line_setting(c.setting);
        termios t;
        // With all bits set at first, the test shows that termios_apply clears what a setting does
        // not want, not just that it sets what it does.
        std::memset(&t, 0xFF, sizeof t);
        termios_apply(&t, line);
        EXPECT_EQ(t.c_cflag & cflag_owned, c.cflag_set) << c.setting;
        EXPECT_EQ(t.c_iflag & iflag_owned, c.iflag_set) << c.setting;
        EXPECT_EQ(t.c_iflag & (IGNPAR | PARMRK), 0u) << c.setting << ": a bad character must read as 0";
        EXPECT_STREQ(termios_settings_lost(t, line), "") << c.setting;
        // A driver that dropped one part of it is caught, naming the part.
        const struct {
            const char *lost;
            // A pointer to member, so one loop can alter either the control or the input flags.
            tcflag_t termios::*field;
            tcflag_t bits;
        } drops[] = {
            {"the data bits", &termios::c_cflag, CSIZE},
            {"the parity", &termios::c_cflag, PARENB},
            {"the parity", &termios::c_cflag, PARODD},
            {"the stop bits", &termios::c_cflag, CSTOPB},
            {"the RTS/CTS handshake", &termios::c_cflag, CRTSCTS},
            {"the XON/XOFF handshake", &termios::c_iflag, IXOFF},
        };
        for (const auto &d : drops) {
            termios kept = t;
            // Flipping turns a set bit off and a clear one on, so an 8N1 line that gains parity is
            // caught as well. For the data bits, CS8 becomes CS5 and CS7 becomes CS6.
            kept.*d.field ^= d.bits;
            // Odd parity without a parity bit is no parity.
            if (d.bits == PARODD && (t.c_cflag & PARENB) == 0) continue;
            EXPECT_STREQ(termios_settings_lost(kept, line), d.lost) << c.setting << " without " << d.lost;
        }
    }
}

// A close waits for what is queued for its wire time, which a character's
// parity and stop bits lengthen.
TEST(ComPortCloseBound, GrowsWithTheCharactersBits) {
    // The bound is the wire time rounded up plus 100 ms: 138 characters x 10 bits / 9600 is 143.75
    // ms, so 144 + 100 = 244. The last case would need over 5 s and is held to 2000.
    EXPECT_EQ(ComPortCloseBoundMs(138, 9600, 10), 244);
    EXPECT_EQ(ComPortCloseBoundMs(138, 9600, 12), 273);
    EXPECT_EQ(ComPortCloseBoundMs(138, 9600, 7), 201);
    EXPECT_EQ(ComPortCloseBoundMs(4095, 9600, 12), 2000);
}

// ---- a real pseudo-terminal -------------------------------------------------

class PtyLineSettings : public ::testing::TestWithParam<RecordCase> {
protected:
    Pty pty;
    // A fatal failure here keeps the test body from running without a terminal.
    void SetUp() override { ASSERT_TRUE(pty_open(&pty)); }
    void TearDown() override { pty_close(&pty); }
};

// A pseudo-terminal's driver makes every character 8 bits without parity,
// whatever it is asked: the port holds it to the stop bits and the
// handshake, and the bytes still go through.
TEST_P(PtyLineSettings, OpensWithTheStopBitsAndHandshakeAndCarriesBytes) {
    const RecordCase &c = GetParam();
    ComPort port = closed_port();
    ASSERT_EQ(ComPortOpen(&port, pty.slave_path.c_str(), 9600, line_setting(c.setting)), 0) << port.fault.reason;
    // Counted from the setting asked for, not from the 8 bits without parity that the driver
    // really uses.
    EXPECT_EQ(port.character_bits, line_settings_character_bits(line_setting(c.setting))) << c.setting;
    termios t{};
    // Read through the test's own descriptor of the same terminal, so it shows what the driver
    // kept rather than what the port believes.
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << c.setting;
    EXPECT_EQ(t.c_cflag & PARENB, 0u) << c.setting;
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), c.cflag_set & (CSTOPB | CRTSCTS)) << c.setting;
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflag_set & (IXON | IXOFF)) << c.setting;
    // The array also holds a terminating zero, hence the 6 below. No byte here is XON or XOFF,
    // which the xonxoff row would take as handshake.
    const uint8_t out[] = "<AAE=>";
    EXPECT_EQ(ComPortWrite(&port, out, 6), 6) << port.fault.reason;
    EXPECT_EQ(fd_read_for(pty.master, 6, std::chrono::milliseconds(2000)), "<AAE=>");
    ASSERT_TRUE(fd_write_all(pty.master, "<BB>"));
    std::string in;
    // The bytes may come in pieces, so reads are joined until four are there; a read that brings
    // nothing is simply tried again.
    ASSERT_TRUE(wait_until(
        [&] {
            uint8_t buffer[16];
            const int32_t n = ComPortRead(&port, buffer, sizeof buffer);
            if (n > 0) in.append(reinterpret_cast<const char *>(buffer), static_cast<size_t>(n));
            return in.size() >= 4;
        },
        std::chrono::milliseconds(2000)));
    EXPECT_EQ(in, "<BB>");
    EXPECT_EQ(ComPortClose(&port, nullptr, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, PtyLineSettings, ::testing::ValuesIn(kRecords), [](const auto &info) {
    // Test names may not hold blanks, so "5N1 rtscts" becomes "5N1_rtscts".
    std::string name = info.param.setting;
    for (char &ch : name)
        if (ch == ' ') ch = '_';
    return name;
});

}  // namespace
