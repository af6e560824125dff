// SPDX-License-Identifier: BSD-3-Clause
// Type letters: one letter of a format string names one payload field.
// Lower case is little-endian, upper case big-endian; `_` is a pad byte;
// any other letter takes no byte and no port. A decimal count before a
// letter repeats it (protocol/format.h).
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

// The limits below reach the Scilab toolbox through the build's list of
// facts (cmake/facts/korvane_facts.cpp, kNumberFacts): a new limit the
// toolbox reads is one row there.
// Largest payload a frame carries: payload and CRC fit 100 bytes.
inline constexpr int kPayloadMax = 98;
inline constexpr int kPayloadBuffer = kPayloadMax + 2;
// Longest frame on the line: "<", base64 of 100 bytes, ">".
inline constexpr int kFrameMax = 2 + 4 * ((kPayloadBuffer + 2) / 3);
// Longest port name or format string a parameter vector may carry; a
// format's letters with its counts expanded keep to it too.
inline constexpr int kStringMax = 99;
// Largest repeat count before a letter ("8f"): one more field would not fit
// any payload.
inline constexpr int kCountMax = kPayloadMax;

enum FieldKind : uint8_t {
    kFieldNone,       // not a type letter: no byte, no port
    kFieldPad,        // a zero byte sent, a byte skipped; no port
    kFieldUnsigned,   // integer, received as 0 .. 2^bits - 1
    kFieldSigned,     // integer, received sign-extended
    kFieldFloat,      // IEEE 754 single precision
};

// What one letter means on the wire.
struct FieldLetter {
    char letter;
    uint8_t size;           // payload bytes
    FieldKind kind;
    bool big_endian;
    // Integer letters: the width of the signed integer that floor(v + 0.5)
    // must fit before the field keeps its low bits; outside it, or for NaN,
    // every bit of the field is 0. Kept from the first devices: a wider
    // intermediate would change the bytes sent for large values.
    uint8_t intermediate;
    const char *what;       // for help texts
};

// The one table of letters; everything else about letters is derived from it,
// the Scilab toolbox's facts too (written by the build, cmake/facts, which
// also holds the device codec and the help's table of letters to this one:
// a new row here is all the toolbox needs). A signed letter sends the same
// bytes as its unsigned twin.
inline constexpr FieldLetter kFieldLetters[] = {
    {'b', 1, kFieldUnsigned, false, 16, "unsigned 8-bit integer"},
    {'c', 1, kFieldSigned, false, 16, "signed 8-bit integer"},
    {'w', 2, kFieldUnsigned, false, 32, "unsigned 16-bit integer, little-endian"},
    {'W', 2, kFieldUnsigned, true, 32, "unsigned 16-bit integer, big-endian"},
    {'s', 2, kFieldSigned, false, 32, "signed 16-bit integer, little-endian"},
    {'S', 2, kFieldSigned, true, 32, "signed 16-bit integer, big-endian"},
    {'d', 4, kFieldUnsigned, false, 64, "unsigned 32-bit integer, little-endian"},
    {'D', 4, kFieldUnsigned, true, 64, "unsigned 32-bit integer, big-endian"},
    {'i', 4, kFieldSigned, false, 64, "signed 32-bit integer, little-endian"},
    {'I', 4, kFieldSigned, true, 64, "signed 32-bit integer, big-endian"},
    {'f', 4, kFieldFloat, false, 0, "IEEE 754 single, little-endian"},
    {'F', 4, kFieldFloat, true, 0, "IEEE 754 single, big-endian"},
    {'_', 1, kFieldPad, false, 0, "a zero byte, no port"},
};

namespace field_detail {

// The table by character code, so that a letter costs one load; the paths
// look up every letter of every frame.
struct FieldType {
    uint8_t size;
    FieldKind kind;
    bool big_endian;
    uint8_t intermediate;
};

struct TypeTable {
    FieldType types[256];
};

constexpr TypeTable make_types() {
    TypeTable t{};
    for (const FieldLetter &l : kFieldLetters)
        t.types[static_cast<uint8_t>(l.letter)] = {l.size, l.kind, l.big_endian, l.intermediate};
    return t;
}

inline constexpr TypeTable kTypes = make_types();

// The letters in table order with a space between, for messages.
struct LetterList {
    char text[2 * std::size(kFieldLetters)];
};

constexpr LetterList make_letter_list() {
    LetterList list{};
    std::size_t n = 0;
    for (const FieldLetter &l : kFieldLetters) {
        if (n > 0) list.text[n++] = ' ';
        list.text[n++] = l.letter;
    }
    list.text[n] = '\0';
    return list;
}

}  // namespace field_detail

inline field_detail::FieldType field_type(char letter) { return field_detail::kTypes.types[static_cast<uint8_t>(letter)]; }

// Payload bytes of one letter: 1, 2, 4, or 0 for a letter outside the table.
inline int field_size(char letter) { return field_type(letter).size; }

// True for the letters that read or write a port (every sized letter but `_`).
inline bool field_takes_port(char letter) { return field_type(letter).kind > kFieldPad; }

// "b c w W ...": every letter of the table, for messages.
inline constexpr field_detail::LetterList kFieldLetterList = field_detail::make_letter_list();

// CRC of a payload from the frame's initial value.
uint16_t payload_crc(const uint8_t *payload, int size);

// The conversions are inline: the transmit and receive paths make one for
// every letter of every frame.
namespace field_detail {

// floor(v + 0.5) when that fits a signed integer of `bits` bits (16, 32 or
// 64); otherwise 0 (NaN included). The range is tested on the double before
// the conversion, since converting an out-of-range double is undefined.
inline int64_t rounded(double v, int bits) {
    // 2^(bits - 1), exact; chosen rather than shifted, for the step's sake.
    const double limit = bits == 16 ? 0x1p15 : bits == 32 ? 0x1p31 : 0x1p63;
    const double t = v + 0.5;
    // floor(t) lies in [-limit, limit) exactly when -limit <= t < limit.
    if (!(t >= -limit && t < limit)) return 0;
    // Truncation, then one down for a negative fraction: floor without a
    // call into the maths library.
    int64_t r = static_cast<int64_t>(t);
    if (static_cast<double>(r) > t) --r;
    return r;
}

// Nearest single-precision value, with overflow to an infinity of the same
// sign. Values past the largest float but below the rounding threshold are
// handled here because their conversion is not defined in C++.
inline float to_single(double v) {
    constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX + half an ulp
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    if (v >= kOverflow) return std::numeric_limits<float>::infinity();
    if (v <= -kOverflow) return -std::numeric_limits<float>::infinity();
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(v);
}

// By size (1, 2 or 4), each with its own fixed moves: no loop per field.
template <bool kBigEndian>
inline void put_bytes(uint8_t *out, uint32_t value, int bytes) {
    const auto at = [bytes](int i) { return kBigEndian ? bytes - 1 - i : i; };
    switch (bytes) {
        case 1: out[0] = static_cast<uint8_t>(value); break;
        case 2:
            out[at(0)] = static_cast<uint8_t>(value);
            out[at(1)] = static_cast<uint8_t>(value >> 8);
            break;
        default:
            for (int i = 0; i < 4; ++i) out[at(i)] = static_cast<uint8_t>(value >> (8 * i));
            break;
    }
}

template <bool kBigEndian>
inline uint32_t get_bytes(const uint8_t *in, int bytes) {
    const auto at = [bytes](int i) { return kBigEndian ? bytes - 1 - i : i; };
    switch (bytes) {
        case 1: return in[0];
        case 2: return uint32_t{in[at(0)]} | uint32_t{in[at(1)]} << 8;
        default: {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= uint32_t{in[at(i)]} << (8 * i);
            return v;
        }
    }
}

inline void put_le(uint8_t *out, uint32_t value, int bytes) { put_bytes<false>(out, value, bytes); }
inline void put_be(uint8_t *out, uint32_t value, int bytes) { put_bytes<true>(out, value, bytes); }
inline uint32_t get_le(const uint8_t *in, int bytes) { return get_bytes<false>(in, bytes); }
inline uint32_t get_be(const uint8_t *in, int bytes) { return get_bytes<true>(in, bytes); }

}  // namespace field_detail

// Writes the field of `letter` for the port value `value` at `out` (room for
// field_size bytes). Integer letters send floor(v + 0.5) in the letter's
// signed intermediate and keep its low bits; NaN and values outside the
// intermediate send all zero bits.
inline void field_pack(char letter, double value, uint8_t *out) {
    const field_detail::FieldType t = field_type(letter);
    uint32_t bits;
    switch (t.kind) {
        case kFieldUnsigned:
        case kFieldSigned: bits = static_cast<uint32_t>(field_detail::rounded(value, t.intermediate)); break;
        case kFieldFloat: bits = std::bit_cast<uint32_t>(field_detail::to_single(value)); break;
        case kFieldPad: bits = 0; break;
        default: return;
    }
    if (t.big_endian)
        field_detail::put_be(out, bits, t.size);
    else
        field_detail::put_le(out, bits, t.size);
}

// Reads the field of `letter` at `in` as a port value: unsigned letters as
// 0 .. 2^bits - 1, signed ones sign-extended.
inline double field_unpack(char letter, const uint8_t *in) {
    const field_detail::FieldType t = field_type(letter);
    if (t.kind <= kFieldPad) return 0.0;
    const uint32_t bits = t.big_endian ? field_detail::get_be(in, t.size) : field_detail::get_le(in, t.size);
    switch (t.kind) {
        case kFieldUnsigned: return bits;
        case kFieldSigned: {
            // The field's top bit moved to bit 31, then shifted back with its sign.
            const int spare = 32 - 8 * t.size;
            return static_cast<int32_t>(bits << spare) >> spare;
        }
        default: return std::bit_cast<float>(bits);
    }
}
