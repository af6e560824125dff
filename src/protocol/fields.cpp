// Type letters: conversions between port values (doubles) and payload fields.
#include "protocol/fields.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// v + 0.5 truncated toward zero, when that fits a signed integer of `bits`
// bits; otherwise 0 (NaN included). The range is tested on the double before
// any conversion, since converting an out-of-range double is undefined.
int64_t rounded(double v, int bits) {
    const double t = std::trunc(v + 0.5);
    const double limit = std::ldexp(1.0, bits - 1);  // exact: a power of two
    if (!(t >= -limit && t < limit)) return 0;
    return static_cast<int64_t>(t);
}

// Nearest single-precision value, with overflow to an infinity of the same
// sign. Values past the largest float but below the rounding threshold are
// handled here because their conversion is not defined in C++.
float to_single(double v) {
    constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX + half an ulp
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    if (v >= kOverflow) return std::numeric_limits<float>::infinity();
    if (v <= -kOverflow) return -std::numeric_limits<float>::infinity();
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(v);
}

void put_le(uint8_t *out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_be(uint8_t *out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[bytes - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le(const uint8_t *in, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
    return v;
}

uint32_t get_be(const uint8_t *in, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | in[i];
    return v;
}

}  // namespace

int field_size(char letter) {
    switch (letter) {
        case 'b': case '_': return 1;
        case 'w': case 'W': return 2;
        case 'd': case 'D': case 'f': case 'F': return 4;
        default: return 0;
    }
}

bool field_takes_port(char letter) { return letter != '_' && field_size(letter) > 0; }

void field_pack(char letter, double value, uint8_t *out) {
    switch (letter) {
        case 'b': out[0] = static_cast<uint8_t>(rounded(value, 16)); break;
        case 'w': put_le(out, static_cast<uint32_t>(rounded(value, 32)), 2); break;
        case 'W': put_be(out, static_cast<uint32_t>(rounded(value, 32)), 2); break;
        case 'd': put_le(out, static_cast<uint32_t>(rounded(value, 64)), 4); break;
        case 'D': put_be(out, static_cast<uint32_t>(rounded(value, 64)), 4); break;
        case 'f': put_le(out, std::bit_cast<uint32_t>(to_single(value)), 4); break;
        case 'F': put_be(out, std::bit_cast<uint32_t>(to_single(value)), 4); break;
        case '_': out[0] = 0; break;
        default: break;
    }
}

double field_unpack(char letter, const uint8_t *in) {
    switch (letter) {
        case 'b': return in[0];
        case 'w': return get_le(in, 2);
        case 'W': return get_be(in, 2);
        case 'd': return get_le(in, 4);
        case 'D': return get_be(in, 4);
        case 'f': return std::bit_cast<float>(get_le(in, 4));
        case 'F': return std::bit_cast<float>(get_be(in, 4));
        default: return 0.0;
    }
}
