// SPDX-License-Identifier: BSD-3-Clause
// Transmit path: port values -> payload -> CRC -> "<base64>" -> tx queue
// (the steps are in frame_steps.h).
#include "protocol/frame.h"
#include "protocol/frame_steps.h"

int frame_send(const FrameFormat &format, void *const *ports, uint8_t *payload,
               binarysource *encoder, SerialFIFO *tx, int *queued) {
    return frame_steps::send(format, ports, payload, encoder, tx, queued);
}
