// SPDX-License-Identifier: BSD-3-Clause
// The frame checksum: check values, the table, and the bit-serial form.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "korvane.h"
#include "protocol/fields.h"

namespace {

// Checks base64comm_crc, which folds one byte into a running 16-bit value, in three ways. crc_of
// chains it over a string for the table of check values, bit_serial recomputes one update without
// a table, and the last test relies on a message followed by its own CRC reducing to zero. The
// caller supplies the starting value, so one update serves several CRC variants.
uint16_t crc_of(uint16_t init, const std::string &bytes) {
    uint16_t crc = init;
    for (unsigned char c : bytes) crc = base64comm_crc(crc, c);
    return crc;
}

// The same update one bit at a time, as RFC 1662 describes it.
uint16_t bit_serial(uint16_t crc, uint8_t byte) {
    // Bits are taken lowest first, so the byte goes into the low half. From CRC 0 and byte 128,
    // seven shifts bring the bit down to 1 and the eighth gives 0x8408.
    unsigned v = crc ^ byte;
    for (int i = 0; i < 8; ++i) v = (v & 1u) ? (v >> 1) ^ 0x8408u : v >> 1;
    return static_cast<uint16_t>(v);
}

struct CheckValue {
    const char *name;
    uint16_t init;
    std::string bytes;
    // Applied once after the last byte: x25 ends at 0x6F91, which becomes 0x906E.
    uint16_t final_xor;
    uint16_t result;
};

void PrintTo(const CheckValue &c, std::ostream *os) { *os << c.name; }

class CrcCheckValues : public ::testing::TestWithParam<CheckValue> {};

}  // namespace

TEST_P(CrcCheckValues, MatchThePublishedResults) {
    const CheckValue &c = GetParam();
    EXPECT_EQ(crc_of(c.init, c.bytes) ^ c.final_xor, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrcCheckValues,
    ::testing::Values(CheckValue{"kermit", 0x0000, "123456789", 0x0000, 0x2189},
                      CheckValue{"x25", 0xFFFF, "123456789", 0xFFFF, 0x906E},
                      CheckValue{"frame_init_digits", 0x43A6, "123456789", 0x0000, 0x5959},
                      CheckValue{"frame_init_one_byte", 0x43A6, "1", 0x0000, 0xE075},
                      CheckValue{"empty_keeps_init", 0x43A6, "", 0x0000, 0x43A6},
                      CheckValue{"frame_b_65", 0x43A6, "A", 0x0000, 0x93F2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CrcTable, EntriesFromZero) {
    // From 0 the update is the table entry itself.
    EXPECT_EQ(base64comm_crc(0, 0), 0x0000);
    EXPECT_EQ(base64comm_crc(0, 1), 0x1189);
    EXPECT_EQ(base64comm_crc(0, 128), 0x8408);
    EXPECT_EQ(base64comm_crc(0, 255), 0x0F78);
}

TEST(CrcUpdate, EqualsTheBitSerialFormForEveryByteAndManyValues) {
    std::mt19937 rng(1662);
    for (int round = 0; round < 512; ++round) {
        // Multiplying by 257 repeats the round in both halves, from 0x0000 to 0xFFFF, so the low
        // half takes every value before random ones follow.
        const uint16_t crc = round < 256 ? static_cast<uint16_t>(round * 257) : static_cast<uint16_t>(rng());
        for (int byte = 0; byte < 256; ++byte)
            ASSERT_EQ(base64comm_crc(crc, static_cast<uint8_t>(byte)), bit_serial(crc, static_cast<uint8_t>(byte)))
                << "crc " << crc << " byte " << byte;
    }
}

TEST(CrcUpdate, AppendingTheCrcLowByteFirstGivesZero) {
    std::mt19937 rng(7);
    for (int length = 0; length <= 98; ++length) {
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        for (auto &b : bytes) b = static_cast<uint8_t>(rng());
        uint16_t crc = KORVANE_CRC_INIT;
        for (uint8_t b : bytes) crc = base64comm_crc(crc, b);
        EXPECT_EQ(crc, payload_crc(bytes.data(), length));
        uint16_t check = KORVANE_CRC_INIT;
        for (uint8_t b : bytes) check = base64comm_crc(check, b);
        // The low byte cancels the low half and moves the high one down: 0x93F2 becomes 0x0093
        // after 0xF2, then 0 after 0x93.
        check = base64comm_crc(check, static_cast<uint8_t>(crc & 0xFF));
        check = base64comm_crc(check, static_cast<uint8_t>(crc >> 8));
        EXPECT_EQ(check, 0) << "length " << length;
    }
}
