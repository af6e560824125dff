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

// Packs the first element of each input port (ports[k] points to doubles)
// into `payload` by `format`, appends the CRC low byte first, and queues
// "<base64>" into `tx`. Characters that find `tx` full are dropped. Returns
// the number of frame characters offered.
int frame_send(const FrameFormat &format, void *const *ports, uint8_t *payload,
               binarysource *encoder, SerialFIFO *tx);

// Scans `rx` until it is empty: "<" restarts `decoder` over `payload`; ">"
// with format.size + 2 bytes decoded and a matching CRC unpacks the frame
// into the first element of each output port; every other character goes to
// the decoder. Returns the number of frames accepted.
int frame_receive(const FrameFormat &format, SerialFIFO *rx, binarysource *decoder,
                  uint8_t *payload, void *const *ports);
