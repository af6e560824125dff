// SPDX-License-Identifier: BSD-3-Clause
// The transmit and receive paths' work on frames, inline so that a block's
// step makes and judges its frames without a call; the functions of
// frame.h are these same steps behind one.
#pragma once

#include <cstdint>
#include <cstring>

#include "fifo/fifo.h"
#include "protocol/base64_step.h"
#include "protocol/crc_step.h"
#include "protocol/fields.h"
#include "protocol/frame.h"

namespace frame_steps {

// Packs each value field's element of the input ports into `payload` by
// `format`; the payload bytes.
inline int pack(const FrameFormat &format, void *const *ports, uint8_t *payload) {
    // In locals: a byte stored into the payload might be the format's.
    const FieldPlace *places = format.places;
    const char *letters = format.letters;
    const int count = format.count;
    for (int i = 0; i < count; ++i) {
        const FieldPlace at = places[i];
        const double value = at.value ? static_cast<const double *>(ports[at.port])[at.element] : 0.0;
        field_pack(letters[i], value, payload + at.offset);
    }
    return format.size;
}

// As frame_send; `encoder` may be nullptr, for a caller that keeps no coder.
inline int send(const FrameFormat &format, void *const *ports, uint8_t *payload, binarysource *encoder,
                SerialFIFO *tx, int *queued) {
    const int n = pack(format, ports, payload);
    const uint16_t crc = crc_of_payload(payload, n);
    payload[n] = static_cast<uint8_t>(crc & 0xFFu);
    payload[n + 1] = static_cast<uint8_t>(crc >> 8);

    // Encoded straight into the queue when it has the room in one piece;
    // otherwise here, for fifo_write_bytes to store what fits.
    const int frame_length = 2 + 4 * ((n + 4) / 3);
    uint8_t *claimed = fifo_claim(tx, frame_length);
    uint8_t local[kFrameMax];
    uint8_t *frame = claimed ? claimed : local;
    frame[0] = '<';
    // Encoded on a copy, as in the receive path; the block's coder ends in
    // the same state as if it had done the work itself.
    binarysource coder;
    base64_start(&coder, payload, static_cast<uint16_t>(n + 2));
    const int length = 2 + base64_encode_all(&coder, reinterpret_cast<char *>(frame + 1));
    if (encoder) *encoder = coder;
    frame[length - 1] = '>';

    int stored = length;
    if (claimed) {
        fifo_publish(tx, length);
    } else {
        // A character that finds the queue full is dropped; the device then
        // sees a frame that fails its length or CRC test, never a wrong value.
        stored = fifo_write_bytes(tx, local, length);
    }
    if (queued) *queued = stored;
    return length;
}

// As frame_unpack.
inline void unpack(const FrameFormat &format, const uint8_t *payload, void *const *ports) {
    const FieldPlace *places = format.places;
    const int count = format.count;
    for (int i = 0; i < count; ++i) {
        const FieldPlace at = places[i];
        if (at.value)
            static_cast<double *>(ports[at.port])[at.element] = field_unpack(format.letters[i], payload + at.offset);
    }
}

inline bool frame_is_good(const FrameFormat &format, const uint8_t *payload) {
    const uint16_t received = static_cast<uint16_t>(payload[format.size] | (payload[format.size + 1] << 8));
    return crc_of_payload(payload, format.size) == received;
}

// One frame alone in a run, "<" at its start and ">" at its end, as the
// loopback leaves it and a device's frame often arrives: judged as the scan
// below judges it, without a turn of its loop a character. -1 when a "<" or
// ">" inside the body leaves it to the scan, which starts over at the first
// "<": nothing decoded here is then read.
template <typename Good, typename Restart>
inline int scan_one_frame(const FrameFormat &format, const uint8_t *piece, int n, binarysource &coder,
                          uint8_t *payload, FrameTally &counts, Good good, Restart restart) {
    counts.open = 1;
    restart();
    base64_start(&coder, payload, kPayloadBuffer);
    const int body_end = n - 1;
    // Whole groups, then one step each for the rest ("=" padding, or a
    // character that broke a group), as the scan hands them on.
    for (int i = 1 + base64_decode_groups(&coder, piece + 1, body_end - 1); i < body_end; ++i) {
        const uint8_t ch = piece[i];
        if (ch == '<' || ch == '>') [[unlikely]]
            return -1;
        base64_decode_step(&coder, ch);
    }
    counts.open = 0;
    if (coder.length != format.size + 2u) [[unlikely]] {
        // Judged by its length; still a body character to the decoder.
        ++counts.rejected;
        base64_decode_step(&coder, '>');
        return 0;
    }
    if (!frame_is_good(format, payload)) [[unlikely]] {
        ++counts.rejected;
        return 0;
    }
    good();
    ++counts.accepted;
    return 1;
}

// Whether bytes[0..n) is laid out as one frame of the format alone: "<", as
// many characters as its body takes, ">".
inline bool is_one_frame(const FrameFormat &format, const uint8_t *bytes, int n) {
    return n == 2 + 4 * ((format.size + 4) / 3) && bytes[0] == '<' && bytes[n - 1] == '>';
}

// As judge_in_place on a run that is_one_frame, with nothing pending: the
// frame that passes is left in `payload`. 1 when it passed, 0 when it
// failed, -1 when the run is for judge_in_place after all (its decoder and
// counts then as judge_in_place leaves them unread).
inline int judge_one_frame(const FrameFormat &format, const uint8_t *bytes, int n, binarysource *decoder,
                           uint8_t *payload, FrameTally *tally) {
    return scan_one_frame(format, bytes, n, *decoder, payload, *tally, [] {}, [] {});
}

// The scan of one run of characters, shared by the receive paths: "<"
// restarts the decoder over `payload`, a ">" with format.size + 2 bytes
// decoded ends a frame that passes or fails the CRC test, and every other
// character goes to the decoder. `good` is called with each frame that
// passes, `restart` at each "<" before the decoder starts over `payload`.
// Returns the number that passed.
template <typename Good, typename Restart>
inline int scan(const FrameFormat &format, const uint8_t *piece, int n, binarysource &coder, uint8_t *payload,
                FrameTally &counts, Good good, Restart restart) {
    const unsigned frame_bytes = format.size + 2u;
    if (is_one_frame(format, piece, n)) {
        const int judged = scan_one_frame(format, piece, n, coder, payload, counts, good, restart);
        if (judged >= 0) return judged;
    }
    int accepted = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t ch = piece[i];
        if (ch == '<') {
            // A frame still open lost its end on the way: no frame the
            // device sent is judged by what is left of it.
            counts.open = 1;
            restart();
            base64_start(&coder, payload, kPayloadBuffer);
            // Its body follows at once, usually whole groups of body
            // characters: taken here, without a turn of the loop each.
            i += base64_decode_groups(&coder, piece + i + 1, n - i - 1);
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
        } else if (const int groups = base64_decode_groups(&coder, piece + i, n - i)) {
            // Body characters a group at a time, up to the first that is
            // not one; the scan would have handed each to the decoder.
            i += groups - 1;
        } else {
            // A ">" with the wrong count ends nothing; it is a body character.
            base64_decode_step(&coder, ch);
        }
    }
    return accepted;
}

template <typename Good>
inline int scan(const FrameFormat &format, const uint8_t *piece, int n, binarysource &coder, uint8_t *payload,
                FrameTally &counts, Good good) {
    return scan(format, piece, n, coder, payload, counts, good, [] {});
}

// As frame_judge.
inline int judge(const FrameFormat &format, const uint8_t *bytes, int n, binarysource *decoder, uint8_t *payload,
                 uint8_t *newest, FrameTally *tally) {
    binarysource coder = *decoder;
    // The whole buffer: a copy of a known size is a few moves, not a call.
    const int passed =
        scan(format, bytes, n, coder, payload, *tally, [&] { std::memcpy(newest, payload, kPayloadBuffer); });
    *decoder = coder;
    return passed;
}

// As judge, but the newest good frame is copied to `newest` only when a "<"
// is about to decode another one over it: `*in_payload` is true when it is
// still in `payload` (until the next "<"), where the caller takes it from.
inline int judge_in_place(const FrameFormat &format, const uint8_t *bytes, int n, binarysource *decoder,
                          uint8_t *payload, uint8_t *newest, FrameTally *tally, bool *in_payload) {
    binarysource coder = *decoder;
    bool pending = *in_payload;
    const int passed = scan(
        format, bytes, n, coder, payload, *tally, [&] { pending = true; },
        [&] {
            if (pending) std::memcpy(newest, payload, kPayloadBuffer);
            pending = false;
        });
    *decoder = coder;
    *in_payload = pending;
    return passed;
}

}  // namespace frame_steps
