// SPDX-License-Identifier: BSD-3-Clause
// The base64 stream coder: one character per call in either direction, the
// end table, the lenient decoder's ranges, and the capacity rules.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "korvane.h"

namespace {

// Checks a coder that turns bytes into base64 text and back one character per call, keeping its
// state in a `binarysource` record. On the encoding side, encode() collects characters until the
// first non-zero status, and the tests compare the result with tables or a length formula. On the
// decoding side, text is fed in character by character, and the tests check statuses, decoded
// length and bytes. Buffers whose limits matter sit in GuardedBytes, so a stray access faults
// instead of passing unnoticed. A record must go through binarysource_init before its first use,
// and the last test chains both directions.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes placed right in front of an inaccessible page: any access at or past
// `size` faults.
class GuardedBytes {
public:
    // `size` must not exceed one page: data() counts back from the end of the first page, and a
    // larger value would point before the mapping.
    explicit GuardedBytes(size_t size) : size_(size) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        map_ = static_cast<uint8_t *>(
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // mmap reports failure as MAP_FAILED rather than null. Turning it into null lets ok() and
        // the destructor share one test.
        if (map_ == MAP_FAILED) {
            map_ = nullptr;
            return;
        }
        mprotect(map_ + page_, page_, PROT_NONE);
        // Fresh anonymous pages are all zero. A non-zero fill makes it visible when a decoder
        // leaves old bits in a byte it should have set completely.
        std::memset(map_, 0xC7, page_);
    }
    ~GuardedBytes() {
        if (map_) munmap(map_, 2 * page_);
    }
    // A copy would unmap the same two pages a second time in its destructor.
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;
    // Has to hold before data() is used, since a failed mapping leaves no page to point into.
    bool ok() const { return map_ != nullptr; }
    // With a 4096-byte page and a size of 3 this is offset 4093, so index 3 is already in the
    // closed page. With size 0 it is the start of the closed page itself.
    uint8_t *data() { return map_ + page_ - size_; }

private:
    size_t size_;
    size_t page_ = 0;
    uint8_t *map_ = nullptr;
};

struct Encoded {
    std::string text;
    std::vector<int> statuses;  // every status, the first non-zero one last
};

// Encodes `capacity` bytes at `buffer`, calling until a non-zero status.
Encoded encode(uint8_t *buffer, uint16_t capacity) {
    binarysource coder;
    binarysource_init(&coder, buffer, capacity);
    Encoded e;
    // The longest input used here, 100 bytes, needs 136 characters and one end call. The limit of
    // 1000 only stops a coder that never ends, and its overlong text then fails the caller's
    // comparison.
    for (int guard = 0; guard < 1000; ++guard) {
        // Not a base64 character, so a store made together with a non-zero status cannot go
        // unseen.
        char ch = '\x01';
        const uint8_t status = binarysource_getnextbase64(&coder, &ch);
        e.statuses.push_back(status);
        if (status != 0) {
            EXPECT_EQ(ch, '\x01') << "a non-zero status stores nothing";
            break;
        }
        e.text.push_back(ch);
    }
    return e;
}

}  // namespace

// ---- encoder -------------------------------------------------------------

struct EncodeCase {
    const char *name;
    std::string bytes;
    std::string text;
};

// GoogleTest picks this up by argument-dependent lookup and labels a case by its name instead of
// dumping the object's bytes.
void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.name; }

class Base64Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Base64Encode, GivesTheTextThenEnd) {
    const EncodeCase &c = GetParam();
    GuardedBytes g(c.bytes.size());
    ASSERT_TRUE(g.ok());
    std::memcpy(g.data(), c.bytes.data(), c.bytes.size());
    const Encoded e = encode(g.data(), static_cast<uint16_t>(c.bytes.size()));
    EXPECT_EQ(e.text, c.text);
    ASSERT_FALSE(e.statuses.empty());
    EXPECT_EQ(e.statuses.back(), 1);
    // One zero status per character, padding included, and then a single end: "abcd" takes eight
    // calls for its text and a ninth for the end.
    EXPECT_EQ(e.statuses.size(), c.text.size() + 1);
}

// In fb_ff the bits 111110 111111 1111 give 62, 63 and, filled up with two zero bits, 60, which
// are '+', '/' and '8' before one pad. The zero byte needs the counted string constructor, because
// a literal would end at its NUL and give an empty input.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Encode,
    ::testing::Values(EncodeCase{"empty", "", ""}, EncodeCase{"abc", "abc", "YWJj"},
                      EncodeCase{"abcd", "abcd", "YWJjZA=="}, EncodeCase{"abcde", "abcde", "YWJjZGU="},
                      EncodeCase{"fb_ff", "\xFB\xFF", "+/8="},
                      EncodeCase{"zero_byte", std::string(1, '\0'), "AA=="}, EncodeCase{"ab", "ab", "YWI="},
                      EncodeCase{"frame_b_65", "\x41\xF2\x93", "QfKT"},
                      EncodeCase{"frame_empty", "\xA6\x43", "pkM="}),
    [](const auto &info) { return std::string(info.param.name); });

// The unused bits of a last partial group must be zero, not borrowed from the next byte. Taking
// them from a follower of 0xF0 would turn "AA==" into "AP==".
TEST(Base64Encode, IgnoresWhatFollowsTheDataInTheBuffer) {
    for (int follower = 0; follower < 256; ++follower) {
        uint8_t one[2] = {0x00, static_cast<uint8_t>(follower)};
        EXPECT_EQ(encode(one, 1).text, "AA==") << follower;
        uint8_t two[3] = {'a', 'b', static_cast<uint8_t>(follower)};
        EXPECT_EQ(encode(two, 2).text, "YWI=") << follower;
    }
}

TEST(Base64Encode, CapacityZeroEndsAtOnceWithoutReading) {
    // With size 0 the buffer starts in the closed page, so even one read would fault.
    GuardedBytes g(0);
    ASSERT_TRUE(g.ok());
    binarysource coder;
    binarysource_init(&coder, g.data(), 0);
    char ch = 'q';
    EXPECT_EQ(binarysource_getnextbase64(&coder, &ch), 1);
    EXPECT_EQ(ch, 'q');
    EXPECT_EQ(coder.finished, 1);
}

TEST(Base64Encode, AfterTheEndEveryCallReturnsEndAndStoresNothing) {
    uint8_t bytes[] = {'a', 'b', 'c', 'd'};
    binarysource coder;
    binarysource_init(&coder, bytes, 4);
    char ch;
    while (binarysource_getnextbase64(&coder, &ch) == 0) {
    }
    // Comparing the whole record shows that further calls after the end move no counter or phase
    // either.
    const binarysource before = coder;
    for (int i = 0; i < 5; ++i) {
        ch = '#';
        EXPECT_EQ(binarysource_getnextbase64(&coder, &ch), 1);
        EXPECT_EQ(ch, '#');
    }
    EXPECT_EQ(std::memcmp(&before, &coder, sizeof coder), 0);
    // A fresh start over the same record encodes again.
    binarysource_init(&coder, bytes, 3);
    // Initialising again has to clear the finished flag, otherwise this call would still report
    // the end. 'Y' is 24, the top six bits of 'a'.
    ASSERT_EQ(binarysource_getnextbase64(&coder, &ch), 0);
    EXPECT_EQ(ch, 'Y');
}

TEST(Base64Encode, EndInPhaseOneStoresNothingAndChangesNothing) {
    uint8_t bytes[] = {0xFF, 0xFF};
    binarysource coder;
    binarysource_init(&coder, bytes, 1);
    // The fields are set by hand to a position at the capacity but inside a group. The coder
    // answers with 255 instead of the end status 1, and the comparison below shows that it does
    // not mark itself finished.
    coder.length = 1;
    coder.phase = 1;
    const binarysource before = coder;
    char ch = '#';
    EXPECT_EQ(binarysource_getnextbase64(&coder, &ch), 255);
    EXPECT_EQ(ch, '#');
    EXPECT_EQ(std::memcmp(&before, &coder, sizeof coder), 0);
}

TEST(Base64Encode, FinishedFlagEndsEvenWithBytesLeft) {
    uint8_t bytes[] = {'a', 'b', 'c'};
    binarysource coder;
    binarysource_init(&coder, bytes, 3);
    // The flag alone decides: three unread bytes remain, yet the call reports the end.
    coder.finished = 1;
    char ch = '#';
    EXPECT_EQ(binarysource_getnextbase64(&coder, &ch), 1);
    EXPECT_EQ(ch, '#');
}

TEST(Base64Encode, NeverReadsAtOrPastCapacity) {
    for (int n = 1; n <= 100; ++n) {
        GuardedBytes g(static_cast<size_t>(n));
        ASSERT_TRUE(g.ok());
        std::memset(g.data(), 0xFF, static_cast<size_t>(n));
        const Encoded e = encode(g.data(), static_cast<uint16_t>(n));
        // The integer division rounds up to whole groups of three bytes, so n = 3 gives 4
        // characters and n = 4 gives 8.
        EXPECT_EQ(e.text.size(), static_cast<size_t>(4 * ((n + 2) / 3))) << n;
    }
}

// ---- decoder -------------------------------------------------------------

TEST(Base64Decode, LengthIsZeroAfterInit) {
    uint8_t buffer[4] = {9, 9, 9, 9};
    binarysource coder;
    binarysource_init(&coder, buffer, 4);
    // When decoding, the length counts finished bytes, so it starts at 0 whatever the capacity is.
    EXPECT_EQ(binarysource_getlength(&coder), 0);
    EXPECT_EQ(coder.phase, 0);
    EXPECT_EQ(coder.finished, 0);
    EXPECT_EQ(buffer[0], 9) << "init leaves the buffer alone";
}

struct DecodeCase {
    const char *name;
    uint16_t capacity;
    std::string text;
    // One status per character of `text`: 0 for accepted, 255 for refused, 1 for the end and
    // everything after it.
    std::vector<int> statuses;
    uint16_t length;
    std::string bytes;  // the first `length` bytes of the buffer
};

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

// The buffer sits in a larger array full of a canary, so that any write
// before index 0 or at or past the capacity shows; the capacity also ends
// at a guard page, so that any access there faults.
TEST_P(Base64Decode, StatusesLengthBytesAndNothingPastCapacity) {
    const DecodeCase &c = GetParam();
    constexpr uint8_t kCanary = 0xC3;
    std::vector<uint8_t> arena(c.capacity + 64u, kCanary);
    // Leaves 32 canary bytes on either side of the buffer.
    uint8_t *buffer = arena.data() + 32;
    binarysource coder;
    binarysource_init(&coder, buffer, c.capacity);
    std::vector<int> statuses;
    for (unsigned char ch : c.text) statuses.push_back(binarysource_putnextbase64(&coder, ch));
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(binarysource_getlength(&coder), c.length);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), c.length), c.bytes);
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(arena[i], kCanary) << "before the buffer, " << i;
    for (size_t i = 32 + c.capacity; i < arena.size(); ++i)
        EXPECT_EQ(arena[i], kCanary) << "index " << i - 32 << " at or past capacity";

    // The canary reveals writes only; this second run also catches reads past the capacity.
    GuardedBytes g(c.capacity);
    ASSERT_TRUE(g.ok());
    binarysource guarded;
    binarysource_init(&guarded, g.data(), c.capacity);
    for (unsigned char ch : c.text) binarysource_putnextbase64(&guarded, ch);
    // The two buffers started with different fill bytes, so they agree only if the decoded bytes
    // keep nothing of the old contents.
    EXPECT_EQ(std::memcmp(g.data(), buffer, c.length), 0);
}

// A refused character leaves the group intact, so "YW Jj" still decodes to "abc". With capacity 2,
// 'J' is accepted because it completes the second byte, while 'j' would only add to a third and
// gets 255. A pad ends decoding even when the buffer is full or has no room at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    ::testing::Values(
        DecodeCase{"abcd_padded", 100, "YWJjZA==", {0, 0, 0, 0, 0, 0, 1, 1}, 4, "abcd"},
        DecodeCase{"lone_pad", 100, "=", {1}, 0, ""},
        DecodeCase{"space_refused", 100, "YW Jj", {0, 0, 255, 0, 0}, 3, "abc"},
        DecodeCase{"control_codes_refused", 100, "Y\r\nW\tJ,j-.", {0, 255, 255, 0, 255, 0, 255, 0, 255, 255}, 3,
                   "abc"},
        DecodeCase{"after_end_everything_ends", 100, "YWJjZA==xyz", {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, 4, "abcd"},
        DecodeCase{"pad_mid_group_ends", 100, "YWJ=j", {0, 0, 0, 1, 1}, 2, "ab"},
        DecodeCase{"capacity_2", 2, "YWJj=", {0, 0, 0, 255, 1}, 2, "ab"},
        DecodeCase{"capacity_1", 1, "YW", {0, 0}, 1, "a"},
        DecodeCase{"capacity_1_more_refused", 1, "YWJj", {0, 0, 255, 255}, 1, "a"},
        DecodeCase{"capacity_0", 0, "YW=", {255, 255, 1}, 0, ""},
        DecodeCase{"lenient_gt_as_C", 100, "YWJ>", {0, 0, 0, 0}, 3, "abB"},
        DecodeCase{"strict_C", 100, "YWJC", {0, 0, 0, 0}, 3, "abB"},
        DecodeCase{"lt_as_A", 100, "<<<<", {0, 0, 0, 0}, 3, std::string(3, '\0')},
        DecodeCase{"frame_body", 100, "QfKT", {0, 0, 0, 0}, 3, "\x41\xF2\x93"}),
    [](const auto &info) { return std::string(info.param.name); });

// Six bits per character land in the top of the first byte, so one
// character shows its own value.
int decoded_value(unsigned code, int *status) {
    uint8_t buffer[1] = {0xAA};
    binarysource coder;
    binarysource_init(&coder, buffer, 1);
    *status = binarysource_putnextbase64(&coder, static_cast<uint8_t>(code));
    // A refusal must leave both the byte and the phase as they were. The -1 lies outside the
    // values 0 to 63.
    if (*status != 0) {
        EXPECT_EQ(buffer[0], 0xAA) << "code " << code << " refused, yet the buffer changed";
        EXPECT_EQ(coder.phase, 0);
        return -1;
    }
    // The byte started as 0xAA, whose low bits are 10, so this fails if the first character only
    // replaces the upper six.
    EXPECT_EQ(buffer[0] & 0x03, 0);
    return buffer[0] >> 2;
}

TEST(Base64DecodeRanges, AlphabetGetsItsValues) {
    for (size_t i = 0; i < kAlphabet.size(); ++i) {
        int status;
        EXPECT_EQ(decoded_value(static_cast<unsigned char>(kAlphabet[i]), &status), static_cast<int>(i))
            << kAlphabet[i];
        EXPECT_EQ(status, 0);
    }
}

// The expected values follow three ranges taken modulo 64: code + 4 from 0x30 to 0x40, code - 65
// from 0x41 to 0x60, and code - 71 above. For example, '<' is 60 + 4 = 64, giving 0, and 0xFF is
// 255 - 71 = 184, giving 56.
TEST(Base64DecodeRanges, LenientCodesDecodeAsValues) {
    const struct {
        unsigned code;
        int value;
    } cases[] = {{'{', 52}, {0x86, 63}, {0x87, 0}, {0xFF, 56}, {0x60, 31}, {'[', 26}, {':', 62},
                 {';', 63}, {'<', 0},   {'>', 2},  {'?', 3},   {0x40, 4}, {0x7F, 56}, {0xC7, 0}};
    for (const auto &c : cases) {
        int status;
        EXPECT_EQ(decoded_value(c.code, &status), c.value) << "code " << c.code;
        EXPECT_EQ(status, 0);
    }
}

TEST(Base64DecodeRanges, OnlyCodesBelow0x30OtherThanPlusAndSlashAreRefused) {
    for (unsigned code = 0; code < 256; ++code) {
        // The pad is neither decoded nor refused; it returns the end status.
        if (code == '=') continue;
        int status;
        decoded_value(code, &status);
        const bool refused = code < 0x30 && code != '+' && code != '/';
        EXPECT_EQ(status, refused ? 255 : 0) << "code " << code;
    }
}

TEST(Base64RoundTrip, RandomBytesAtEveryLengthUpTo100) {
    // A fixed seed repeats the same bytes on every run, so a failure can be reproduced.
    std::mt19937 rng(4648);
    for (int n = 0; n <= 100; ++n) {
        for (int trial = 0; trial < 8; ++trial) {
            GuardedBytes in(static_cast<size_t>(n));
            ASSERT_TRUE(in.ok());
            for (int i = 0; i < n; ++i) in.data()[i] = static_cast<uint8_t>(rng());
            const std::string text = encode(in.data(), static_cast<uint16_t>(n)).text;
            ASSERT_EQ(text.size(), static_cast<size_t>(4 * ((n + 2) / 3)));
            for (char ch : text) ASSERT_TRUE(kAlphabet.find(ch) != std::string::npos || ch == '=') << ch;
            // The exact capacity puts the closed page right behind the last decoded byte, while
            // 100 leaves spare room. The pads must not change the length in either case.
            for (uint16_t capacity : {static_cast<uint16_t>(n), static_cast<uint16_t>(100)}) {
                GuardedBytes out(capacity);
                ASSERT_TRUE(out.ok());
                binarysource coder;
                binarysource_init(&coder, out.data(), capacity);
                for (char ch : text) binarysource_putnextbase64(&coder, static_cast<uint8_t>(ch));
                ASSERT_EQ(binarysource_getlength(&coder), n) << "length " << n;
                ASSERT_EQ(std::memcmp(out.data(), in.data(), static_cast<size_t>(n)), 0) << "length " << n;
            }
        }
    }
}
