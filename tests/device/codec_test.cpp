// SPDX-License-Identifier: BSD-3-Clause
// The device codec on its own: the frames of the format's examples, the CRC,
// and the receive rules it shares with the block.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "korvane.h"
#include "korvane_device.h"

namespace {

// Values are raw 32-bit words, so a float is given by its bits: 0x3F800000 is 1.0. Pads have no
// entry.
struct Vector {
    const char *format;
    std::vector<uint32_t> values;
    const char *frame;
};

// A body is the payload followed by two CRC bytes, in base64. For wW with 258 (0x0102) twice, w
// sends 02 01 and W sends 01 02; with the CRC bytes D5 59 that makes AgEBAtVZ. The frames of w
// with 513 and W with 258 are equal because both payloads are 01 02.
const Vector kVectors[] = {
    {"", {}, "<pkM=>"},
    {"b", {65}, "<QfKT>"},
    {"b", {66}, "<Qmmh>"},
    {"wW", {258, 258}, "<AgEBAtVZ>"},
    {"bwd", {1, 2, 3}, "<AQIAAwAAALEB>"},
    {"b_b", {65, 66}, "<QQBCvIg=>"},
    {"w", {513}, "<AQJ6sQ==>"},
    {"W", {258}, "<AQJ6sQ==>"},
    {"D", {258}, "<AAABAn86>"},
    {"d", {4294967295u}, "</////yzz>"},
    {"f", {0x3F800000u}, "<AACAPw1F>"},
    {"F", {0x3F800000u}, "<P4AAAFLy>"},
    {"xb", {65}, "<QfKT>"},
    // Counts: the frames of the spelled-out formats.
    {"1b", {65}, "<QfKT>"},
    {"3_", {}, "<AAAAALU=>"},
    {"b1_b", {65, 66}, "<QQBCvIg=>"},
    {"2wW", {258, 513, 258}, "<AgEBAgECDdQ=>"},
};

void PrintTo(const Vector &v, std::ostream *os) { *os << '"' << v.format << "\" -> " << v.frame; }

class DeviceFrameVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(DeviceFrameVectors, BuildsTheFrame) {
    const Vector &v = GetParam();
    char out[KORVANE_FRAME_MAX + 1];
    std::memset(out, '#', sizeof out);
    // The buffer has one character more than the longest frame, which leaves room for the NUL that
    // the string comparison below relies on.
    const uint8_t n = korvane_frame_build(v.format, v.values.data(), out, sizeof out);
    ASSERT_EQ(n, std::strlen(v.frame));
    EXPECT_EQ(std::string(out), v.frame);
    // One payload byte and two CRC bytes fill one base64 group, so with the two delimiters the
    // frame of b is 4 + 2 = 6 characters.
    EXPECT_EQ(n, KORVANE_FRAME_LENGTH(korvane_format_size(v.format)));
}

TEST_P(DeviceFrameVectors, DecodesTheFrame) {
    const Vector &v = GetParam();
    korvane_decoder d;
    ASSERT_EQ(korvane_decoder_init(&d, v.format), 0);
    const size_t n = std::strlen(v.frame);
    for (size_t i = 0; i + 1 < n; ++i)
        ASSERT_EQ(korvane_decoder_put(&d, static_cast<uint8_t>(v.frame[i])), KORVANE_NOTHING) << i;
    ASSERT_EQ(korvane_decoder_put(&d, '>'), KORVANE_FRAME_GOOD);
    // The spare slot gives the call a real element to point at even when the format has no values,
    // and the fill makes a value that was never written differ from the expected one.
    std::vector<uint32_t> got(v.values.size() + 1, 0xDEADBEEFu);
    EXPECT_EQ(korvane_decoder_values(&d, got.data()), v.values.size());
    got.resize(v.values.size());
    EXPECT_EQ(got, v.values);
}

// Without a name function the cases are numbered by their place in the table, so inserting one in
// the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Examples, DeviceFrameVectors, ::testing::ValuesIn(kVectors));

// A format with counts: its field by index, a count's fields one by one.
TEST(DeviceFields, ValueByIndexCountsEachField) {
    const uint32_t values[] = {513, 0x3F800000u, 0x40000000u, 0x40400000u, 7, 0xFFFFFFF8u};
    char frame[KORVANE_FRAME_MAX + 1];
    ASSERT_GT(korvane_frame_build("w3f2_2c", values, frame, sizeof frame), 0);
    korvane_decoder d;
    ASSERT_EQ(korvane_decoder_init(&d, "w3f2_2c"), 0);
    for (const char *p = frame; *p; ++p) korvane_decoder_put(&d, static_cast<uint8_t>(*p));
    // The length includes the CRC: 2 for w, 12 for 3f, 2 pads, 2 for 2c and 2 CRC bytes make 20,
    // while the format's own size is 18.
    ASSERT_EQ(korvane_decoder_length(&d), 2 + 12 + 2 + 2 + 2);
    // Pads take no index, so the two c fields are 4 and 5. The last travels as the single byte F8
    // and comes back sign-extended to 0xFFFFFFF8.
    for (uint8_t k = 0; k < 6; ++k) EXPECT_EQ(korvane_decoder_value(&d, k), values[k]) << int(k);
    EXPECT_EQ(korvane_decoder_value(&d, 6), 0u) << "past the last field";
    EXPECT_EQ(korvane_format_values("w3f2_2c"), 6);
    EXPECT_EQ(korvane_format_size("w3f2_2c"), 18);
}

// What makes a format invalid for the codec, as for the block.
TEST(DeviceFields, MalformedCountsMakeTheFormatInvalid) {
    // Refused here are a zero count, a leading zero, three digits, a count with no letter after
    // it, a count before x or a space, and payloads over 98 bytes: 25d would need 100.
    for (const char *f : {"0b", "08b", "99b", "123b", "b8", "8", "2x", "2 b", "25d"}) {
        EXPECT_EQ(korvane_format_size(f), -1) << f;
        // Zero values alone does not mark a bad format, since a format of pads has none either;
        // only the size of -1 tells them apart.
        EXPECT_EQ(korvane_format_values(f), 0) << f;
        char frame[KORVANE_FRAME_MAX + 1];
        const uint32_t values[100] = {};
        EXPECT_EQ(korvane_frame_build(f, values, frame, sizeof frame), 0) << f;
        korvane_decoder d;
        EXPECT_EQ(korvane_decoder_init(&d, f), -1) << f;
    }
    EXPECT_EQ(korvane_format_size("98b"), 98);
    EXPECT_EQ(korvane_format_size("98_"), 98);
}

// One update step serves all three checksums: they differ in the start value, and X-25 also
// inverts the result, which is left to the caller.
TEST(DeviceCrc, CheckValues) {
    const char *digits = "123456789";
    uint16_t kermit = 0, frame = KORVANE_CRC_START, x25 = 0xFFFF;
    for (const char *p = digits; *p; ++p) {
        kermit = korvane_crc_update(kermit, static_cast<uint8_t>(*p));
        frame = korvane_crc_update(frame, static_cast<uint8_t>(*p));
        x25 = korvane_crc_update(x25, static_cast<uint8_t>(*p));
    }
    EXPECT_EQ(kermit, 0x2189);
    EXPECT_EQ(frame, 0x5959);
    EXPECT_EQ(x25 ^ 0xFFFF, 0x906E);
    EXPECT_EQ(korvane_crc_update(KORVANE_CRC_START, 0x31), 0xE075);
}

// The table-free step must equal the library's table step everywhere.
TEST(DeviceCrc, EqualsTheLibraryForEveryValueAndByte) {
    // Mismatches are counted and tested once, because a check inside the loop could report up to
    // 65536 * 256 failures.
    int differences = 0;
    for (uint32_t crc = 0; crc <= 0xFFFF; ++crc)
        for (uint32_t byte = 0; byte <= 0xFF; ++byte)
            if (korvane_crc_update(static_cast<uint16_t>(crc), static_cast<uint8_t>(byte)) !=
                base64comm_crc(static_cast<uint16_t>(crc), static_cast<uint8_t>(byte)))
                ++differences;
    EXPECT_EQ(differences, 0);
}

// What the receiver reports for each ">" of a stream, and the values of the
// last good frame.
struct Stream {
    const char *name;
    const char *format;
    std::string text;
    std::vector<uint8_t> events;  // one per ">"
    std::vector<uint32_t> values; // of the last good frame
};

const uint8_t G = KORVANE_FRAME_GOOD, C = KORVANE_FRAME_BAD_CRC, L = KORVANE_FRAME_BAD_LENGTH;

// An end character reports on the bytes decoded so far without clearing them; a start character
// clears them. Hence a second end repeats the good result, and a frame that lost its start is
// added to the previous one and becomes too long. In WrongCountEndIsABodyCharacter, QR>P decodes
// like QRCP to 41 10 8F and xA== adds C4: the values 65 and 16, then the CRC.
const Stream kStreams[] = {
    {"OneFrame", "b", "<QfKT>", {G}, {65}},
    {"TwoFramesLastWins", "b", "<QfKT><Qmmh>", {G, G}, {66}},
    {"DamagedCrc", "b", "<QfKU>", {C}, {}},
    {"OneGroupTooMany", "b", "<QfKTAAAA>", {L}, {}},
    {"SecondEndTestsTheSameFrame", "b", "<QfKT>>", {G, G}, {65}},
    {"TailGivenUpAtNextStart", "b", "<QfKT>AAAA<Qmmh>", {G, G}, {66}},
    {"LostStartDecodesOn", "b", "<QfKT>QfKT>", {G, L}, {65}},
    {"PadSkipped", "b_b", "<QQBCvIg=>", {G}, {65, 66}},
    {"EmptyFormat", "", "<pkM=>", {G}, {}},
    {"LittleEndianWord", "w", "<AQJ6sQ==>", {G}, {513}},
    {"BigEndianWord", "W", "<AQJ6sQ==>", {G}, {258}},
    {"BigEndianDouble", "D", "<AAABAn86>", {G}, {258}},
    {"UnsignedDouble", "d", "</////yzz>", {G}, {4294967295u}},
    {"LittleEndianFloat", "f", "<AACAPw1F>", {G}, {0x3F800000u}},
    {"BigEndianFloat", "F", "<P4AAAFLy>", {G}, {0x3F800000u}},
    {"SpacesAndLineEndsSkipped", "b", "<Q f\r\nK\tT>", {G}, {65}},
    {"NoiseBeforeStart", "b", "garbage>\r\n<QfKT>", {L, G}, {65}},
    {"DecodesBeforeFirstStart", "b", "QfKT>", {G}, {65}},
    {"EqualsEndsBody", "b", "<QfKT=AAAA>", {G}, {65}},
    // ">" is 0x3E: as a body character it decodes to the value 2, like "C".
    {"WrongCountEndIsABodyCharacter", "bb", "<QR>PxA==>", {L, G}, {65, 16}},
};

void PrintTo(const Stream &s, std::ostream *os) { *os << s.name; }

class DeviceReceiveRules : public ::testing::TestWithParam<Stream> {};

TEST_P(DeviceReceiveRules, ReportsEachEnd) {
    const Stream &s = GetParam();
    korvane_decoder d;
    ASSERT_EQ(korvane_decoder_init(&d, s.format), 0);
    std::vector<uint8_t> events;
    std::vector<uint32_t> last;
    for (char ch : s.text) {
        const uint8_t r = korvane_decoder_put(&d, static_cast<uint8_t>(ch));
        if (ch == '>') {
            events.push_back(r);
        } else {
            EXPECT_EQ(r, KORVANE_NOTHING);
        }
        if (r == KORVANE_FRAME_GOOD) {
            // Values are taken at each good end, so the last good frame wins and a later bad end
            // leaves them as they are.
            last.assign(korvane_format_values(s.format), 0);
            korvane_decoder_values(&d, last.data());
        }
    }
    EXPECT_EQ(events, s.events);
    EXPECT_EQ(last, s.values);
}

INSTANTIATE_TEST_SUITE_P(Streams, DeviceReceiveRules, ::testing::ValuesIn(kStreams),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DeviceFrameBuild, RefusesAFormatOverTheLimit) {
    const std::string format(99, 'b');
    // Larger than any frame, so the refusal comes from the format and not from the room.
    char out[200];
    std::memset(out, '#', sizeof out);
    std::vector<uint32_t> values(99, 1);
    EXPECT_EQ(korvane_format_size(format.c_str()), -1);
    EXPECT_EQ(korvane_frame_build(format.c_str(), values.data(), out, sizeof out), 0);
    EXPECT_EQ(out[0], '#');
}

TEST(DeviceFrameBuild, LargestPayloadFits) {
    const std::string format(98, 'b');
    std::vector<uint32_t> values(98, 0xA5);
    char out[KORVANE_FRAME_MAX];
    // 98 payload and 2 CRC bytes need 34 groups of four characters, 136 in all, plus the two
    // delimiters. The buffer has no extra room for a NUL.
    EXPECT_EQ(korvane_frame_build(format.c_str(), values.data(), out, sizeof out), 138);
}

TEST(DeviceFrameBuild, RefusesABufferTooSmallAndWritesNothing) {
    const uint32_t v = 65;
    char out[6];
    std::memset(out, '#', sizeof out);
    // The array really has 6 characters, so the check below also covers the one past the stated
    // size of 5.
    EXPECT_EQ(korvane_frame_build("b", &v, out, 5), 0);
    EXPECT_EQ(std::string(out, 6), "######");
    // Exactly the frame's length: built, with no room for the NUL.
    EXPECT_EQ(korvane_frame_build("b", &v, out, 6), 6);
    EXPECT_EQ(std::string(out, 6), "<QfKT>");
}

TEST(DeviceFrameBuild, IntegerFieldsKeepTheLowBits) {
    // -1 as two's complement, 300 in a byte: as the block sends them.
    const uint32_t values[] = {0xFFFFFFFFu, 300, 70000};
    char device[32], library[32];
    ASSERT_GT(korvane_frame_build("bbw", values, device, sizeof device), 0);
    // The same values cut down by hand: 300 is 0x12C and leaves 0x2C, and 70000 - 65536 = 4464 is
    // 0x1170. Both frames must then be equal.
    const uint32_t low[] = {0xFF, 0x2C, 0x1170};
    ASSERT_GT(korvane_frame_build("bbw", low, library, sizeof library), 0);
    EXPECT_STREQ(device, library);
}

TEST(DeviceDecoder, RefusesAFormatOverTheLimit) {
    const std::string format(99, 'b');
    korvane_decoder d;
    // A refused init still leaves the decoder in a defined state. The text fed to it is the good
    // frame of the empty format, so a refused format must not be taken for an empty one.
    EXPECT_EQ(korvane_decoder_init(&d, format.c_str()), -1);
    // Nothing is ever accepted: every end reports the wrong length.
    for (char ch : std::string("<pkM=>")) {
        const uint8_t r = korvane_decoder_put(&d, static_cast<uint8_t>(ch));
        if (ch == '>') {
            EXPECT_EQ(r, KORVANE_FRAME_BAD_LENGTH);
        }
    }
}

TEST(DeviceDecoder, LengthIsTheDecodedBytes) {
    korvane_decoder d;
    ASSERT_EQ(korvane_decoder_init(&d, "b"), 0);
    // Eight characters decode to 6 bytes, but b needs only 3 with its CRC. The count stops at 4,
    // enough to show the frame is too long, and the first byte stays intact.
    for (char ch : std::string("<QfKTAAAA")) korvane_decoder_put(&d, static_cast<uint8_t>(ch));
    EXPECT_EQ(korvane_decoder_length(&d), 4);  // capped one past the frame
    EXPECT_EQ(korvane_decoder_bytes(&d)[0], 0x41);
}

TEST(DeviceFloat, BitsRoundTrip) {
    // Exact comparison is right here, as the conversions carry the bits over without rounding.
    EXPECT_EQ(korvane_float_bits(1.0f), 0x3F800000u);
    EXPECT_EQ(korvane_bits_float(0xC0490FDBu), -3.14159274f);
}

}  // namespace
