// SPDX-License-Identifier: BSD-3-Clause
// The base64 stream coder, both directions, at every capacity from 0 to 100.
// Each buffer is exactly `capacity` bytes at the end of its own heap block,
// so a touch at or past the capacity is an overrun the address sanitizer
// reports.
//
// Input: capacity (byte mod 101), direction (bit 0 of the next byte), then
// the characters to decode or the bytes to encode.
//   decode: every status, the count, the bytes and the bits of the byte in
//           progress must match the model after every character;
//   encode: the text must be the textbook base64 of the bytes, the end must
//           be reported (and reported again) with nothing stored, and the
//           text must decode at the same capacity to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "frame_reference.h"
#include "korvane.h"

namespace {

// `n` bytes that end where the heap block ends.
uint8_t *exact_buffer(size_t n) {
    return static_cast<uint8_t *>(std::malloc(n == 0 ? 1 : n)) + (n == 0 ? 1 : 0);
}
void release_buffer(uint8_t *p, size_t n) { std::free(p - (n == 0 ? 1 : 0)); }

void check_decoder(const binarysource &coder, const ref::Body &model, const uint8_t *buffer) {
    FUZZ_CHECK(binarysource_getlength(&coder) == model.count());
    FUZZ_CHECK(coder.finished == (model.ended ? 1 : 0));
    FUZZ_CHECK(coder.phase == model.values.size() % 4);
    const std::vector<uint8_t> bytes = model.bytes();
    FUZZ_CHECK(bytes.empty() || std::memcmp(buffer, bytes.data(), bytes.size()) == 0);
    if (model.count() < model.capacity && model.pending_bits() != 0) {
        const int bits = model.pending_bits();
        FUZZ_CHECK((buffer[model.count()] >> (8 - bits)) == model.pending_value());
    }
}

void decode(ByteReader &in, uint16_t capacity) {
    uint8_t *buffer = exact_buffer(capacity);
    binarysource coder;
    binarysource_init(&coder, buffer, capacity);
    ref::Body model;
    model.restart(capacity);
    FUZZ_CHECK(binarysource_getlength(&coder) == 0);
    while (in.more()) {
        const uint8_t c = in.byte();
        const int want = model.put(c);
        FUZZ_CHECK(binarysource_putnextbase64(&coder, c) == want);
        check_decoder(coder, model, buffer);
    }
    release_buffer(buffer, capacity);
}

void encode(ByteReader &in, uint16_t capacity) {
    uint8_t *buffer = exact_buffer(capacity);
    std::vector<uint8_t> bytes(capacity);
    for (uint16_t i = 0; i < capacity; ++i) buffer[i] = bytes[i] = in.byte();

    binarysource coder;
    binarysource_init(&coder, buffer, capacity);
    std::string text;
    const size_t expected = 4 * ((capacity + 2u) / 3u);
    for (;;) {
        char ch = '\x01';
        const uint8_t status = binarysource_getnextbase64(&coder, &ch);
        if (status != BINARYSOURCE_DONE) {
            FUZZ_CHECK(status == BINARYSOURCE_END);
            FUZZ_CHECK(ch == '\x01');
            break;
        }
        text += ch;
        FUZZ_CHECK(text.size() <= expected);
    }
    FUZZ_CHECK(text == ref::base64(bytes));
    for (int again = 0; again < 2; ++again) {
        char ch = '\x01';
        FUZZ_CHECK(binarysource_getnextbase64(&coder, &ch) == BINARYSOURCE_END && ch == '\x01');
    }
    for (uint16_t i = 0; i < capacity; ++i) FUZZ_CHECK(buffer[i] == bytes[i]);  // read only

    uint8_t *back = exact_buffer(capacity);
    binarysource decoder;
    binarysource_init(&decoder, back, capacity);
    for (char c : text) binarysource_putnextbase64(&decoder, static_cast<uint8_t>(c));
    FUZZ_CHECK(binarysource_getlength(&decoder) == capacity);
    FUZZ_CHECK(capacity == 0 || std::memcmp(back, bytes.data(), capacity) == 0);
    release_buffer(back, capacity);
    release_buffer(buffer, capacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ByteReader in{data, size};
    const uint16_t capacity = static_cast<uint16_t>(in.byte() % 101);
    if (in.byte() & 1)
        encode(in, capacity);
    else
        decode(in, capacity);
    return 0;
}
