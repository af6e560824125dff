// SPDX-License-Identifier: BSD-3-Clause
// An independent model of the frame rules, for the fuzzers and the fault
// tests to hold the library against: it shares no code with src/.
//
// A received body is kept as the list of 6-bit values taken since the last
// "<"; its bytes are the bit string of those values cut into octets. The
// encoder is the textbook one: groups of three bytes, "=" padding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ref {

inline constexpr int kBodyBytes = 100;  // payload + CRC buffer of a block
inline constexpr int kSkip = -1;        // character ignored by the decoder
inline constexpr int kEnd = -2;         // "=": the body ends here

inline const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a body character: the 64 letters of the alphabet, then the codes
// the lenient decoder folds onto them, "=" and the skipped codes.
inline int body_value(uint8_t c) {
    if (c == '=') return kEnd;
    if (c != 0) {
        if (const char *p = std::strchr(kAlphabet, c)) return static_cast<int>(p - kAlphabet);
    }
    if (c >= 0x5B && c <= 0x60) return 26 + (c - 0x5B);           // [ \ ] ^ _ `
    if (c >= 0x7B) return (52 + (c - 0x7B)) % 64;                  // { onward wraps
    if (c >= 0x3A && c <= 0x40) return (62 + (c - 0x3A)) % 64;     // : ; < > ? @
    return kSkip;
}

// CRC of the frame, bit by bit: reflected polynomial 0x8408, no final XOR.
inline uint16_t crc_update(uint16_t crc, uint8_t byte) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    return crc;
}

inline uint16_t crc_of(const uint8_t *bytes, size_t n) {
    uint16_t crc = 0x43A6;
    for (size_t i = 0; i < n; ++i) crc = crc_update(crc, bytes[i]);
    return crc;
}

inline int letter_size(char c) {
    switch (c) {
        case 'b': case 'c': case '_': return 1;
        case 'w': case 'W': case 's': case 'S': return 2;
        case 'd': case 'D': case 'i': case 'I': case 'f': case 'F': return 4;
        default: return 0;
    }
}

// Upper case is big-endian; lower case and `_` little-endian.
inline bool letter_is_big_endian(char c) { return c >= 'A' && c <= 'Z'; }

// Letters received sign-extended.
inline bool letter_is_signed(char c) { return c == 'c' || c == 's' || c == 'S' || c == 'i' || c == 'I'; }

inline bool letter_is_value(char c) { return c != '_' && letter_size(c) > 0; }

inline int format_size(const std::string &format) {
    int n = 0;
    for (char c : format) n += letter_size(c);
    return n;
}

inline int format_ports(const std::string &format) {
    int n = 0;
    for (char c : format) n += letter_is_value(c) ? 1 : 0;
    return n;
}

// A written format with its counts spelled out: digits right before a
// letter of the table repeat it, and its values are one port. `ports` holds
// the number of values of each port; `refused` is set by a count with no
// such letter after it, a count of 0 or with a leading 0, one above 98, or
// more than 99 letters once spelled out.
struct Spelled {
    std::string letters;
    std::vector<int> ports;
    bool refused = false;
};

inline Spelled spell_out(const std::string &written) {
    Spelled out;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < written.size();) {
        if (!digit(written[i])) {
            out.letters += written[i];
            if (letter_is_value(written[i])) out.ports.push_back(1);
            ++i;
            continue;
        }
        size_t j = i;
        while (j < written.size() && digit(written[j])) ++j;
        const bool well_formed = j < written.size() && letter_size(written[j]) > 0 && written[i] != '0' && j - i <= 2;
        const int count = well_formed ? std::stoi(written.substr(i, j - i)) : 0;
        if (!well_formed || count > 98) {
            out.refused = true;
            return out;
        }
        out.letters += std::string(static_cast<size_t>(count), written[j]);
        if (letter_is_value(written[j])) out.ports.push_back(count);
        i = j + 1;
    }
    out.refused = out.letters.size() > 99;
    return out;
}

// Port values of a payload laid out by `format`.
inline std::vector<double> unpack(const std::string &format, const uint8_t *p) {
    std::vector<double> values;
    for (char c : format) {
        const int size = letter_size(c);
        if (size == 0) continue;
        uint32_t le = 0, be = 0;
        for (int i = 0; i < size; ++i) {
            le |= static_cast<uint32_t>(p[i]) << (8 * i);
            be = (be << 8) | p[i];
        }
        p += size;
        if (c == '_') continue;
        const uint32_t bits = letter_is_big_endian(c) ? be : le;
        if (c == 'f' || c == 'F') {
            float f;
            std::memcpy(&f, &bits, sizeof f);
            values.push_back(static_cast<double>(f));
        } else if (letter_is_signed(c) && (bits >> (8 * size - 1)) != 0) {
            // Negative: the field's value less 2^(8 size).
            values.push_back(static_cast<double>(bits) - std::ldexp(1.0, 8 * size));
        } else {
            values.push_back(static_cast<double>(bits));
        }
    }
    return values;
}

// Standard base64 with "=" padding.
inline std::string base64(const std::vector<uint8_t> &bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        const uint32_t group = (static_cast<uint32_t>(bytes[i]) << 16) |
                               (left > 1 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0u) |
                               (left > 2 ? static_cast<uint32_t>(bytes[i + 2]) : 0u);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// The frame a sender makes of `payload`.
inline std::string frame_of(std::vector<uint8_t> payload) {
    const uint16_t crc = crc_of(payload.data(), payload.size());
    payload.push_back(static_cast<uint8_t>(crc & 0xFF));
    payload.push_back(static_cast<uint8_t>(crc >> 8));
    std::string frame(1, '<');
    frame += base64(payload);
    frame += '>';
    return frame;
}

// A body being decoded with room for `capacity` bytes.
struct Body {
    std::vector<uint8_t> values;  // 6-bit values taken
    bool ended = false;
    size_t capacity = kBodyBytes;

    size_t count() const { return std::min(values.size() * 6 / 8, capacity); }
    void restart(size_t room) {
        values.clear();
        ended = false;
        capacity = room;
    }
    // What the coder's putnextbase64 reports for `c`: 0 taken, 1 end, 255 refused.
    int put(uint8_t c) {
        if (ended) return 1;
        const int v = body_value(c);
        if (v == kEnd) {
            ended = true;
            return 1;
        }
        if (v == kSkip || count() >= capacity) return 255;
        values.push_back(static_cast<uint8_t>(v));
        return 0;
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        uint32_t acc = 0;
        int bits = 0;
        for (uint8_t v : values) {
            acc = (acc << 6) | v;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<uint8_t>(acc >> bits));
                acc &= (1u << bits) - 1;
            }
        }
        out.resize(count());
        return out;
    }
    // Bits of the byte still being assembled (top-aligned count and value).
    int pending_bits() const { return static_cast<int>((values.size() * 6) % 8); }
    uint8_t pending_value() const {
        const int bits = pending_bits();
        if (bits == 0 || values.empty()) return 0;
        return static_cast<uint8_t>(values.back() & ((1u << bits) - 1));
    }
};

// The receive side of one block: characters in, the outputs it must hold.
struct Receiver {
    std::string format;
    int size = 0;
    Body body;
    bool started = false;       // a "<" has been seen
    std::vector<double> outputs;
    long accepted = 0;
    std::vector<std::vector<double>> seen;  // values of every accepted frame, if kept
    bool keep_seen = false;

    Receiver(std::string fmt, std::vector<double> initial)
        : format(std::move(fmt)), size(format_size(format)), outputs(std::move(initial)) {}

    void feed(uint8_t c) {
        if (c == '<') {
            body.restart(kBodyBytes);
            started = true;
            return;
        }
        if (c == '>' && body.count() == static_cast<size_t>(size) + 2) {
            const std::vector<uint8_t> b = body.bytes();
            const uint16_t sent = static_cast<uint16_t>(b[static_cast<size_t>(size)] |
                                                        (b[static_cast<size_t>(size) + 1] << 8));
            if (crc_of(b.data(), static_cast<size_t>(size)) == sent) {
                const std::vector<double> v = unpack(format, b.data());
                std::copy(v.begin(), v.end(), outputs.begin());
                ++accepted;
                if (keep_seen) seen.push_back(v);
            }
            return;
        }
        body.put(c);
    }
    void feed(const std::string &chars) {
        for (unsigned char c : chars) feed(static_cast<uint8_t>(c));
    }
};

// The same value, NaN equal to NaN.
inline bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace ref
