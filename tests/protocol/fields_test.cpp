// SPDX-License-Identifier: BSD-3-Clause
// Type letters: sizes, packing a port value into its field and unpacking a
// field into a port value, for every letter.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "letter_values.h"
#include "protocol/fields.h"

namespace {

// Checks the conversion between a port's double and the bytes of a field whose type is one letter,
// in both directions. field_size gives the byte count, field_pack writes the bytes and
// field_unpack reads them back, while field_detail::rounded is tested directly at the limits of
// its integer widths. Tables fix exact bytes for chosen values; loops compare round trips with a
// modulo calculation and signed letters with their unsigned twins. Lower-case letters put the low
// byte first, upper-case ones the high byte. Integers outside the intermediate width become 0
// instead of wrapping.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Largest double below FLT_MAX + half an ulp: still rounds to FLT_MAX.
constexpr double kBelowFloatTie = 0x1.fffffefffffffp127;
// FLT_MAX + half an ulp: the tie goes to the even side, which is infinity.
constexpr double kFloatTie = 0x1.ffffffp127;

// Turns bytes into text so that a failed comparison shows both fields in readable form: {0x0A,
// 0xFF} becomes "0A FF " with a trailing space.
std::string hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    // Two digits, a space and the terminating NUL fill these four characters exactly.
    char piece[4];
    for (uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, "%02X ", b);
        s += piece;
    }
    return s;
}

struct PackCase {
    char letter;
    double value;
    // The bytes in the order they are sent; empty for a letter that has no field.
    std::vector<uint8_t> field;
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, so '_' and codes
// outside the alphabet are spelled out. The cast to unsigned char keeps a code above 127 from
// bringing in a minus sign.
std::string pack_name(const PackCase &c, size_t index) {
    std::string letter;
    if (c.letter >= 'a' && c.letter <= 'z')
        letter = std::string(1, c.letter);
    else if (c.letter >= 'A' && c.letter <= 'Z')
        letter = "big_" + std::string(1, c.letter);
    else if (c.letter == '_')
        letter = "pad";
    else
        letter = "code" + std::to_string(static_cast<unsigned char>(c.letter));
    // The index keeps names unique when a letter has many cases: the first 'b' case is b_0.
    return letter + "_" + std::to_string(index);
}

void PrintTo(const PackCase &c, std::ostream *os) { *os << "'" << c.letter << "' " << c.value; }

class FieldPack : public ::testing::TestWithParam<PackCase> {};

}  // namespace

TEST(FieldSize, EveryCharacter) {
    for (int code = 0; code < 256; ++code) {
        // Where char is signed, codes above 127 become negative here, so the functions are tried
        // with negative letters too.
        const char letter = static_cast<char>(code);
        int size = 0;
        bool port = false;
        // This switch is the reference, written out independently of the functions under test. The
        // one letter with a size but no port is '_', which takes up a byte without using an input
        // value; unknown codes have neither.
        switch (letter) {
            case 'b': case 'c': size = 1; port = true; break;
            case '_': size = 1; break;
            case 'w': case 'W': case 's': case 'S': size = 2; port = true; break;
            case 'd': case 'D': case 'i': case 'I': case 'f': case 'F': size = 4; port = true; break;
            default: break;
        }
        EXPECT_EQ(field_size(letter), size) << "code " << code;
        EXPECT_EQ(field_takes_port(letter), port) << "code " << code;
    }
}

TEST_P(FieldPack, SendsTheField) {
    const PackCase &c = GetParam();
    uint8_t out[8];
    // No field is longer than 4 bytes, so at least four marker bytes remain behind it to show a
    // write that runs too far.
    std::memset(out, 0xEE, sizeof out);
    field_pack(c.letter, c.value, out);
    const size_t size = static_cast<size_t>(field_size(c.letter));
    // Stops here on a wrong size, because the bytes compared next are cut out by that size.
    ASSERT_EQ(size, c.field.size());
    EXPECT_EQ(hex(std::vector<uint8_t>(out, out + size)), hex(c.field)) << "value " << c.value;
    for (size_t i = size; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the field";
}

// Integer letters round half up, so -0.5 gives 0 and -0.51 gives -1, sent as 0xFF. For 'b', 300 is
// 0x12C and leaves 0x2C, but 40000 does not fit the signed 16-bit intermediate and gives 0. For
// 'd', 5000000000 is 0x12A05F200, which leaves 0x2A05F200 and goes out as 00 F2 05 2A. For 'f',
// 16777217 lies halfway between two single-precision values and goes to the even one, 16777216.
INSTANTIATE_TEST_SUITE_P(
    Letters, FieldPack,
    ::testing::Values(
        // b: floor(v + 0.5) in a 16-bit intermediate, low 8 bits.
        PackCase{'b', 65, {0x41}}, PackCase{'b', 1.4, {0x01}}, PackCase{'b', 1.5, {0x02}},
        PackCase{'b', 2.5, {0x03}}, PackCase{'b', 300, {0x2C}}, PackCase{'b', -1.5, {0xFF}},
        PackCase{'b', -1.0, {0xFF}}, PackCase{'b', -0.4, {0x00}}, PackCase{'b', -0.5, {0x00}},
        PackCase{'b', -0.51, {0xFF}}, PackCase{'b', -2.6, {0xFD}}, PackCase{'b', -3, {0xFD}},
        PackCase{'b', 255.4, {0xFF}}, PackCase{'b', 255.5, {0x00}}, PackCase{'b', 40000, {0x00}},
        PackCase{'b', 32766.6, {0xFF}}, PackCase{'b', 32767.5, {0x00}}, PackCase{'b', -32767.6, {0x00}},
        PackCase{'b', -32766.6, {0x01}}, PackCase{'b', -32769, {0x00}},
        // c: sent as b.
        PackCase{'c', -1, {0xFF}}, PackCase{'c', -128, {0x80}}, PackCase{'c', 128, {0x80}},
        PackCase{'c', 300, {0x2C}}, PackCase{'c', 40000, {0x00}}, PackCase{'c', kNaN, {0x00}},
        PackCase{'b', kNaN, {0x00}}, PackCase{'b', kInf, {0x00}}, PackCase{'b', -kInf, {0x00}},
        PackCase{'b', 1e300, {0x00}}, PackCase{'b', -1e300, {0x00}},
        // w, W: 32-bit intermediate, low 16 bits.
        PackCase{'w', 258, {0x02, 0x01}}, PackCase{'w', 70000, {0x70, 0x11}}, PackCase{'w', 65535, {0xFF, 0xFF}},
        PackCase{'w', 65536, {0x00, 0x00}}, PackCase{'w', -1.0, {0xFF, 0xFF}}, PackCase{'w', -2.0, {0xFE, 0xFF}},
        PackCase{'w', -3.0, {0xFD, 0xFF}}, PackCase{'w', -0.5, {0x00, 0x00}},
        PackCase{'w', 2147483646.6, {0xFF, 0xFF}}, PackCase{'w', 2147483647.5, {0x00, 0x00}},
        PackCase{'w', -2147483647.7, {0x00, 0x00}}, PackCase{'w', -2147483646.7, {0x01, 0x00}},
        PackCase{'w', kNaN, {0x00, 0x00}},
        PackCase{'w', 1e300, {0x00, 0x00}}, PackCase{'w', -kInf, {0x00, 0x00}},
        PackCase{'W', 258, {0x01, 0x02}}, PackCase{'W', 70000, {0x11, 0x70}}, PackCase{'W', 1, {0x00, 0x01}},
        PackCase{'W', -1e300, {0x00, 0x00}}, PackCase{'W', -3, {0xFF, 0xFD}},
        // s, S: sent as w, W.
        PackCase{'s', -1, {0xFF, 0xFF}}, PackCase{'s', -32768, {0x00, 0x80}}, PackCase{'s', 70000, {0x70, 0x11}},
        PackCase{'s', 2147483647.5, {0x00, 0x00}}, PackCase{'S', -2, {0xFF, 0xFE}}, PackCase{'S', 258, {0x01, 0x02}},
        // d, D: 64-bit intermediate, low 32 bits.
        PackCase{'d', 5000000000.0, {0x00, 0xF2, 0x05, 0x2A}}, PackCase{'d', 2.5, {0x03, 0x00, 0x00, 0x00}},
        PackCase{'d', -2.0, {0xFE, 0xFF, 0xFF, 0xFF}}, PackCase{'d', -1.0, {0xFF, 0xFF, 0xFF, 0xFF}},
        PackCase{'d', 4294967295.0, {0xFF, 0xFF, 0xFF, 0xFF}},
        PackCase{'d', 4294967296.0, {0x00, 0x00, 0x00, 0x00}},
        PackCase{'d', 0x1.fffffffffffffp62, {0x00, 0xFC, 0xFF, 0xFF}},
        PackCase{'d', -0x1.fffffffffffffp62, {0x00, 0x04, 0x00, 0x00}},
        PackCase{'d', 0x1p63, {0x00, 0x00, 0x00, 0x00}}, PackCase{'d', 1e300, {0x00, 0x00, 0x00, 0x00}},
        PackCase{'d', kNaN, {0x00, 0x00, 0x00, 0x00}}, PackCase{'d', -kInf, {0x00, 0x00, 0x00, 0x00}},
        PackCase{'D', 258, {0x00, 0x00, 0x01, 0x02}}, PackCase{'D', 5000000000.0, {0x2A, 0x05, 0xF2, 0x00}},
        PackCase{'D', kInf, {0x00, 0x00, 0x00, 0x00}}, PackCase{'D', -3, {0xFF, 0xFF, 0xFF, 0xFD}},
        // i, I: sent as d, D.
        PackCase{'i', -1, {0xFF, 0xFF, 0xFF, 0xFF}}, PackCase{'i', -2147483648.0, {0x00, 0x00, 0x00, 0x80}},
        PackCase{'i', 5000000000.0, {0x00, 0xF2, 0x05, 0x2A}}, PackCase{'i', 0x1p63, {0x00, 0x00, 0x00, 0x00}},
        PackCase{'I', -2, {0xFF, 0xFF, 0xFF, 0xFE}}, PackCase{'I', 258, {0x00, 0x00, 0x01, 0x02}},
        // f, F: nearest single precision, overflow to infinity of the same sign.
        PackCase{'f', 1.0, {0x00, 0x00, 0x80, 0x3F}}, PackCase{'f', 0.1, {0xCD, 0xCC, 0xCC, 0x3D}},
        PackCase{'f', -0.0, {0x00, 0x00, 0x00, 0x80}}, PackCase{'f', 16777217.0, {0x00, 0x00, 0x80, 0x4B}},
        PackCase{'f', kInf, {0x00, 0x00, 0x80, 0x7F}}, PackCase{'f', -kInf, {0x00, 0x00, 0x80, 0xFF}},
        PackCase{'f', 1e300, {0x00, 0x00, 0x80, 0x7F}}, PackCase{'f', -1e300, {0x00, 0x00, 0x80, 0xFF}},
        PackCase{'f', FLT_MAX, {0xFF, 0xFF, 0x7F, 0x7F}}, PackCase{'f', kBelowFloatTie, {0xFF, 0xFF, 0x7F, 0x7F}},
        PackCase{'f', -kBelowFloatTie, {0xFF, 0xFF, 0x7F, 0xFF}}, PackCase{'f', kFloatTie, {0x00, 0x00, 0x80, 0x7F}},
        PackCase{'f', -kFloatTie, {0x00, 0x00, 0x80, 0xFF}}, PackCase{'f', 1e-300, {0x00, 0x00, 0x00, 0x00}},
        PackCase{'f', 0x1p-149, {0x01, 0x00, 0x00, 0x00}}, PackCase{'f', 0x1.8p-150, {0x01, 0x00, 0x00, 0x00}},
        PackCase{'F', 1.0, {0x3F, 0x80, 0x00, 0x00}}, PackCase{'F', -kInf, {0xFF, 0x80, 0x00, 0x00}},
        PackCase{'F', kBelowFloatTie, {0x7F, 0x7F, 0xFF, 0xFF}},
        // _: a zero byte, whatever the value; other letters: nothing.
        PackCase{'_', 123, {0x00}}, PackCase{'_', kNaN, {0x00}}, PackCase{'x', 65, {}},
        PackCase{'B', 65, {}}, PackCase{'\0', 65, {}}),
    [](const auto &info) { return pack_name(info.param, info.index); });

TEST(FieldPack, NotANumberStaysNotANumberInSinglePrecision) {
    for (char letter : {'f', 'F'}) {
        // The signaling form is included because a conversion to single precision may change its
        // bits, yet it must remain not-a-number.
        for (double nan : {kNaN, -kNaN, std::numeric_limits<double>::signaling_NaN()}) {
            uint8_t out[4] = {};
            field_pack(letter, nan, out);
            EXPECT_TRUE(std::isnan(field_unpack(letter, out))) << letter;
            // Puts the field back together as a number, lowest byte first for 'f' and highest
            // first for 'F'. The top byte is widened to uint32_t before shifting, since a plain
            // int would overflow from 0x80 on.
            const uint32_t bits = letter == 'f' ? (out[0] | out[1] << 8 | out[2] << 16 | uint32_t{out[3]} << 24)
                                                : (out[3] | out[2] << 8 | out[1] << 16 | uint32_t{out[0]} << 24);
            // All exponent bits set together with a non-zero fraction is what makes a NaN; a zero
            // fraction would be infinity. The sign is deliberately left unchecked.
            EXPECT_EQ(bits & 0x7F800000u, 0x7F800000u);
            EXPECT_NE(bits & 0x007FFFFFu, 0u);
        }
    }
}

// Every letter on values that are out of range for some conversion; the
// sanitizer builds fail here on any undefined conversion.
TEST(FieldPack, ExtremeValuesAreWellDefinedForEveryLetter) {
    // Values on and next to the 16-, 32- and 64-bit limits, around the largest single-precision
    // number, and at both ends of the double range.
    const double values[] = {kNaN, -kNaN, kInf, -kInf, 1e300, -1e300, DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN,
                             DBL_TRUE_MIN, 0x1p15, -0x1p15, 0x1p15 - 0.5, 0x1p31, -0x1p31, 0x1p31 - 0.5,
                             -0x1p31 - 0.5, 0x1p63, -0x1p63, 0x1p63 - 0.5, -0x1p63 - 1024, 0x1p64, -0x1p64,
                             kFloatTie, -kFloatTie, kBelowFloatTie, 3.4e38, -3.5e38};
    const uint8_t zeros[4] = {0, 0, 0, 0};
    for (char letter : std::string("bcwWsSdDiIfF_x")) {
        for (double v : values) {
            uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
            field_pack(letter, v, out);
            // Leaves out '_' and 'x' as well as the float letters, so the zero check covers only
            // fields that hold a converted integer.
            const bool integer = std::string("bcwWsSdDiI").find(letter) != std::string::npos;
            // Written as a negated comparison so that NaN gets in too, because every ordering test
            // on NaN is false. A magnitude of 1e30 is beyond even the 64-bit intermediate, so each
            // of these values must be sent as zeros.
            if (integer && !(std::fabs(v) < 1e30)) {
                EXPECT_EQ(std::memcmp(out, zeros, static_cast<size_t>(field_size(letter))), 0) << letter << " " << v;
            }
            if (letter == 'f' || letter == 'F') {
                const double back = field_unpack(letter, out);
                EXPECT_EQ(std::isnan(back), std::isnan(v)) << v;
                if (!std::isnan(v)) {
                    // The sign survives even where the magnitude does not: -1e300 becomes minus
                    // infinity and -DBL_MIN becomes minus zero.
                    EXPECT_EQ(std::signbit(back), std::signbit(v)) << v;
                }
            }
        }
    }
}

// Compares a pack and unpack with a separate modulo calculation, for fractional values on both
// sides of zero and beyond the 16-bit range.
TEST(FieldPack, IntegersRoundTripModuloTheFieldWidth) {
    const struct {
        char letter;
        double modulus;
        bool is_signed;
    } letters[] = {{'b', 256.0, false},        {'c', 256.0, true},         {'w', 65536.0, false},
                   {'W', 65536.0, false},      {'s', 65536.0, true},       {'S', 65536.0, true},
                   {'d', 4294967296.0, false}, {'D', 4294967296.0, false}, {'i', 4294967296.0, true},
                   {'I', 4294967296.0, true}};
    for (const auto &l : letters) {
        for (double v = -70000.3; v <= 70000.0; v += 13.1) {
            // The one-byte letters use a 16-bit intermediate, and outside it they send 0, so the
            // modulo rule holds only within these bounds.
            if ((l.letter == 'b' || l.letter == 'c') && (v < -32768.0 || v > 32767.0)) continue;
            uint8_t out[4] = {};
            field_pack(l.letter, v, out);
            const double r = std::floor(v + 0.5);
            // fmod keeps the sign of its first argument, so the modulus is added and the remainder
            // taken again. For 'b' and -3 this runs -3, 253, 253; for 'w', 70000 gives 4464.
            double expected = std::fmod(std::fmod(r, l.modulus) + l.modulus, l.modulus);
            // Maps the upper half of the range to negative numbers, as sign extension does: for
            // 'c', 253 is at least 128 and becomes -3.
            if (l.is_signed && expected >= l.modulus / 2) expected -= l.modulus;
            ASSERT_EQ(field_unpack(l.letter, out), expected) << l.letter << " " << v;
        }
    }
}

// The edges of each intermediate: floor(v + 0.5) must lie in
// [-2^(bits-1), 2^(bits-1)).
TEST(FieldPack, IntermediateHoldsFloorOfHalfUpWithinItsWidth) {
    for (int bits : {16, 32, 64}) {
        // The first value that no longer fits: 32768 for 16 bits.
        const double limit = std::ldexp(1.0, bits - 1);
        // Steps the double can make next to the limit, below it and past -limit.
        const double below = bits == 64 ? 1024.0 : 0.25;
        // Doubles just beyond 2^63 are 2048 apart, so a small step would be lost and the value
        // would stay at the limit. 4096 is two whole steps, while for the narrower widths a
        // quarter is enough.
        const double past = bits == 64 ? 4096.0 : 0.25;
        EXPECT_EQ(field_detail::rounded(limit - 0.5 - below, bits), static_cast<int64_t>(limit - below)) << bits;
        // For 16 bits, 32767.5 rounds up to 32768, one past the end, and gives 0. For 64 bits the
        // subtraction already rounds to 2^63, which is outside as well.
        EXPECT_EQ(field_detail::rounded(limit - 0.5, bits), 0) << bits;
        // The lower limit itself is allowed: for 16 bits, -32768.5 + 0.5 is exactly -32768. A
        // quarter further down the floor is -32769, and the next check expects 0.
        EXPECT_EQ(field_detail::rounded(-limit - 0.5, bits), static_cast<int64_t>(-limit)) << bits;
        EXPECT_EQ(field_detail::rounded(-limit - 0.5 - past, bits), 0) << bits;
        EXPECT_EQ(field_detail::rounded(-0.5, bits), 0) << bits;
        EXPECT_EQ(field_detail::rounded(-0.5000001, bits), -1) << bits;
        EXPECT_EQ(field_detail::rounded(-1.0, bits), -1) << bits;
        // Halves go up, not away from zero: -1.5 gives -1, while -1.6 gives -2.
        EXPECT_EQ(field_detail::rounded(-1.5, bits), -1) << bits;
        EXPECT_EQ(field_detail::rounded(-1.6, bits), -2) << bits;
        EXPECT_EQ(field_detail::rounded(2.5, bits), 3) << bits;
        EXPECT_EQ(field_detail::rounded(std::numeric_limits<double>::quiet_NaN(), bits), 0) << bits;
    }
}

// Every value of the shared table through every value letter and back.
TEST(FieldPack, ValueTableThroughEveryLetter) {
    for (const letter_values::Row &row : letter_values::kRows) {
        for (char letter : letter_values::kValueLetters) {
            uint8_t out[4] = {};
            field_pack(letter, row.sent, out);
            const double got = field_unpack(letter, out);
            EXPECT_TRUE(letter_values::same(got, letter_values::received(row, letter)))
                << "'" << letter << "' sent " << row.sent << " came back as " << got;
        }
    }
}

// A signed letter sends exactly the bytes of its unsigned twin.
TEST(FieldPack, SignedLettersSendTheirTwinsBytes) {
    // In each pair the signed letter comes first and its unsigned twin second.
    const char twins[][2] = {{'c', 'b'}, {'s', 'w'}, {'S', 'W'}, {'i', 'd'}, {'I', 'D'}};
    for (const auto &t : twins) {
        for (double v = -5e9; v < 5e9; v += 999983.7) {
            // From one step come the value itself, an exact half, and two scaled forms. Dividing
            // by 1e5 reaches up to 50000 in size and so crosses the 16-bit limit of 'b' and 'c',
            // while dividing by 1e7 stays within 500.
            for (double x : {v, std::floor(v) - 0.5, -v / 1e5, v / 1e7}) {
                uint8_t a[4] = {}, b[4] = {};
                field_pack(t[0], x, a);
                field_pack(t[1], x, b);
                // Compares all four bytes. Both arrays start at zero, so the bytes behind a
                // shorter field match unless one letter writes too far.
                ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << t[0] << " " << x;
            }
        }
    }
}

struct UnpackCase {
    char letter;
    std::vector<uint8_t> field;
    double value;
};

void PrintTo(const UnpackCase &c, std::ostream *os) { *os << "'" << c.letter << "' " << hex(c.field); }

class FieldUnpack : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(FieldUnpack, ReceivesThePortValue) {
    const UnpackCase &c = GetParam();
    // Must hold before the field is unpacked, or field_unpack could read past the end of the
    // vector.
    ASSERT_EQ(static_cast<size_t>(field_size(c.letter)), c.field.size());
    // An exact comparison, which suits infinities and exactly converted values but could never
    // accept NaN; that has its own test below.
    EXPECT_EQ(field_unpack(c.letter, c.field.data()), c.value) << hex(c.field);
}

// The same bytes 01 02 are 1 + 2 * 256 = 513 for 'w' and 258 for 'W'. For 's', FB FF is 0xFFFB,
// and 65531 - 65536 gives -5. The 0.1 case expects the single-precision value widened to double,
// which is not equal to the double 0.1.
INSTANTIATE_TEST_SUITE_P(
    Letters, FieldUnpack,
    ::testing::Values(UnpackCase{'b', {0xFF}, 255}, UnpackCase{'b', {0x80}, 128}, UnpackCase{'b', {0x00}, 0},
                      UnpackCase{'w', {0x01, 0x02}, 513}, UnpackCase{'w', {0xFF, 0xFF}, 65535},
                      UnpackCase{'W', {0x01, 0x02}, 258}, UnpackCase{'W', {0x80, 0x00}, 32768},
                      UnpackCase{'d', {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
                      UnpackCase{'d', {0x00, 0xF2, 0x05, 0x2A}, 705032704},
                      UnpackCase{'D', {0x00, 0x00, 0x01, 0x02}, 258},
                      UnpackCase{'D', {0x80, 0x00, 0x00, 0x00}, 2147483648.0},
                      UnpackCase{'f', {0x00, 0x00, 0x80, 0x3F}, 1.0},
                      UnpackCase{'f', {0xCD, 0xCC, 0xCC, 0x3D}, static_cast<double>(0.1f)},
                      UnpackCase{'f', {0x00, 0x00, 0x80, 0x7F}, kInf},
                      UnpackCase{'f', {0x00, 0x00, 0x80, 0xFF}, -kInf},
                      UnpackCase{'f', {0x01, 0x00, 0x00, 0x00}, 0x1p-149},
                      UnpackCase{'f', {0xFF, 0xFF, 0x7F, 0x7F}, static_cast<double>(FLT_MAX)},
                      UnpackCase{'F', {0x3F, 0x80, 0x00, 0x00}, 1.0},
                      UnpackCase{'F', {0xC0, 0x00, 0x00, 0x00}, -2.0},
                      // Signed letters are sign-extended from their top bit.
                      UnpackCase{'c', {0xFF}, -1}, UnpackCase{'c', {0x80}, -128}, UnpackCase{'c', {0x7F}, 127},
                      UnpackCase{'c', {0x00}, 0}, UnpackCase{'s', {0xFB, 0xFF}, -5},
                      UnpackCase{'s', {0x00, 0x80}, -32768}, UnpackCase{'s', {0xFF, 0x7F}, 32767},
                      UnpackCase{'S', {0xFF, 0xFB}, -5}, UnpackCase{'S', {0x80, 0x00}, -32768},
                      UnpackCase{'i', {0xFF, 0xFF, 0xFF, 0xFF}, -1},
                      UnpackCase{'i', {0x00, 0x00, 0x00, 0x80}, -2147483648.0},
                      UnpackCase{'i', {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647.0},
                      UnpackCase{'I', {0x80, 0x00, 0x00, 0x00}, -2147483648.0},
                      UnpackCase{'I', {0xFF, 0xFF, 0xFF, 0xFB}, -5}));

TEST(FieldUnpack, NotANumberFieldsGiveNotANumber) {
    // A quiet NaN, one with only the lowest fraction bit set, and one with every bit set including
    // the sign.
    const uint8_t little[][4] = {{0x00, 0x00, 0xC0, 0x7F}, {0x01, 0x00, 0x80, 0x7F}, {0xFF, 0xFF, 0xFF, 0xFF}};
    for (const auto &f : little) {
        EXPECT_TRUE(std::isnan(field_unpack('f', f)));
        // Reversing the bytes gives 'F' the same bit pattern that 'f' has just read.
        const uint8_t big[4] = {f[3], f[2], f[1], f[0]};
        EXPECT_TRUE(std::isnan(field_unpack('F', big)));
    }
}
