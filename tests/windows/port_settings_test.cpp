// SPDX-License-Identifier: BSD-3-Clause
// What the Windows backend asks of the serial driver. Wine does not read
// every field back as it was set (parity checking, DTR, RTS and
// fTXContinueOnXoff come back as it likes), so the records are checked as
// they go to the driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "line_setting.h"
#include "line/serial/port.h"
#include "line/serial/port_win32.h"

namespace {

// The bits port_win32_line_settings may change: every field it owns, all ones.
COMMCONFIG owned_bits() {
    COMMCONFIG m;
    // Every bit not set below stays 0, which marks it as one the function must leave alone.
    std::memset(&m, 0, sizeof m);
    m.dcb.DCBlength = ~0u;
    m.dcb.BaudRate = ~0u;
    m.dcb.ByteSize = 0xFF;
    m.dcb.Parity = 0xFF;
    m.dcb.StopBits = 0xFF;
    m.dcb.fBinary = 1;
    m.dcb.fParity = 1;
    m.dcb.fOutxCtsFlow = 1;
    m.dcb.fOutxDsrFlow = 1;
    // fDtrControl and fRtsControl are two bits wide, so 3 covers the whole field.
    m.dcb.fDtrControl = 3;
    m.dcb.fRtsControl = 3;
    m.dcb.fOutX = 1;
    m.dcb.fInX = 1;
    m.dcb.fTXContinueOnXoff = 1;
    m.dcb.fNull = 1;
    m.dcb.fAbortOnError = 1;
    m.dwProviderSubType = ~0u;
    return m;
}

// One starting content of the record, with the name its tests carry.
struct ReadRecord {
    const char *name;
    int fill;   // byte pattern of the record as the driver gave it; -1: counting
};

// Runs the tests on records already filled with a byte pattern, since a driver may hand back any
// content and the settings must not depend on it.
class DcbSettings : public ::testing::TestWithParam<ReadRecord> {
protected:
    COMMCONFIG as_read() const {
        COMMCONFIG c;
        auto *bytes = reinterpret_cast<unsigned char *>(&c);
        // The counting pattern gives 11, 48, 85 and so on, modulo 256: byte 7 is 270 - 256 = 14.
        // As 37 is odd, no value repeats within 256 bytes, so neighbouring bytes differ and a
        // moved byte would show.
        for (size_t i = 0; i < sizeof c; ++i)
            bytes[i] = GetParam().fill < 0 ? static_cast<unsigned char>(i * 37 + 11)
                                           : static_cast<unsigned char>(GetParam().fill);
        return c;
    }
};

}  // namespace

TEST_P(DcbSettings, SetsEightNoneOneWithoutHandshakeAndLinesOff) {
    COMMCONFIG c = as_read();
    port_win32_line_settings(&c, 9600);
    // The size of a DCB; it has to be written even when the record held something else there.
    EXPECT_EQ(c.dcb.DCBlength, 28u);
    EXPECT_EQ(c.dcb.BaudRate, 9600u);
    EXPECT_EQ(c.dcb.ByteSize, 8);
    EXPECT_EQ(c.dcb.Parity, NOPARITY);
    EXPECT_EQ(c.dcb.StopBits, ONESTOPBIT);
    // Windows supports only binary transfers, so this bit has to be set.
    EXPECT_EQ(c.dcb.fBinary, 1u);
    // Parity checking is switched on even with NOPARITY; the framing cases below expect the same
    // for every setting.
    EXPECT_EQ(c.dcb.fParity, 1u);
    EXPECT_EQ(c.dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(c.dcb.fOutxDsrFlow, 0u);
    // The constant is a signed int and the field a DWORD; the cast keeps the comparison between
    // unsigned values.
    EXPECT_EQ(c.dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(c.dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(c.dcb.fOutX, 0u);
    EXPECT_EQ(c.dcb.fInX, 0u);
    EXPECT_EQ(c.dcb.fTXContinueOnXoff, 1u);
    EXPECT_EQ(c.dcb.fNull, 0u);
    EXPECT_EQ(c.dcb.fAbortOnError, 0u);
    EXPECT_EQ(c.dwProviderSubType, static_cast<DWORD>(PST_RS232));
}

// Compares the record before and after the call byte by byte, with the owned bits masked out. A
// mask byte of 0xFF drops the byte from the comparison, 0x00 compares all of it, and a mixed one
// checks just the neighbours of the owned flags.
TEST_P(DcbSettings, KeepsEveryOtherBitAsRead) {
    const COMMCONFIG before = as_read();
    COMMCONFIG after = before;
    port_win32_line_settings(&after, 115200);
    const COMMCONFIG mask = owned_bits();
    const auto *b = reinterpret_cast<const unsigned char *>(&before);
    const auto *a = reinterpret_cast<const unsigned char *>(&after);
    const auto *m = reinterpret_cast<const unsigned char *>(&mask);
    for (size_t i = 0; i < sizeof before; ++i)
        EXPECT_EQ(a[i] & ~m[i], b[i] & ~m[i]) << "byte " << i << " of COMMCONFIG changed";
}

// The clear record shows bits wrongly set, the full one bits wrongly cleared, and the counting one
// bytes that were moved or overwritten.
INSTANTIATE_TEST_SUITE_P(AsRead, DcbSettings,
                         ::testing::Values(ReadRecord{"AllClear", 0x00}, ReadRecord{"AllSet", 0xFF},
                                           ReadRecord{"Counting", -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a handshake of its own the line has none, whatever the device
// had; its characters and limits stay.
TEST(DcbSettings, KeepsTheDevicesCharactersAndClearsItsHandshake) {
    COMMCONFIG c{};
    c.dwSize = sizeof c;
    c.wVersion = 1;
    c.dwProviderOffset = 44;
    // fDsrSensitivity and fErrorChar share the DCB's flag word with fOutX and fInX, so this also
    // shows that clearing the handshake spares its neighbours.
    c.dcb.fDsrSensitivity = 1;
    c.dcb.fOutX = 1;
    c.dcb.fInX = 1;
    c.dcb.fErrorChar = 1;
    c.dcb.XonLim = 2048;
    c.dcb.XoffLim = 512;
    c.dcb.XonChar = 0x11;
    c.dcb.XoffChar = 0x13;
    c.dcb.ErrorChar = '?';
    c.dcb.EofChar = 0x1A;
    c.dcb.EvtChar = '\r';
    // The call names no line setting, which stands for 8N1 without a handshake.
    port_win32_line_settings(&c, 9600);
    EXPECT_EQ(c.dwSize, sizeof c);
    EXPECT_EQ(c.wVersion, 1);
    EXPECT_EQ(c.dwProviderOffset, 44u);
    EXPECT_EQ(c.dcb.fDsrSensitivity, 1u);
    EXPECT_EQ(c.dcb.fOutX, 0u);
    EXPECT_EQ(c.dcb.fInX, 0u);
    EXPECT_EQ(c.dcb.fErrorChar, 1u);
    EXPECT_EQ(c.dcb.XonLim, 2048);
    EXPECT_EQ(c.dcb.XoffLim, 512);
    EXPECT_EQ(c.dcb.XonChar, 0x11);
    EXPECT_EQ(c.dcb.XoffChar, 0x13);
    EXPECT_EQ(c.dcb.ErrorChar, '?');
    EXPECT_EQ(c.dcb.EofChar, 0x1A);
    EXPECT_EQ(c.dcb.EvtChar, '\r');
}

// A line setting as text and the DCB fields expected from it. cts is compared with fOutxCtsFlow,
// and xon_xoff with both fOutX and fInX, as that handshake works in both directions.
struct FramingCase {
    const char *setting;
    BYTE byte_size, parity, stop_bits;
    DWORD cts, rts_control, xon_xoff;
};

// Together the cases cover five to eight data bits, the three parities none, even and odd, one and
// two stop bits, and each handshake.
const FramingCase kFramings[] = {
    {"8N1", 8, NOPARITY, ONESTOPBIT, 0, RTS_CONTROL_DISABLE, 0},
    {"7E1", 7, EVENPARITY, ONESTOPBIT, 0, RTS_CONTROL_DISABLE, 0},
    {"8O2", 8, ODDPARITY, TWOSTOPBITS, 0, RTS_CONTROL_DISABLE, 0},
    {"5N2 rtscts", 5, NOPARITY, TWOSTOPBITS, 1, RTS_CONTROL_HANDSHAKE, 0},
    {"6E1 xonxoff", 6, EVENPARITY, ONESTOPBIT, 0, RTS_CONTROL_DISABLE, 1},
};

TEST(DcbSettings, FramingAndHandshakeGoToTheDcbAndTheDriverIsHeldToThem) {
    for (const FramingCase &f : kFramings) {
        // Starts from zeros, so any nonzero character or limit found below was put there by the
        // call.
        COMMCONFIG c{};
        port_win32_line_settings(&c, 9600, line_setting(f.setting));
        EXPECT_EQ(c.dcb.ByteSize, f.byte_size) << f.setting;
        EXPECT_EQ(c.dcb.Parity, f.parity) << f.setting;
        EXPECT_EQ(c.dcb.StopBits, f.stop_bits) << f.setting;
        EXPECT_EQ(c.dcb.fParity, 1u) << f.setting;
        EXPECT_EQ(c.dcb.fOutxCtsFlow, f.cts) << f.setting;
        EXPECT_EQ(c.dcb.fRtsControl, f.rts_control) << f.setting;
        EXPECT_EQ(c.dcb.fOutX, f.xon_xoff) << f.setting;
        EXPECT_EQ(c.dcb.fInX, f.xon_xoff) << f.setting;
        EXPECT_EQ(c.dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE)) << f.setting;
        // Turning the handshake on is not enough: with the characters and limits left at zero the
        // driver would have nothing usable to stop and restart the line with.
        if (f.xon_xoff) {
            EXPECT_EQ(c.dcb.XonChar, 0x11) << f.setting;
            EXPECT_EQ(c.dcb.XoffChar, 0x13) << f.setting;
            EXPECT_GT(c.dcb.XonLim, 0) << f.setting;
            EXPECT_GT(c.dcb.XoffLim, 0) << f.setting;
        }
        // An empty text means that the driver kept everything.
        EXPECT_STREQ(port_win32_settings_lost(c.dcb, line_setting(f.setting)), "") << f.setting;
        // A driver that kept one part otherwise is caught, naming the part.
        const struct {
            const char *lost;
            // Lambdas without captures convert to plain function pointers, so the table can hold
            // them. Each change derives from the current value and so always differs from it. The
            // two parity entries reach both other parities: from even, the first gives none and
            // the second odd.
            void (*change)(DCB &);
        } drops[] = {
            {"the data bits", [](DCB &d) { d.ByteSize = d.ByteSize == 8 ? 7 : 8; }},
            {"the parity", [](DCB &d) { d.Parity = d.Parity == NOPARITY ? EVENPARITY : NOPARITY; }},
            {"the parity", [](DCB &d) { d.Parity = d.Parity == ODDPARITY ? EVENPARITY : ODDPARITY; }},
            {"the stop bits", [](DCB &d) { d.StopBits = d.StopBits == ONESTOPBIT ? TWOSTOPBITS : ONESTOPBIT; }},
            {"the RTS/CTS handshake", [](DCB &d) { d.fOutxCtsFlow = !d.fOutxCtsFlow; }},
            {"the XON/XOFF handshake", [](DCB &d) { d.fInX = !d.fInX; }},
        };
        for (const auto &d : drops) {
            // A fresh copy for each entry, so exactly one part differs and the text must name that
            // one.
            DCB kept = c.dcb;
            d.change(kept);
            EXPECT_STREQ(port_win32_settings_lost(kept, line_setting(f.setting)), d.lost) << f.setting;
        }
    }
}

TEST(DcbSettings, SpeedIsPassedOnUnchanged) {
    // No table of allowed speeds: the driver decides.
    const DWORD speeds[] = {0, 110, 9600, 12345, 115200, 3000000, 0xFFFFFFFFu};
    for (DWORD speed : speeds) {
        COMMCONFIG c{};
        // Starts from a speed that is not in the list, so that even 0 has to be written and cannot
        // merely be left over.
        c.dcb.BaudRate = 4800;
        port_win32_line_settings(&c, speed);
        EXPECT_EQ(c.dcb.BaudRate, speed);
    }
}

TEST(PortTimeouts, ReadsReturnAtOnceAndWritesGiveUpAfterTheirWireTimeAndTheStall) {
    const struct {
        uint32_t speed;
        // Milliseconds for one character of ten bits, rounded up: at 300 bit/s 10000 / 300 = 33.3
        // gives 34, at 9600 1.04 gives 2. At high speeds it stays at 1, never 0.
        DWORD per_byte_ms;
    } cases[] = {{300, 34}, {1200, 9}, {9600, 2}, {115200, 1}, {4000000, 1}};
    for (const auto &c : cases) {
        const COMMTIMEOUTS t = port_win32_timeouts(c.speed);
        // MAXDWORD here with both read totals at 0 is the Win32 way to have a read return at once
        // with whatever has already arrived, even nothing.
        EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
        // A write may take this many milliseconds per byte plus the constant: 100 bytes at 9600
        // bit/s get 200 ms on top of kComPortStallMs.
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, c.per_byte_ms) << c.speed;
        EXPECT_EQ(t.WriteTotalTimeoutConstant, static_cast<DWORD>(kComPortStallMs));
    }
}

// A character of 7E2 or 8E2 takes longer than one of 8N1: the write's
// allowance grows with it.
TEST(PortTimeouts, WritesAreAllowedTheWireTimeOfTheirFraming) {
    const struct {
        uint32_t speed;
        int32_t bits;
        // Bits times 1000 over speed, rounded up only when there is a remainder: 11000 / 300 =
        // 36.7 gives 37, while 12000 / 300 is exactly 40. Ten bits give the same 34 as the call
        // without a bit count.
        DWORD per_byte_ms;
    } cases[] = {{300, 10, 34}, {300, 11, 37}, {300, 12, 40}, {1200, 12, 10}, {115200, 12, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(port_win32_timeouts(c.speed, c.bits).WriteTotalTimeoutMultiplier, c.per_byte_ms)
            << c.speed << " bit/s, " << c.bits << " bits";
}

TEST(PortReason, IsTheSystemsTextWithoutItsLineEnd) {
    char text[kComPortReasonSize];
    port_win32_reason(ERROR_FILE_NOT_FOUND, text, sizeof text);
    EXPECT_STRNE(text, "");
    const size_t n = std::strlen(text);
    // Must stop the test when it fails, because text[n - 1] would otherwise lie before the buffer.
    ASSERT_GT(n, 0u);
    EXPECT_NE(text[n - 1], '\n');
    EXPECT_NE(text[n - 1], '.');
    // A code without a system text falls back to its number in decimal; 0x7FFFFFF0 is 2147483632.
    port_win32_reason(0x7FFFFFF0, text, sizeof text);
    EXPECT_STREQ(text, "system error 2147483632");
}

// A port name with the expected return value, 0 or -1, and the expected path.
struct PathCase {
    const char *test;
    std::string name;
    int32_t result;
    std::string path;   // when result is 0
};

class DevicePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePath, IsTheNameInTheDeviceNamespace) {
    const PathCase &c = GetParam();
    char path[kComPortPathSize];
    // Fills the buffer with a known content, terminated so that it can be read as a string. A
    // refused name must leave exactly this behind, not a half-written path.
    std::memset(path, 'x', sizeof path);
    path[sizeof path - 1] = '\0';
    const std::string untouched = path;
    ASSERT_EQ(port_win32_device_path(path, c.name.c_str()), c.result);
    EXPECT_EQ(std::string(path), c.result == 0 ? c.path : untouched);
}

// The name is only prefixed: neither case nor spaces are changed, and even an empty name is
// accepted. The limit is 80 characters, which takes 85 bytes with the four of the prefix and the
// terminator; one more is refused.
INSTANTIATE_TEST_SUITE_P(
    Names, DevicePath,
    ::testing::Values(PathCase{"Com3", "COM3", 0, "\\\\.\\COM3"},
                      PathCase{"CaseKept", "com3", 0, "\\\\.\\com3"},
                      PathCase{"SpacesKept", " COM3 ", 0, "\\\\.\\ COM3 "},
                      PathCase{"OverCom9", "COM12", 0, "\\\\.\\COM12"},
                      PathCase{"Empty", "", 0, "\\\\.\\"},
                      PathCase{"EightyCharacters", std::string(80, 'A'), 0, "\\\\.\\" + std::string(80, 'A')},
                      PathCase{"EightyOneCharacters", std::string(81, 'A'), -1, ""}),
    [](const auto &info) { return std::string(info.param.test); });
