// SPDX-License-Identifier: BSD-3-Clause
// The transmit and receive paths of the frame protocol, over the pieces a
// block owns: its format, payload buffer, coder and queue.
#pragma once

#include <cstdint>
#include <cstring>

#include "korvane.h"
#include "protocol/format.h"

// A format with its counts expanded (format_expand): one letter per field.
struct FrameFormat {
    const char *letters;
    uint8_t count;              // letters walked
    uint16_t size;              // payload bytes they take
    const FieldPlace *places;   // the port value of each value letter
};

// A format expanded into room of its own, for a caller without a block.
struct FormatBuffer {
    char letters[kStringMax + 1];
    FieldPlace places[kStringMax];
    FormatExpansion expansion;

    // The frame format over this buffer's letters; valid while it lives.
    FrameFormat frame() const {
        const int n = expansion.letters < kStringMax ? expansion.letters : kStringMax;
        return {letters, static_cast<uint8_t>(n), static_cast<uint16_t>(expansion.size), places};
    }
};

// Expands `written` (at most kStringMax characters) into `buffer`; the
// verdict is buffer->expansion.fault.
inline void format_buffer_expand(FormatBuffer *buffer, const char *written) {
    buffer->expansion = format_expand(written, static_cast<int>(std::strlen(written)), buffer->letters, buffer->places);
}

// The same with a port per value letter (format_places_flat).
inline FormatBuffer format_buffer_flat(const char *written) {
    FormatBuffer b;
    format_buffer_expand(&b, written);
    format_places_flat(b.letters, b.frame().count, b.places);
    return b;
}

// What the receive path has made of the frames it found, kept by the caller
// across calls. A frame begins at "<" and is judged at the first ">" after
// it; counts run modulo 2^32.
struct FrameTally {
    uint32_t accepted;   // passed the length and CRC tests (at the block: shown or skipped)
    uint32_t rejected;   // failed one; a frame cut short by the next "<" (its end lost) is neither
    uint32_t open;       // 1 from a "<" until the frame it begins is judged
};

// Packs the input ports (ports[k] points to doubles), each value letter the
// element of its place, into `payload` by `format`, appends the CRC low byte first, and queues
// "<base64>" into `tx`. Characters that find `tx` full are dropped. Returns
// the number of frame characters offered; `queued`, when given, receives how
// many of them found room.
int frame_send(const FrameFormat &format, void *const *ports, uint8_t *payload,
               binarysource *encoder, SerialFIFO *tx, int *queued = nullptr);

// Scans `rx` until it is empty: "<" restarts `decoder` over `payload`; ">"
// with format.size + 2 bytes decoded and a matching CRC unpacks the frame
// into the first element of each output port; every other character goes to
// the decoder. Returns the number of frames accepted. `tally`, when given,
// counts the frames judged: a ">" that ends no frame begun since the last
// one counts nothing (it may still rewrite the outputs with the frame just
// accepted, as the decoder is left as it was).
int frame_receive(const FrameFormat &format, SerialFIFO *rx, binarysource *decoder,
                  uint8_t *payload, void *const *ports, FrameTally *tally = nullptr);

// Judges the frames in bytes[0..n) as frame_receive does, with the same
// decoder and counts, but unpacks nothing: the body (payload and CRC) of
// each frame that passes is copied to `newest`, which so ends with the
// newest good frame; a damaged frame after it leaves it. `payload` and
// `newest` are kPayloadBuffer bytes each, and the copy takes all of them.
// Returns the number of frames that passed.
int frame_judge(const FrameFormat &format, const uint8_t *bytes, int n, binarysource *decoder, uint8_t *payload,
                uint8_t *newest, FrameTally *tally);

// Writes the values of a frame that passed, its payload at `payload`, into
// the output ports.
void frame_unpack(const FrameFormat &format, const uint8_t *payload, void *const *ports);
