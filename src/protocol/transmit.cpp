// Transmit path: port values -> payload -> CRC -> "<base64>" -> tx queue.
#include "protocol/fields.h"
#include "protocol/frame.h"

int frame_send(const FrameFormat &format, void *const *ports, uint8_t *payload,
               binarysource *encoder, SerialFIFO *tx) {
    int n = 0;
    int port = 0;
    for (int i = 0; i < format.count; ++i) {
        const char letter = format.letters[i];
        const int size = field_size(letter);
        if (size == 0) continue;
        double value = 0.0;
        if (letter != '_') value = *static_cast<const double *>(ports[port++]);
        field_pack(letter, value, payload + n);
        n += size;
    }
    const uint16_t crc = payload_crc(payload, n);
    payload[n] = static_cast<uint8_t>(crc & 0xFFu);
    payload[n + 1] = static_cast<uint8_t>(crc >> 8);

    uint8_t frame[kFrameMax];
    int length = 0;
    frame[length++] = '<';
    binarysource_init(encoder, payload, static_cast<uint16_t>(n + 2));
    char ch;
    while (binarysource_getnextbase64(encoder, &ch) == BINARYSOURCE_DONE)
        frame[length++] = static_cast<uint8_t>(ch);
    frame[length++] = '>';

    // A character that finds the queue full is dropped; the device then sees
    // a frame that fails its length or CRC test, never a wrong value.
    for (int i = 0; i < length; ++i) SerialFIFOWrite(tx, &frame[i]);
    return length;
}
