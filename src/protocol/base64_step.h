// SPDX-License-Identifier: BSD-3-Clause
// One step of the base64 stream coder in each direction, inline for the
// transmit and receive paths; the exported binarysource_getnextbase64 and
// binarysource_putnextbase64 are these same steps behind the C interface.
// The decoder is lenient: it classifies characters by range, so every code
// from 0x30 up decodes to some value.
#pragma once

#include "korvane.h"

inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline void base64_start(binarysource *coder, uint8_t *buffer, uint16_t capacity) {
    coder->buffer = buffer;
    coder->capacity = capacity;
    coder->length = 0;
    coder->finished = 0;
    coder->phase = 0;
}

// 6-bit value of a body character, or -1 when it is refused.
constexpr int base64_sextet(uint8_t ch) {
    if (ch >= 0x61) return (ch - 0x47) & 0x3F;
    if (ch >= 0x41) return ch - 0x41;
    if (ch >= 0x30) return (ch + 4) & 0x3F;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

inline uint8_t base64_encode_step(binarysource *coder, char *out) {
    const unsigned len = coder->length;
    if (len < coder->capacity && !coder->finished) {
        const unsigned b = coder->buffer[len];
        // Bits beyond the data are zero; the byte at `capacity` is never read.
        const unsigned n = len + 1 < coder->capacity ? coder->buffer[len + 1] : 0u;
        unsigned value = 0;
        switch (coder->phase) {
            case 0: value = b >> 2; coder->phase = 1; break;
            case 1: value = ((b & 0x03u) << 4) | (n >> 4); coder->length++; coder->phase = 2; break;
            case 2: value = ((b & 0x0Fu) << 2) | (n >> 6); coder->length++; coder->phase = 3; break;
            default: value = b & 0x3Fu; coder->length++; coder->phase = 0; break;
        }
        *out = kBase64Alphabet[value];
        return BINARYSOURCE_DONE;
    }
    switch (coder->phase) {
        case 0: coder->finished = 1; return BINARYSOURCE_END;
        case 1: return BINARYSOURCE_NOTHING;
        case 2: *out = '='; coder->phase = 3; return BINARYSOURCE_DONE;
        default: *out = '='; coder->phase = 0; return BINARYSOURCE_DONE;
    }
}

inline uint8_t base64_decode_step(binarysource *coder, uint8_t ch) {
    if (ch == '=' || coder->finished) {
        coder->finished = 1;
        return BINARYSOURCE_END;
    }
    const int x = base64_sextet(ch);
    if (x < 0) return BINARYSOURCE_NOTHING;
    const unsigned len = coder->length;
    if (len >= coder->capacity) return BINARYSOURCE_NOTHING;
    uint8_t *buf = coder->buffer;
    const unsigned v = static_cast<unsigned>(x);
    // Each character completes the byte in progress and starts the next one,
    // unless the byte it completes is the last that `capacity` allows.
    switch (coder->phase) {
        case 0:
            buf[len] = static_cast<uint8_t>(v << 2);
            coder->phase = 1;
            break;
        case 1:
            buf[len] = static_cast<uint8_t>(buf[len] | (v >> 4));
            coder->length = static_cast<uint16_t>(len + 1);
            if (len + 1 < coder->capacity) buf[len + 1] = static_cast<uint8_t>((v & 0x0Fu) << 4);
            coder->phase = 2;
            break;
        case 2:
            buf[len] = static_cast<uint8_t>(buf[len] | (v >> 2));
            coder->length = static_cast<uint16_t>(len + 1);
            if (len + 1 < coder->capacity) buf[len + 1] = static_cast<uint8_t>((v & 0x03u) << 6);
            coder->phase = 3;
            break;
        default:
            buf[len] = static_cast<uint8_t>(buf[len] | v);
            coder->length = static_cast<uint16_t>(len + 1);
            coder->phase = 0;
            break;
    }
    return BINARYSOURCE_DONE;
}

// Encodes whole groups of three bytes from a coder in phase 0, four
// characters a group, as base64_encode_step would one character at a time,
// and leaves the coder where those steps would. Returns the characters
// written; the rest of the data and the end are for base64_encode_step.
inline int base64_encode_groups(binarysource *coder, char *out) {
    if (coder->phase != 0 || coder->finished) return 0;
    // In locals: a character stored through `out` might be the coder's.
    const uint8_t *in = coder->buffer;
    const unsigned capacity = coder->capacity;
    unsigned at = coder->length;
    int n = 0;
    for (; at + 3 <= capacity; at += 3) {
        const unsigned v = unsigned{in[at]} << 16 | unsigned{in[at + 1]} << 8 | in[at + 2];
        out[n++] = kBase64Alphabet[v >> 18];
        out[n++] = kBase64Alphabet[(v >> 12) & 0x3F];
        out[n++] = kBase64Alphabet[(v >> 6) & 0x3F];
        out[n++] = kBase64Alphabet[v & 0x3F];
    }
    coder->length = static_cast<uint16_t>(at);
    return n;
}

// Encodes all the data of a coder just started (base64_start), as
// base64_encode_step would up to its end, "=" padding included, and leaves
// the coder ended as those steps would. Returns the characters written, 4
// for every 3 bytes begun.
inline int base64_encode_all(binarysource *coder, char *out) {
    int n = base64_encode_groups(coder, out);
    const uint8_t *in = coder->buffer;
    const unsigned at = coder->length;
    const unsigned rest = coder->capacity - at;
    if (rest > 0) {
        // One or two bytes left: their bits, then zero bits, then "=".
        const unsigned v = unsigned{in[at]} << 16 | (rest == 2 ? unsigned{in[at + 1]} << 8 : 0u);
        out[n++] = kBase64Alphabet[v >> 18];
        out[n++] = kBase64Alphabet[(v >> 12) & 0x3F];
        out[n++] = rest == 2 ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
        out[n++] = '=';
    }
    coder->length = coder->capacity;
    coder->phase = 0;
    coder->finished = 1;
    return n;
}

// The sextet of each character that base64_decode_step takes as body
// (every character it does not refuse, but "=" that ends the data), and
// kBase64NotBody for the rest and for "<" and ">", which the receive path
// acts on itself: a character costs one load and a group one test.
inline constexpr uint8_t kBase64NotBody = 0xFF;

struct Base64BodyTable {
    uint8_t sextet[256];
};

constexpr Base64BodyTable make_base64_body_table() {
    Base64BodyTable t{};
    for (int ch = 0; ch < 256; ++ch) {
        const int x = base64_sextet(static_cast<uint8_t>(ch));
        const bool body = x >= 0 && ch != '=' && ch != '<' && ch != '>';
        t.sextet[ch] = body ? static_cast<uint8_t>(x) : kBase64NotBody;
    }
    return t;
}

inline constexpr Base64BodyTable kBase64Body = make_base64_body_table();

// Decodes whole groups of four body characters from in[0..n) in a row, as
// base64_decode_step would one character at a time, while that is all the
// steps would do: the coder is in phase 0 and not finished, and the three
// bytes of a group fit below `capacity`. Stops at the first group holding
// any other character. Returns the characters decoded, a multiple of 4.
inline int base64_decode_groups(binarysource *coder, const uint8_t *in, int n) {
    if (coder->phase != 0 || coder->finished) return 0;
    uint8_t *out = coder->buffer;
    const unsigned capacity = coder->capacity;
    unsigned length = coder->length;
    int used = 0;
    for (; used + 4 <= n && length + 3 <= capacity; used += 4, length += 3) {
        const unsigned a = kBase64Body.sextet[in[used]], b = kBase64Body.sextet[in[used + 1]];
        const unsigned c = kBase64Body.sextet[in[used + 2]], d = kBase64Body.sextet[in[used + 3]];
        // kBase64NotBody is the one entry with its top bit set.
        if ((a | b | c | d) & 0x80u) break;
        const unsigned v = a << 18 | b << 12 | c << 6 | d;
        out[length] = static_cast<uint8_t>(v >> 16);
        out[length + 1] = static_cast<uint8_t>(v >> 8);
        out[length + 2] = static_cast<uint8_t>(v);
    }
    coder->length = static_cast<uint16_t>(length);
    return used;
}
