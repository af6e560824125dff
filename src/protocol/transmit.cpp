// SPDX-License-Identifier: BSD-3-Clause
// Transmit path: port values -> payload -> CRC -> "<base64>" -> tx queue.
#include "fifo/fifo.h"
#include "protocol/base64_step.h"
#include "protocol/fields.h"
#include "protocol/frame.h"

int frame_send(const FrameFormat &format, void *const *ports, uint8_t *payload,
               binarysource *encoder, SerialFIFO *tx, int *queued) {
    int n = 0;
    for (int i = 0; i < format.count; ++i) {
        const char letter = format.letters[i];
        const int size = field_size(letter);
        if (size == 0) continue;
        double value = 0.0;
        if (letter != '_') {
            const FieldPlace at = format.places[i];
            value = static_cast<const double *>(ports[at.port])[at.element];
        }
        field_pack(letter, value, payload + n);
        n += size;
    }
    const uint16_t crc = payload_crc(payload, n);
    payload[n] = static_cast<uint8_t>(crc & 0xFFu);
    payload[n + 1] = static_cast<uint8_t>(crc >> 8);

    // Encoded straight into the queue when it has the room in one piece;
    // otherwise here, for fifo_write_bytes to store what fits.
    const int frame_length = 2 + 4 * ((n + 4) / 3);
    uint8_t *claimed = fifo_claim(tx, frame_length);
    uint8_t local[kFrameMax];
    uint8_t *frame = claimed ? claimed : local;
    int length = 0;
    frame[length++] = '<';
    // Encoded on a copy, as in the receive path; the block's coder ends in
    // the same state as if it had done the work itself.
    binarysource coder;
    base64_start(&coder, payload, static_cast<uint16_t>(n + 2));
    length += base64_encode_groups(&coder, reinterpret_cast<char *>(frame + length));
    char ch;
    while (base64_encode_step(&coder, &ch) == BINARYSOURCE_DONE) frame[length++] = static_cast<uint8_t>(ch);
    *encoder = coder;
    frame[length++] = '>';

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
