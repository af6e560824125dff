// The four port operations on Windows against devices played on the Linux
// side of pseudo-terminals (see com_ports.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com_ports.h"
#include "serial/port.h"

namespace {

HANDLE as_handle(ComPortHandle port) { return reinterpret_cast<HANDLE>(port); }

bool handle_is_open(ComPortHandle port) {
    DWORD flags = 0;
    return GetHandleInformation(as_handle(port), &flags) != 0;
}

// Bytes the driver holds for reading.
DWORD waiting(ComPortHandle port) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(as_handle(port), &errors, &stat)) return 0;
    return stat.cbInQue;
}

// The echo device, opened and with nothing left over from an earlier test.
class EchoPort : public ::testing::Test {
protected:
    ComPortHandle port = kComPortInvalid;

    void SetUp() override {
        ASSERT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_ECHO").c_str(), 115200), 0);
        uint8_t scrap[240];
        while (ComPortRead(&port, scrap, sizeof scrap) > 0) {
        }
    }
    void TearDown() override { ComPortClose(&port); }

    // Waits until `count` bytes have come back, then reads them in pieces of
    // at most `piece`, returning each read's result.
    std::vector<int32_t> read_back(DWORD count, int32_t piece, std::vector<uint8_t> *bytes) {
        EXPECT_TRUE(poll_until([&] { return waiting(port) >= count; }))
            << "only " << waiting(port) << " of " << count << " bytes came back";
        std::vector<int32_t> results;
        uint8_t buffer[256];
        int32_t n;
        do {
            n = ComPortRead(&port, buffer, piece);
            results.push_back(n);
            if (n > 0) bytes->insert(bytes->end(), buffer, buffer + n);
        } while (n > 0 && results.size() < 20);
        return results;
    }
};

}  // namespace

TEST_F(EchoPort, ReadWithNothingWaitingReturnsMinusOneAtOnce) {
    uint8_t buffer[40];
    EXPECT_EQ(ComPortRead(&port, buffer, sizeof buffer), -1);
    EXPECT_EQ(ComPortRead(&port, buffer, sizeof buffer), -1);
}

TEST_F(EchoPort, WaitingBytesAreReadInPiecesUntilNoneIsLeft) {
    std::vector<uint8_t> sent(100);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>('A' + i % 26);
    ASSERT_EQ(ComPortWrite(&port, sent.data(), 100), 100);
    std::vector<uint8_t> got;
    EXPECT_EQ(read_back(100, 40, &got), (std::vector<int32_t>{40, 40, 20, -1}));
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
    EXPECT_EQ(reads.back(), -1);
    EXPECT_EQ(got, sent);
}

TEST_F(EchoPort, WriteOfNothingReturnsZero) {
    uint8_t none = 0;
    EXPECT_EQ(ComPortWrite(&port, &none, 0), 0);
    uint8_t buffer[40];
    EXPECT_EQ(ComPortRead(&port, buffer, sizeof buffer), -1);
}

TEST_F(EchoPort, OpenSetsTimeoutsThatMakeReadsReturnAtOnce) {
    COMMTIMEOUTS t{};
    ASSERT_TRUE(GetCommTimeouts(as_handle(port), &t));
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
}

TEST_F(EchoPort, CloseReleasesTheDeviceAndKeepsTheHandleValue) {
    const ComPortHandle before = port;
    ASSERT_TRUE(handle_is_open(port));
    EXPECT_EQ(ComPortClose(&port), 0);
    EXPECT_EQ(port, before);
    EXPECT_FALSE(handle_is_open(port));
    // Nothing left for the fixture to close.
    port = kComPortInvalid;
}

TEST_F(EchoPort, SecondOpenOfTheSameDeviceIsRefused) {
    if (under_wine()) GTEST_SKIP() << "Wine grants a second open of a device opened for exclusive use";
    ComPortHandle second = 0;
    EXPECT_EQ(ComPortOpen(&second, com_port("KORVANE_COM_ECHO").c_str(), 9600), -1);
    EXPECT_EQ(second, kComPortInvalid);
}

class LineSpeed : public ::testing::TestWithParam<uint32_t> {};

// Wine reads the speed and the frame layout back from the terminal; the
// other line settings are checked as they go to the driver
// (port_settings_test.cpp).
TEST_P(LineSpeed, IsGivenToTheDeviceWithEightNoneOne) {
    ComPortHandle port = kComPortInvalid;
    ASSERT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_ECHO").c_str(), GetParam()), 0);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(as_handle(port), &dcb));
    EXPECT_EQ(dcb.BaudRate, GetParam());
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    ComPortClose(&port);
}

INSTANTIATE_TEST_SUITE_P(Speeds, LineSpeed, ::testing::Values(1200u, 9600u, 57600u, 115200u),
                         [](const auto &info) { return "Bps" + std::to_string(info.param); });

TEST(ComPortOpen, NameOverCom9OpensThroughTheDeviceNamespace) {
    ComPortHandle port = kComPortInvalid;
    const std::string name = com_port("KORVANE_COM_FRAMES");
    ASSERT_GT(name.size(), 4u) << name << " is not numbered over 9";
    ASSERT_EQ(ComPortOpen(&port, name.c_str(), 9600), 0);
    // The device answers "<QfKT>" (one byte, 65) with the frame of 66.
    const std::string frame = "<QfKT>";
    ASSERT_EQ(ComPortWrite(&port, reinterpret_cast<const uint8_t *>(frame.data()), 6), 6);
    std::string answer;
    poll_until([&] {
        uint8_t buffer[40];
        const int32_t n = ComPortRead(&port, buffer, sizeof buffer);
        if (n > 0) answer.append(reinterpret_cast<char *>(buffer), static_cast<size_t>(n));
        return answer.find('>') != std::string::npos;
    });
    EXPECT_EQ(answer, "<Qmmh>");
    ComPortClose(&port);
}

TEST(ComPortOpen, MissingDeviceLeavesTheInvalidHandleAndEveryCallFails) {
    ComPortHandle port = 12345;
    EXPECT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_MISSING").c_str(), 9600), -1);
    EXPECT_EQ(port, kComPortInvalid);
    uint8_t bytes[3] = {'<', 'x', '>'};
    EXPECT_EQ(ComPortWrite(&port, bytes, 3), -1);
    EXPECT_EQ(ComPortRead(&port, bytes, 3), -1);
    EXPECT_EQ(ComPortClose(&port), 0);
    EXPECT_EQ(port, kComPortInvalid);
}

struct NameLength {
    int length;
    bool tried;
};

class LongName : public ::testing::TestWithParam<NameLength> {};

TEST_P(LongName, IsTriedUpToEightyCharacters) {
    // No such device either way; only a name that is tried writes the handle.
    ComPortHandle port = 12345;
    const std::string name(static_cast<size_t>(GetParam().length), 'Q');
    EXPECT_EQ(ComPortOpen(&port, name.c_str(), 9600), -1);
    EXPECT_EQ(port, GetParam().tried ? kComPortInvalid : 12345);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongName,
                         ::testing::Values(NameLength{79, true}, NameLength{80, true},
                                           NameLength{81, false}, NameLength{200, false}),
                         [](const auto &info) { return std::to_string(info.param.length) + "Characters"; });

TEST(ComPortOpen, RefusedSettingsLeaveTheDeviceOpenAndInUse) {
    ComPortHandle port = 12345;
    EXPECT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_REFUSING").c_str(), 9600), -1);
    ASSERT_NE(port, kComPortInvalid);
    ASSERT_NE(port, 12345);
    EXPECT_TRUE(handle_is_open(port));
    uint8_t bytes[6] = {'<', 'Q', 'f', 'K', 'T', '>'};
    EXPECT_EQ(ComPortWrite(&port, bytes, 6), 6);
    EXPECT_EQ(ComPortRead(&port, bytes, 6), -1);
    EXPECT_EQ(ComPortClose(&port), 0);
    EXPECT_FALSE(handle_is_open(port));
}
