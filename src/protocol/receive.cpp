// SPDX-License-Identifier: BSD-3-Clause
// Receive path: rx queue -> frames -> length and CRC tests -> port values
// (the steps are in frame_steps.h).
#include "fifo/fifo.h"
#include "protocol/frame.h"
#include "protocol/frame_steps.h"

void frame_unpack(const FrameFormat &format, const uint8_t *payload, void *const *ports) {
    frame_steps::unpack(format, payload, ports);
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
        accepted += frame_steps::scan(format, piece, n, coder, payload, counts,
                                      [&] { frame_steps::unpack(format, payload, ports); });
        fifo_release(rx, n);
    }
    *decoder = coder;
    if (tally) *tally = counts;
    return accepted;
}

int frame_judge(const FrameFormat &format, const uint8_t *bytes, int n, binarysource *decoder, uint8_t *payload,
                uint8_t *newest, FrameTally *tally) {
    return frame_steps::judge(format, bytes, n, decoder, payload, newest, tally);
}
