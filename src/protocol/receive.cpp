// SPDX-License-Identifier: BSD-3-Clause
// Receive path: rx queue -> frames -> length and CRC tests -> port values.
#include <cstring>

#include "fifo/fifo.h"
#include "protocol/base64_step.h"
#include "protocol/fields.h"
#include "protocol/frame.h"

namespace {

void unpack(const FrameFormat &format, const uint8_t *payload, void *const *ports) {
    int r = 0;
    for (int i = 0; i < format.count; ++i) {
        const char letter = format.letters[i];
        const int size = field_size(letter);
        if (size == 0) continue;
        if (letter != '_') {
            const FieldPlace at = format.places[i];
            static_cast<double *>(ports[at.port])[at.element] = field_unpack(letter, payload + r);
        }
        r += size;
    }
}

bool frame_is_good(const FrameFormat &format, const uint8_t *payload) {
    const uint16_t received = static_cast<uint16_t>(payload[format.size] | (payload[format.size + 1] << 8));
    return payload_crc(payload, format.size) == received;
}

// True when none of four characters is one the scan acts on itself.
bool body_group(const uint8_t *in) {
    for (int i = 0; i < 4; ++i)
        if (in[i] == '<' || in[i] == '>') return false;
    return true;
}

// The scan of one run of characters, shared by the receive paths: "<"
// restarts the decoder over `payload`, a ">" with format.size + 2 bytes
// decoded ends a frame that passes or fails the CRC test, and every other
// character goes to the decoder. `good` is called with each frame that
// passes. Returns the number that passed.
template <typename Good>
int scan(const FrameFormat &format, const uint8_t *piece, int n, binarysource &coder, uint8_t *payload,
         FrameTally &counts, Good good) {
    int accepted = 0;
    const unsigned frame_bytes = format.size + 2u;
    for (int i = 0; i < n; ++i) {
        const uint8_t ch = piece[i];
        if (ch == '<') {
            // A frame still open lost its end on the way: no frame the
            // device sent is judged by what is left of it.
            counts.open = 1;
            base64_start(&coder, payload, kPayloadBuffer);
        } else if (ch == '>' && coder.length == frame_bytes) {
            // The decoder is left as it is: only "<" starts a new frame.
            if (frame_is_good(format, payload)) {
                good();
                ++accepted;
                counts.accepted += counts.open;
            } else {
                counts.rejected += counts.open;
            }
            counts.open = 0;
        } else if (ch == '>' && counts.open) {
            // Judged by its length; still a body character to the decoder.
            ++counts.rejected;
            counts.open = 0;
            base64_decode_step(&coder, ch);
        } else if (i + 4 <= n && body_group(piece + i) && base64_decode_group(&coder, piece + i)) {
            // Four plain body characters at once; the scan would have
            // handed each of them to the decoder.
            i += 3;
        } else {
            // A ">" with the wrong count ends nothing; it is a body character.
            base64_decode_step(&coder, ch);
        }
    }
    return accepted;
}

}  // namespace

void frame_unpack(const FrameFormat &format, const uint8_t *payload, void *const *ports) {
    unpack(format, payload, ports);
}

int frame_receive(const FrameFormat &format, SerialFIFO *rx, binarysource *decoder,
                  uint8_t *payload, void *const *ports, FrameTally *tally) {
    int accepted = 0;
    // Counted on a copy too; a caller without a tally counts into this one.
    FrameTally counts = tally ? *tally : FrameTally{};
    // The decoder works on a copy for the length of the call, so that its
    // fields stay in registers while bytes go into the payload.
    binarysource coder = *decoder;
    // Scanned where it lies in the queue, without a copy.
    const uint8_t *piece;
    int n;
    while ((n = fifo_peek_run(rx, &piece)) > 0) {
        accepted += scan(format, piece, n, coder, payload, counts, [&] { unpack(format, payload, ports); });
        fifo_release(rx, n);
    }
    *decoder = coder;
    if (tally) *tally = counts;
    return accepted;
}

int frame_judge(const FrameFormat &format, const uint8_t *bytes, int n, binarysource *decoder, uint8_t *payload,
                uint8_t *newest, FrameTally *tally) {
    binarysource coder = *decoder;
    const std::size_t body = format.size + 2u;
    const int passed = scan(format, bytes, n, coder, payload, *tally, [&] { std::memcpy(newest, payload, body); });
    *decoder = coder;
    return passed;
}
