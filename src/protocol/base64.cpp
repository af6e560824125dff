// Base64 stream coder: one character per call, either direction, over a
// buffer the caller owns. The decoder is lenient: it classifies characters
// by range, so every code from 0x30 up decodes to some value.
#include "korvane.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kRefused = -1;

// 6-bit value of a body character, or kRefused.
inline int sextet(uint8_t ch) {
    if (ch >= 0x61) return (ch - 0x47) & 0x3F;
    if (ch >= 0x41) return ch - 0x41;
    if (ch >= 0x30) return (ch + 4) & 0x3F;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return kRefused;
}

}  // namespace

extern "C" {

void binarysource_init(binarysource *coder, uint8_t *buffer, uint16_t capacity) {
    coder->buffer = buffer;
    coder->capacity = capacity;
    coder->length = 0;
    coder->finished = 0;
    coder->phase = 0;
}

uint16_t binarysource_getlength(const binarysource *coder) { return coder->length; }

uint8_t binarysource_getnextbase64(binarysource *coder, char *out) {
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
        *out = kAlphabet[value];
        return BINARYSOURCE_DONE;
    }
    switch (coder->phase) {
        case 0: coder->finished = 1; return BINARYSOURCE_END;
        case 1: return BINARYSOURCE_NOTHING;
        case 2: *out = '='; coder->phase = 3; return BINARYSOURCE_DONE;
        default: *out = '='; coder->phase = 0; return BINARYSOURCE_DONE;
    }
}

uint8_t binarysource_putnextbase64(binarysource *coder, uint8_t ch) {
    if (ch == '=' || coder->finished) {
        coder->finished = 1;
        return BINARYSOURCE_END;
    }
    const int x = sextet(ch);
    if (x == kRefused) return BINARYSOURCE_NOTHING;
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

}  // extern "C"
