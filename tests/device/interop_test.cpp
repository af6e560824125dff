// SPDX-License-Identifier: BSD-3-Clause
// The device codec against the library's own transmit and receive paths, on
// random formats, values and line noise (fixed seeds, so a failure repeats).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "korvane.h"
#include "korvane_device.h"
#include "protocol/fields.h"
#include "protocol/frame.h"

namespace {

constexpr int kCases = 600;

// A random format of at most 98 payload bytes; sometimes with letters that
// take no byte, sometimes near the limit, sometimes with counts (8f).
std::string random_format(std::mt19937 &rng) {
    static const char kLetters[] = "bwWdDfF_bxcsSiI";
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    std::uniform_int_distribution<int> length_of(0, 12);
    const int letters = (rng() % 8 == 0) ? 60 : length_of(rng);
    std::string f;
    int size = 0;
    for (int i = 0; i < letters; ++i) {
        const char c = kLetters[pick(rng)];
        const int count = (c != 'x' && rng() % 4 == 0) ? 1 + static_cast<int>(rng() % 12) : 1;
        if (size + count * field_size(c) > kPayloadMax) break;
        size += count * field_size(c);
        if (count > 1 || (c != 'x' && rng() % 16 == 0)) f += std::to_string(count);
        f += c;
    }
    return f;
}

// The letters of a format with its counts spelled out, a field each.
std::string spelled_out(const std::string &format) {
    const FormatBuffer b = format_buffer_flat(format.c_str());
    return std::string(b.letters, b.frame().count);
}

uint32_t field_mask(char letter) {
    switch (letter) {
        case 'b': case 'c': return 0xFFu;
        case 'w': case 'W': case 's': case 'S': return 0xFFFFu;
        default: return 0xFFFFFFFFu;
    }
}

bool is_float(char letter) { return letter == 'f' || letter == 'F'; }
bool is_signed(char letter) { return std::strchr("csSiI", letter) != nullptr && letter != '\0'; }

// The low bits of a field widened as the device widens them: sign-extended
// for the signed letters.
uint32_t widened(char letter, uint32_t low_bits) {
    const uint32_t mask = field_mask(letter);
    if (is_signed(letter) && (low_bits & ~(mask >> 1) & mask) != 0) return low_bits | ~mask;
    return low_bits;
}

// The port value the block holds for the number the device has.
double port_value(char letter, uint32_t device_value) {
    return is_signed(letter) ? static_cast<double>(static_cast<int32_t>(device_value))
                             : static_cast<double>(device_value);
}

// The field bytes of a letter read back as the number the device sees.
uint32_t field_bits(char letter, const uint8_t *bytes) {
    uint32_t v = 0;
    const int n = field_size(letter);
    const bool big = std::strchr("WSDIF", letter) != nullptr;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(bytes[big ? n - 1 - i : i]) << (8 * i);
    return widened(letter, v);
}

// A port value the block may meet: integers in and out of range, fractions,
// negatives, infinities and NaN.
double random_port_value(std::mt19937 &rng) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    switch (rng() % 8) {
        case 0: return static_cast<double>(rng() % 256);
        case 1: return static_cast<double>(rng() % 65536);
        case 2: return static_cast<double>(rng());
        case 3: return unit(rng) * 1e3;
        case 4: return unit(rng) * 1e12;
        case 5: return -static_cast<double>(rng() % 70000) - 0.5;
        case 6: return (rng() % 2) ? std::numeric_limits<double>::infinity() : -1e300;
        default: return std::numeric_limits<double>::quiet_NaN();
    }
}

void push(SerialFIFO *fifo, const std::string &text) {
    for (char c : text) {
        const uint8_t b = static_cast<uint8_t>(c);
        ASSERT_EQ(SerialFIFOWrite(fifo, &b), 0);
    }
}

struct LibraryReceiver {
    FormatBuffer buffer;
    FrameFormat format;
    SerialFIFO fifo;
    binarysource decoder;
    uint8_t payload[kPayloadBuffer];
    std::vector<double> values;
    std::vector<void *> ports;

    explicit LibraryReceiver(const std::string &letters, int count_values)
        : buffer(format_buffer_flat(letters.c_str())),
          format(buffer.frame()),
          values(static_cast<size_t>(count_values) + 1, -7.0) {
        SerialFIFOInit(&fifo);
        // As the block starts its receiver.
        binarysource_init(&decoder, payload, kPayloadBuffer);
        for (auto &v : values) ports.push_back(&v);
    }
    int put(uint8_t ch) {
        SerialFIFOWrite(&fifo, &ch);
        return frame_receive(format, &fifo, &decoder, payload, ports.data());
    }
};

std::string library_frame(const std::string &letters, std::vector<double> values) {
    std::vector<void *> ports;
    for (auto &v : values) ports.push_back(&v);
    static SerialFIFO tx;
    SerialFIFOInit(&tx);
    uint8_t payload[kPayloadBuffer];
    binarysource encoder;
    frame_send(format_buffer_flat(letters.c_str()).frame(), ports.data(), payload, &encoder, &tx);
    std::string text;
    uint8_t ch;
    while (SerialFIFORead(&tx, &ch) == 0) text += static_cast<char>(ch);
    return text;
}

TEST(DeviceInterop, DeviceFramesAreAcceptedByTheLibraryWithTheSameValues) {
    std::mt19937 rng(8128);
    for (int c = 0; c < kCases; ++c) {
        const std::string format = random_format(rng);
        const int n = korvane_format_values(format.c_str());
        std::vector<uint32_t> raw(static_cast<size_t>(n) + 1);
        for (auto &r : raw) r = static_cast<uint32_t>(rng());
        char frame[KORVANE_FRAME_MAX + 1];
        const uint8_t length = korvane_frame_build(format.c_str(), raw.data(), frame, sizeof frame);
        ASSERT_EQ(length, KORVANE_FRAME_LENGTH(korvane_format_size(format.c_str()))) << format;

        LibraryReceiver lib(format, n);
        push(&lib.fifo, std::string(frame, length));
        ASSERT_EQ(frame_receive(lib.format, &lib.fifo, &lib.decoder, lib.payload, lib.ports.data()), 1)
            << "format " << format << " frame " << frame;
        int k = 0;
        for (char letter : spelled_out(format)) {
            if (!field_takes_port(letter)) continue;
            const uint32_t sent = raw[static_cast<size_t>(k)] & field_mask(letter);
            const double got = lib.values[static_cast<size_t>(k)];
            if (is_float(letter)) {
                const float expected = korvane_bits_float(sent);
                if (std::isnan(expected))
                    EXPECT_TRUE(std::isnan(got)) << format << " port " << k;
                else
                    EXPECT_EQ(got, static_cast<double>(expected)) << format << " port " << k;
            } else {
                EXPECT_EQ(got, port_value(letter, widened(letter, sent))) << format << " port " << k;
            }
            ++k;
        }
        EXPECT_EQ(lib.values[static_cast<size_t>(n)], -7.0) << "a port past the format was written";
    }
}

TEST(DeviceInterop, LibraryFramesAreAcceptedByTheDeviceWithTheSameValues) {
    std::mt19937 rng(496);
    for (int c = 0; c < kCases; ++c) {
        const std::string format = random_format(rng);
        const int n = korvane_format_values(format.c_str());
        std::vector<double> values(static_cast<size_t>(n));
        for (auto &v : values) v = random_port_value(rng);
        const std::string frame = library_frame(format, values);

        korvane_decoder d;
        ASSERT_EQ(korvane_decoder_init(&d, format.c_str()), 0);
        for (size_t i = 0; i + 1 < frame.size(); ++i) korvane_decoder_put(&d, static_cast<uint8_t>(frame[i]));
        ASSERT_EQ(korvane_decoder_put(&d, '>'), KORVANE_FRAME_GOOD) << format << " " << frame;
        std::vector<uint32_t> got(static_cast<size_t>(n) + 1, 0xDEADBEEFu);
        ASSERT_EQ(korvane_decoder_values(&d, got.data()), n);
        EXPECT_EQ(got[static_cast<size_t>(n)], 0xDEADBEEFu);

        int k = 0;
        for (char letter : spelled_out(format)) {
            if (!field_takes_port(letter)) continue;
            uint8_t bytes[4];
            field_pack(letter, values[static_cast<size_t>(k)], bytes);
            EXPECT_EQ(got[static_cast<size_t>(k)], field_bits(letter, bytes))
                << format << " port " << k << " value " << values[static_cast<size_t>(k)];
            ++k;
        }
        // The device, given the bits it received, sends the very same frame.
        char again[KORVANE_FRAME_MAX + 1];
        ASSERT_GT(korvane_frame_build(format.c_str(), got.data(), again, sizeof again), 0);
        EXPECT_EQ(std::string(again), frame);
    }
}

// The codec keeps its own small table of letters, in C for firmware: for
// every character it must give what the library's table gives, in size,
// port, byte order, signedness and conversion.
TEST(DeviceInterop, LetterTablesAgree) {
    for (int code = 1; code < 256; ++code) {
        const char letter[2] = {static_cast<char>(code), '\0'};
        const char c = letter[0];
        if (c >= '0' && c <= '9') {
            // A count with no letter after it: refused on both sides.
            ASSERT_EQ(korvane_format_size(letter), -1) << "code " << code;
            ASSERT_NE(format_buffer_flat(letter).expansion.fault, kFormatOk) << "code " << code;
            continue;
        }
        ASSERT_EQ(korvane_format_size(letter), field_size(c)) << "code " << code;
        ASSERT_EQ(korvane_format_values(letter) == 1, field_takes_port(c)) << "code " << code;
        if (!field_takes_port(c)) continue;
        // A pattern whose bytes all differ and whose top bits are set in
        // every width, so that order and sign both show.
        for (uint32_t pattern : {0x8182F384u, 0x0102037Fu, 0xFFFFFFFFu}) {
            // All ones is a NaN in a float field, which the library sends as
            // its one quiet NaN.
            if (is_float(c) && pattern == 0xFFFFFFFFu) continue;
            const std::string format(letter);
            char frame[KORVANE_FRAME_MAX + 1];
            ASSERT_GT(korvane_frame_build(letter, &pattern, frame, sizeof frame), 0);
            LibraryReceiver lib(format, 1);
            push(&lib.fifo, frame);
            ASSERT_EQ(frame_receive(lib.format, &lib.fifo, &lib.decoder, lib.payload, lib.ports.data()), 1);
            korvane_decoder d;
            korvane_decoder_init(&d, letter);
            for (const char *p = frame; *p; ++p) korvane_decoder_put(&d, static_cast<uint8_t>(*p));
            uint32_t back = 0;
            ASSERT_EQ(korvane_decoder_values(&d, &back), 1);
            // The library reads the device's field as the device reads it.
            if (is_float(c)) {
                ASSERT_EQ(std::bit_cast<uint32_t>(static_cast<float>(lib.values[0])), back) << "code " << code;
            } else {
                const double device = field_type(c).kind == kFieldSigned
                                          ? static_cast<double>(korvane_value_signed(back))
                                          : static_cast<double>(back);
                ASSERT_EQ(lib.values[0], device) << "code " << code;
            }
            // And the device sends what the library sends for that value.
            EXPECT_EQ(library_frame(format, {lib.values[0]}), std::string(frame)) << "code " << code;
        }
    }
}

// Counts before letters: the device takes or refuses each format as the
// block's expansion does, with the same payload size and values.
TEST(DeviceInterop, CountsAgree) {
    const char *formats[] = {"8f", "3_", "w8f2b", "1b", "98b", "24f2_", "2S3_2i", "x2b", "0b", "08b", "99b",
                             "b8", "8", "2x", "2 b", "123b", "25d", "24f2b"};
    for (const char *f : formats) {
        SCOPED_TRACE(f);
        const FormatBuffer b = format_buffer_flat(f);
        const bool library_takes = b.expansion.fault == kFormatOk && b.expansion.size <= kPayloadMax;
        const int16_t device_size = korvane_format_size(f);
        ASSERT_EQ(device_size >= 0, library_takes);
        if (!library_takes) {
            EXPECT_EQ(korvane_format_values(f), 0);
            continue;
        }
        EXPECT_EQ(device_size, b.expansion.size);
        const int n = korvane_format_values(f);
        std::vector<double> values;
        for (int k = 0; k < n; ++k) values.push_back(3.0 * k - 40.5);
        const std::string frame = library_frame(f, values);
        korvane_decoder d;
        ASSERT_EQ(korvane_decoder_init(&d, f), 0);
        for (char ch : frame) korvane_decoder_put(&d, static_cast<uint8_t>(ch));
        ASSERT_EQ(korvane_decoder_length(&d), device_size + 2);
        std::vector<uint32_t> got(static_cast<size_t>(n) + 1, 0xDEADBEEFu);
        ASSERT_EQ(korvane_decoder_values(&d, got.data()), n);
        // Field by field, by index, the same values.
        for (int k = 0; k < n; ++k) EXPECT_EQ(korvane_decoder_value(&d, static_cast<uint8_t>(k)), got[k]) << k;
        EXPECT_EQ(korvane_decoder_value(&d, static_cast<uint8_t>(n)), 0u);
        char again[KORVANE_FRAME_MAX + 1];
        ASSERT_GT(korvane_frame_build(f, got.data(), again, sizeof again), 0);
        EXPECT_EQ(std::string(again), frame);
    }
}

// Pieces of a line: good frames, damaged ones, cut ones and noise.
std::string random_line(std::mt19937 &rng, const std::string &format, const std::string &other) {
    static const char kNoise[] = "<>=+/ \r\n\t,-.AZaz09:;?@[`{\x7f\x80\xff\x01";
    std::string line;
    const int pieces = 1 + static_cast<int>(rng() % 12);
    for (int p = 0; p < pieces; ++p) {
        const int n = korvane_format_values(format.c_str());
        std::vector<uint32_t> raw(static_cast<size_t>(n) + 1);
        for (auto &r : raw) r = static_cast<uint32_t>(rng());
        char frame[KORVANE_FRAME_MAX + 1];
        std::string f(frame, korvane_frame_build(format.c_str(), raw.data(), frame, sizeof frame));
        switch (rng() % 7) {
            case 0: break;                                               // as sent
            case 1: f[1 + rng() % (f.size() - 2)] ^= static_cast<char>(1 + rng() % 127); break;  // damaged
            case 2: f.erase(rng() % f.size(), 1); break;                 // a character lost
            case 3: f = f.substr(0, rng() % f.size()); break;            // cut short
            case 4: f.insert(1 + rng() % (f.size() - 1), 1, kNoise[rng() % (sizeof kNoise - 1)]); break;
            case 5: {                                                    // another format's frame
                const int m = korvane_format_values(other.c_str());
                std::vector<uint32_t> r2(static_cast<size_t>(m) + 1, static_cast<uint32_t>(rng()));
                f.assign(frame, korvane_frame_build(other.c_str(), r2.data(), frame, sizeof frame));
                break;
            }
            default: {                                                   // noise
                f.clear();
                const int len = static_cast<int>(rng() % 20);
                for (int i = 0; i < len; ++i) f += kNoise[rng() % (sizeof kNoise - 1)];
            }
        }
        line += f;
    }
    return line;
}

// The same line through both receivers: the same verdict at every ">",
// the same values at every good frame.
TEST(DeviceInterop, ReceiversAgreeOnNoisyLines) {
    std::mt19937 rng(1729);
    int good = 0, bad = 0;
    for (int c = 0; c < kCases; ++c) {
        const std::string format = random_format(rng);
        const std::string other = random_format(rng);
        const std::string line = random_line(rng, format, other);
        const int n = korvane_format_values(format.c_str());
        LibraryReceiver lib(format, n);
        korvane_decoder d;
        ASSERT_EQ(korvane_decoder_init(&d, format.c_str()), 0);
        for (size_t i = 0; i < line.size(); ++i) {
            const uint8_t ch = static_cast<uint8_t>(line[i]);
            const int lib_accepted = lib.put(ch);
            const uint8_t dev = korvane_decoder_put(&d, ch);
            ASSERT_EQ(lib_accepted == 1, dev == KORVANE_FRAME_GOOD)
                << "format " << format << " at " << i << " of " << testing::PrintToString(line);
            if (dev != KORVANE_FRAME_GOOD) {
                if (ch == '>') ++bad;
                continue;
            }
            ++good;
            std::vector<uint32_t> got(static_cast<size_t>(n));
            korvane_decoder_values(&d, got.data());
            int k = 0;
            for (char letter : spelled_out(format)) {
                if (!field_takes_port(letter)) continue;
                const double lv = lib.values[static_cast<size_t>(k)];
                const uint32_t dv = got[static_cast<size_t>(k)];
                if (is_float(letter)) {
                    const float f = korvane_bits_float(dv);
                    if (std::isnan(f))
                        EXPECT_TRUE(std::isnan(lv));
                    else
                        EXPECT_EQ(lv, static_cast<double>(f));
                } else {
                    EXPECT_EQ(lv, port_value(letter, dv));
                }
                ++k;
            }
        }
    }
    // The lines must have exercised both verdicts.
    EXPECT_GT(good, kCases / 2);
    EXPECT_GT(bad, kCases / 2);
}

}  // namespace
