// SPDX-License-Identifier: BSD-3-Clause
// The transmit and receive paths of the frame protocol, over the pieces a
// block owns: its format, payload buffer, coder and queue.
#pragma once

#include <cstdint>

#include "korvane.h"

struct FrameFormat {
    const char *letters;
    uint8_t count;    // letters walked
    uint16_t size;    // payload bytes they take
};

// What the receive path has made of the frames it found, kept by the caller
// across calls. A frame begins at "<" and is judged at the first ">" after
// it; counts run modulo 2^32.
struct FrameTally {
    uint32_t accepted;   // passed the length and CRC tests (at the block: shown or skipped)
    uint32_t rejected;   // failed one; a frame cut short by the next "<" (its end lost) is neither
    uint32_t open;       // 1 from a "<" until the frame it begins is judged
};

// Packs the first element of each input port (ports[k] points to doubles)
// into `payload` by `format`, appends the CRC low byte first, and queues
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
// the first element of each output port.
void frame_unpack(const FrameFormat &format, const uint8_t *payload, void *const *ports);
