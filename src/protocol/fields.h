// Type letters: one letter of a format string names one payload field.
// Lower case is little-endian, upper case big-endian; `_` is a pad byte;
// any other letter takes no byte and no port.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

// Largest payload a frame carries: payload and CRC fit 100 bytes.
inline constexpr int kPayloadMax = 98;
inline constexpr int kPayloadBuffer = kPayloadMax + 2;
// Longest frame on the line: "<", base64 of 100 bytes, ">".
inline constexpr int kFrameMax = 2 + 4 * ((kPayloadBuffer + 2) / 3);
// Longest port name or format string a parameter vector may carry.
inline constexpr int kStringMax = 99;

// True for the letters that read or write a port (every sized letter but `_`).
bool field_takes_port(char letter);

// CRC of a payload from the frame's initial value.
uint16_t payload_crc(const uint8_t *payload, int size);

// The conversions are inline: the transmit and receive paths make one for
// every letter of every frame.
namespace field_detail {

// v + 0.5 truncated toward zero, when that fits a signed integer of `bits`
// bits; otherwise 0 (NaN included). The range is tested on the double before
// the conversion, since converting an out-of-range double is undefined; the
// conversion itself then does the truncation.
template <int bits>
inline int64_t rounded(double v) {
    constexpr double limit = static_cast<double>(uint64_t{1} << (bits - 1));  // exact: a power of two
    // trunc(t) lies in [-limit, limit) exactly when -limit - 1 < t < limit.
    // -limit - 1 is exact below 64 bits; for 64 bits it would round to
    // -limit, which itself fits, so the bound there is t >= -limit.
    constexpr double low = bits < 64 ? -limit - 1.0 : -limit;
    const double t = v + 0.5;
    const bool fits = bits < 64 ? (t > low && t < limit) : (t >= low && t < limit);
    if (!fits) return 0;
    return static_cast<int64_t>(t);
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

inline void put_le(uint8_t *out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void put_be(uint8_t *out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[bytes - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t get_le(const uint8_t *in, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
    return v;
}

inline uint32_t get_be(const uint8_t *in, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | in[i];
    return v;
}

}  // namespace field_detail

namespace field_detail {

constexpr int size_of(char letter) {
    switch (letter) {
        case 'b': case '_': return 1;
        case 'w': case 'W': return 2;
        case 'd': case 'D': case 'f': case 'F': return 4;
        default: return 0;
    }
}

struct SizeTable {
    uint8_t bytes[256];
};

constexpr SizeTable make_sizes() {
    SizeTable t{};
    for (int c = 0; c < 256; ++c) t.bytes[c] = static_cast<uint8_t>(size_of(static_cast<char>(c)));
    return t;
}

// A lookup: the paths ask for every letter, and a chain of tests costs more.
inline constexpr SizeTable kSizes = make_sizes();

}  // namespace field_detail

// Payload bytes of one letter: 1, 2, 4, or 0 for a letter outside the table.
inline int field_size(char letter) { return field_detail::kSizes.bytes[static_cast<uint8_t>(letter)]; }

// Writes the field of `letter` for the port value `value` at `out` (room for
// field_size bytes). Integer letters send v + 0.5 truncated toward zero in
// the letter's signed intermediate (16, 32 or 64 bits) and keep its low bits;
// NaN and values outside the intermediate send all zero bits.
inline void field_pack(char letter, double value, uint8_t *out) {
    switch (letter) {
        case 'b': out[0] = static_cast<uint8_t>(field_detail::rounded<16>(value)); break;
        case 'w': field_detail::put_le(out, static_cast<uint32_t>(field_detail::rounded<32>(value)), 2); break;
        case 'W': field_detail::put_be(out, static_cast<uint32_t>(field_detail::rounded<32>(value)), 2); break;
        case 'd': field_detail::put_le(out, static_cast<uint32_t>(field_detail::rounded<64>(value)), 4); break;
        case 'D': field_detail::put_be(out, static_cast<uint32_t>(field_detail::rounded<64>(value)), 4); break;
        case 'f': field_detail::put_le(out, std::bit_cast<uint32_t>(field_detail::to_single(value)), 4); break;
        case 'F': field_detail::put_be(out, std::bit_cast<uint32_t>(field_detail::to_single(value)), 4); break;
        case '_': out[0] = 0; break;
        default: break;
    }
}

// Reads the field of `letter` at `in` as a port value; integers are unsigned.
inline double field_unpack(char letter, const uint8_t *in) {
    switch (letter) {
        case 'b': return in[0];
        case 'w': return field_detail::get_le(in, 2);
        case 'W': return field_detail::get_be(in, 2);
        case 'd': return field_detail::get_le(in, 4);
        case 'D': return field_detail::get_be(in, 4);
        case 'f': return std::bit_cast<float>(field_detail::get_le(in, 4));
        case 'F': return std::bit_cast<float>(field_detail::get_be(in, 4));
        default: return 0.0;
    }
}
