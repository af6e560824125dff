// SPDX-License-Identifier: BSD-3-Clause
// The four port operations on Windows against devices played on the Linux
// side of pseudo-terminals (see com_ports.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com_ports.h"
#include "port_misuse.h"
#include "line_setting.h"
#include "port_record.h"
#include "line/serial/port.h"

namespace {

// ComPort keeps the handle as an integer, so the Win32 calls need it converted back.
HANDLE as_handle(const ComPort &port) { return reinterpret_cast<HANDLE>(port.handle); }

// The query fails for a closed handle. Ask right after the close, because Windows may give the
// same value to a handle opened later.
bool handle_is_open(const ComPort &port) {
    DWORD flags = 0;
    return GetHandleInformation(as_handle(port), &flags) != 0;
}

// Bytes the driver holds for reading.
DWORD waiting(const ComPort &port) {
    DWORD errors = 0;
    COMSTAT stat{};
    // A failed query counts as nothing waiting, so a caller that polls runs into its time limit
    // instead of reading a stale number.
    if (!ClearCommError(as_handle(port), &errors, &stat)) return 0;
    return stat.cbInQue;
}

// The echo device, opened and with nothing left over from an earlier test.
class EchoPort : public ::testing::Test {
protected:
    ComPort port = closed_port();

    void SetUp() override {
        ASSERT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_ECHO").c_str(), 115200), 0);
        uint8_t scrap[240];
        // A read returns 0 at once when nothing is waiting, which ends the loop; so does a
        // failure.
        while (ComPortRead(&port, scrap, sizeof scrap) > 0) {
        }
    }
    // Also runs after tests that closed the port themselves; closing a closed port is allowed and
    // returns 0.
    void TearDown() override { ComPortClose(&port, nullptr, 0); }

    // Waits until `count` bytes have come back, then reads them in pieces of
    // at most `piece`, returning each read's result.
    std::vector<int32_t> read_back(DWORD count, int32_t piece, std::vector<uint8_t> *bytes) {
        // Waiting for the full count first makes the sizes of the reads predictable; otherwise
        // they would depend on how quickly the bytes arrive.
        EXPECT_TRUE(poll_until([&] { return waiting(port) >= count; }))
            << "only " << waiting(port) << " of " << count << " bytes came back";
        std::vector<int32_t> results;
        // The callers' piece must not exceed these 256 bytes.
        uint8_t buffer[256];
        int32_t n;
        do {
            n = ComPortRead(&port, buffer, piece);
            // The last result is kept too, so a test can tell a drained line, 0, from a failed
            // read, -1.
            results.push_back(n);
            if (n > 0) bytes->insert(bytes->end(), buffer, buffer + n);
        } while (n > 0 && results.size() < 20);
        return results;
    }
};

}  // namespace

TEST_F(EchoPort, ReadWithNothingWaitingReturnsZeroAtOnce) {
    uint8_t buffer[40];
    EXPECT_EQ(ComPortRead(&port, buffer, sizeof buffer), 0);
    EXPECT_EQ(ComPortRead(&port, buffer, sizeof buffer), 0);
    EXPECT_EQ(port.fault.step, kComPortFine);
}

TEST_F(EchoPort, WaitingBytesAreReadInPiecesUntilNoneIsLeft) {
    std::vector<uint8_t> sent(100);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>('A' + i % 26);
    ASSERT_EQ(ComPortWrite(&port, sent.data(), 100), 100);
    std::vector<uint8_t> got;
    // 100 bytes in pieces of 40 give 40, 40 and the remaining 20; the closing 0 says that nothing
    // is left.
    EXPECT_EQ(read_back(100, 40, &got), (std::vector<int32_t>{40, 40, 20, 0}));
    EXPECT_EQ(got, sent);
}

TEST_F(EchoPort, EveryByteValueTravelsUnchanged) {
    // NUL, CR, LF, XON and XOFF included: the line is binary both ways.
    std::vector<uint8_t> sent(256);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(ComPortWrite(&port, sent.data(), 200), 200);
    ASSERT_EQ(ComPortWrite(&port, sent.data() + 200, 56), 56);
    std::vector<uint8_t> got;
    const std::vector<int32_t> reads = read_back(256, 240, &got);
    // Only the end is fixed here: the reads stopped because the line was empty, not because one
    // failed.
    EXPECT_EQ(reads.back(), 0);
    EXPECT_EQ(got, sent);
}

TEST_F(EchoPort, WriteOfNothingReturnsZero) {
    uint8_t none = 0;
    EXPECT_EQ(ComPortWrite(&port, &none, 0), 0);
    uint8_t buffer[40];
    // Nothing may come back from the echo either, so the empty write put no byte on the line.
    EXPECT_EQ(ComPortRead(&port, buffer, sizeof buffer), 0);
}

// Calls that no caller means say why and leave the line as it was.
TEST_F(EchoPort, CallsThatMeanNothingSayWhyAndLeaveTheLineAlone) {
    expect_misuse_said(&port);
    // A normal exchange afterwards shows that the port still works, and the exact comparison that
    // the refused calls left no stray bytes on the line.
    uint8_t bytes[] = {'<', 'x', '>'};
    ASSERT_EQ(ComPortWrite(&port, bytes, 3), 3);
    std::vector<uint8_t> back;
    read_back(3, 3, &back);
    EXPECT_EQ(std::string(back.begin(), back.end()), "<x>");
}

TEST_F(EchoPort, OpenSetsTimeoutsThatMakeReadsReturnAtOnceAndWritesGiveUp) {
    COMMTIMEOUTS t{};
    ASSERT_TRUE(GetCommTimeouts(as_handle(port), &t));
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    // At 115200 bit/s a character of ten bits takes 0.09 ms, rounded up to 1.
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, static_cast<DWORD>(kComPortStallMs));
}

// The speed the device has now, read without the port operations.
DWORD device_speed(const std::string &name) {
    // Opens for exclusive use, so the port under test has to be closed by then.
    HANDLE h = CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    // Returns 0 when the device cannot be opened or queried, so callers have to check for 0 before
    // comparing speeds.
    if (h == INVALID_HANDLE_VALUE) return 0;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const BOOL read = GetCommState(h, &dcb);
    CloseHandle(h);
    return read ? dcb.BaudRate : 0;
}

TEST_F(EchoPort, CloseReleasesTheDeviceAndPutsItsSettingsBack) {
    // Closing overwrites port.handle, so a copy keeps the old value to ask about afterwards.
    ComPort before = port;
    ASSERT_TRUE(handle_is_open(port));
    EXPECT_EQ(ComPortClose(&port, nullptr, 0), 0);
    EXPECT_EQ(port.handle, kComPortInvalid);
    EXPECT_FALSE(handle_is_open(before));
    const std::string name = com_port("KORVANE_COM_ECHO");
    // The fixture's open has just been undone, so this is the speed the device had on its own.
    const DWORD found = device_speed(name);
    ASSERT_NE(found, 0u);
    // Picks a speed that surely differs from the one found, 19200 for 9600 and 9600 for any other.
    // Without a real change, the last comparison would pass even if nothing had been put back.
    const uint32_t other = found == 9600 ? 19200 : 9600;
    ASSERT_EQ(ComPortOpen(&port, name.c_str(), other), 0);
    ComPortClose(&port, nullptr, 0);
    EXPECT_EQ(device_speed(name), found);
}

TEST_F(EchoPort, SecondOpenOfTheSameDeviceIsRefused) {
    if (under_wine()) GTEST_SKIP() << "Wine grants a second open of a device opened for exclusive use";
    // Starts with a handle of 0, so finding kComPortInvalid afterwards shows that the failed open
    // wrote it.
    ComPort second = closed_port(0);
    EXPECT_EQ(ComPortOpen(&second, com_port("KORVANE_COM_ECHO").c_str(), 9600), -1);
    EXPECT_EQ(second.handle, kComPortInvalid);
    EXPECT_EQ(second.fault.step, kComPortHeld);
}

class LineSpeed : public ::testing::TestWithParam<uint32_t> {};

// Wine reads the speed and the frame layout back from the terminal; the
// other line settings are checked as they go to the driver
// (port_settings_test.cpp).
TEST_P(LineSpeed, IsGivenToTheDeviceWithEightNoneOne) {
    // Opens its own port instead of using the fixture, because the speed is the test's parameter.
    ComPort port = closed_port();
    ASSERT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_ECHO").c_str(), GetParam()), 0);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(as_handle(port), &dcb));
    EXPECT_EQ(dcb.BaudRate, GetParam());
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    ComPortClose(&port, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, LineSpeed, ::testing::Values(1200u, 9600u, 57600u, 115200u),
                         [](const auto &info) { return "Bps" + std::to_string(info.param); });

TEST(ComPortOpen, NameOverCom9OpensThroughTheDeviceNamespace) {
    ComPort port = closed_port();
    const std::string name = com_port("KORVANE_COM_FRAMES");
    // More than four characters means at least two digits after COM: COM9 has four, COM12 five.
    ASSERT_GT(name.size(), 4u) << name << " is not numbered over 9";
    ASSERT_EQ(ComPortOpen(&port, name.c_str(), 9600), 0);
    // The device answers "<QfKT>" (one byte, 65) with the frame of 66.
    const std::string frame = "<QfKT>";
    ASSERT_EQ(ComPortWrite(&port, reinterpret_cast<const uint8_t *>(frame.data()), 6), 6);
    std::string answer;
    // The answer may arrive in several pieces, so they are joined until the closing mark. The
    // result of the poll is not checked, as a timeout shows in the comparison below with whatever
    // had arrived.
    poll_until([&] {
        uint8_t buffer[40];
        const int32_t n = ComPortRead(&port, buffer, sizeof buffer);
        if (n > 0) answer.append(reinterpret_cast<char *>(buffer), static_cast<size_t>(n));
        return answer.find('>') != std::string::npos;
    });
    EXPECT_EQ(answer, "<Qmmh>");
    ComPortClose(&port, nullptr, 0);
}

TEST(ComPortOpen, MissingDeviceLeavesTheInvalidHandleAndEveryCallFails) {
    // An arbitrary starting handle, so that the invalid one found later must come from the failed
    // open.
    ComPort port = closed_port(12345);
    EXPECT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_MISSING").c_str(), 9600), -1);
    EXPECT_EQ(port.handle, kComPortInvalid);
    // The system's own words, without its line end.
    EXPECT_EQ(port.fault.step, kComPortCannotOpen);
    EXPECT_EQ(port.fault.code, static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_STRNE(port.fault.reason, "");
    EXPECT_EQ(std::strchr(port.fault.reason, '\n'), nullptr);
    uint8_t bytes[3] = {'<', 'x', '>'};
    // After a failed open, writing and reading fail with -1, yet closing succeeds, so a caller can
    // close without knowing whether the open worked.
    EXPECT_EQ(ComPortWrite(&port, bytes, 3), -1);
    EXPECT_EQ(ComPortRead(&port, bytes, 3), -1);
    EXPECT_EQ(ComPortClose(&port, nullptr, 0), 0);
    EXPECT_EQ(port.handle, kComPortInvalid);
}

// tried tells whether a name of this length gets as far as the system.
struct NameLength {
    int length;
    bool tried;
};

class LongName : public ::testing::TestWithParam<NameLength> {};

TEST_P(LongName, IsTriedUpToEightyCharacters) {
    // No such device either way; only a name that is tried writes the handle.
    ComPort port = closed_port(12345);
    const std::string name(static_cast<size_t>(GetParam().length), 'Q');
    EXPECT_EQ(ComPortOpen(&port, name.c_str(), 9600), -1);
    // A name of 81 characters or more is refused before the port is touched, so the handle keeps
    // its 12345. One of up to 80 reaches the system, fails there and leaves the invalid handle.
    EXPECT_EQ(port.handle, GetParam().tried ? kComPortInvalid : 12345);
    EXPECT_EQ(port.fault.step, GetParam().tried ? kComPortCannotOpen : kComPortNameTooLong);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongName,
                         ::testing::Values(NameLength{79, true}, NameLength{80, true},
                                           NameLength{81, false}, NameLength{200, false}),
                         [](const auto &info) { return std::to_string(info.param.length) + "Characters"; });

TEST(ComPortOpen, RefusedSettingsCloseTheDeviceAndSayWhy) {
    ComPort port = closed_port(12345);
    EXPECT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_REFUSING").c_str(), 9600), -1);
    EXPECT_EQ(port.handle, kComPortInvalid);
    // Which step failed is left open; it only has to be named and come with a reason.
    EXPECT_NE(port.fault.step, kComPortFine);
    EXPECT_STRNE(port.fault.reason, "");
    uint8_t bytes[6] = {'<', 'Q', 'f', 'K', 'T', '>'};
    EXPECT_EQ(ComPortWrite(&port, bytes, 6), -1);
    EXPECT_EQ(ComPortRead(&port, bytes, 6), -1);
    EXPECT_EQ(ComPortClose(&port, nullptr, 0), 0);
    // Closed: it opens (and is refused) again the same way.
    EXPECT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_REFUSING").c_str(), 9600), -1);
}

// The stop bits and the handshakes a pseudo-terminal keeps are set and
// read back, and the line works.
TEST(ComPortOpen, LineSettingsTheDriverKeepsAreSetAndReadBack) {
    // Per line setting, the fields expected when the driver is asked: cts for fOutxCtsFlow,
    // xon_xoff for fOutX.
    const struct {
        const char *setting;
        BYTE stop_bits;
        DWORD cts, xon_xoff;
    } cases[] = {{"8N2", TWOSTOPBITS, 0, 0}, {"8N1 rtscts", ONESTOPBIT, 1, 0}, {"8N1 xonxoff", ONESTOPBIT, 0, 1}};
    for (const auto &c : cases) {
        ComPort port = closed_port();
        ASSERT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_ECHO").c_str(), 115200, line_setting(c.setting)), 0)
            << c.setting << ": " << port.fault.reason;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(as_handle(port), &dcb));
        EXPECT_EQ(dcb.ByteSize, 8) << c.setting;
        EXPECT_EQ(dcb.Parity, NOPARITY) << c.setting;
        EXPECT_EQ(dcb.StopBits, c.stop_bits) << c.setting;
        EXPECT_EQ(dcb.fOutxCtsFlow, c.cts) << c.setting;
        EXPECT_EQ(dcb.fOutX, c.xon_xoff) << c.setting;
        const uint8_t frame[] = {'<', 'Q', 'f', 'K', 'T', '>'};
        EXPECT_EQ(ComPortWrite(&port, frame, 6), 6) << c.setting << ": " << port.fault.reason;
        // Has to come before the next round, which opens the same device again.
        ComPortClose(&port, nullptr, 0);
    }
}

// A pseudo-terminal's driver makes every character 8 bits without parity:
// a parity it was asked for and did not keep is refused with what was
// lost, and the device is left as it was.
TEST(ComPortOpen, ParityTheDriverDoesNotKeepIsRefusedAndTheDeviceClosed) {
    ComPort port = closed_port(12345);
    EXPECT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_ECHO").c_str(), 9600, line_setting("8E1")), -1);
    EXPECT_EQ(port.handle, kComPortInvalid);
    EXPECT_EQ(port.fault.step, kComPortSettings);
    EXPECT_STREQ(port.fault.reason, "the driver did not keep the parity of the line setting 8E1");
    // Opening again shows that the refused open let go of the device, and the query below that no
    // parity stayed behind.
    ASSERT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_ECHO").c_str(), 9600), 0) << port.fault.reason;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(as_handle(port), &dcb));
    EXPECT_EQ(dcb.Parity, NOPARITY);
    ComPortClose(&port, nullptr, 0);
}

TEST(ComPortOpen, SpeedZeroIsRefusedAndTheDeviceClosed) {
    ComPort port = closed_port();
    EXPECT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_ECHO").c_str(), 0), -1);
    EXPECT_EQ(port.handle, kComPortInvalid);
    // The speed has a fault step of its own, apart from the kComPortSettings of a parity that was
    // not kept.
    EXPECT_EQ(port.fault.step, kComPortSpeed);
    ASSERT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_ECHO").c_str(), 9600), 0);
    ComPortClose(&port, nullptr, 0);
}

TEST_F(EchoPort, CloseSendsWhatItIsGivenFirst) {
    // The letters repeat every 26 bytes, so bytes lost or swapped on the way shift the pattern and
    // show.
    std::vector<uint8_t> pending(500);
    for (size_t i = 0; i < pending.size(); ++i) pending[i] = static_cast<uint8_t>('a' + i % 26);
    // At 115200 bit/s, 500 characters of ten bits need about 43 ms on the wire, so the close must
    // not drop what is still on its way out.
    ASSERT_EQ(ComPortClose(&port, pending.data(), static_cast<int32_t>(pending.size())), 0);
    // The echo is read through a fresh open, since the first handle is gone.
    ASSERT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_ECHO").c_str(), 115200), 0);
    std::vector<uint8_t> got;
    poll_until([&] {
        uint8_t buffer[240];
        const int32_t n = ComPortRead(&port, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
        // Stops at the full count or beyond it; the comparison below then checks both length and
        // content, so extra bytes fail too.
        return got.size() >= pending.size();
    });
    EXPECT_EQ(got, pending);
}
