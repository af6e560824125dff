// Receive path: rx queue -> frames -> length and CRC tests -> port values.
#include "protocol/fields.h"
#include "protocol/frame.h"

namespace {

void unpack(const FrameFormat &format, const uint8_t *payload, void *const *ports) {
    int r = 0;
    int port = 0;
    for (int i = 0; i < format.count; ++i) {
        const char letter = format.letters[i];
        const int size = field_size(letter);
        if (size == 0) continue;
        if (letter != '_') *static_cast<double *>(ports[port++]) = field_unpack(letter, payload + r);
        r += size;
    }
}

bool frame_is_good(const FrameFormat &format, const uint8_t *payload) {
    const uint16_t received = static_cast<uint16_t>(payload[format.size] | (payload[format.size + 1] << 8));
    return payload_crc(payload, format.size) == received;
}

}  // namespace

int frame_receive(const FrameFormat &format, SerialFIFO *rx, binarysource *decoder,
                  uint8_t *payload, void *const *ports) {
    int accepted = 0;
    uint8_t ch;
    while (SerialFIFORead(rx, &ch) == 0) {
        if (ch == '<') {
            binarysource_init(decoder, payload, kPayloadBuffer);
        } else if (ch == '>' && binarysource_getlength(decoder) == format.size + 2) {
            // The decoder is left as it is: only "<" starts a new frame.
            if (frame_is_good(format, payload)) {
                unpack(format, payload, ports);
                ++accepted;
            }
        } else {
            // A ">" with the wrong count ends nothing; it is a body character.
            binarysource_putnextbase64(decoder, ch);
        }
    }
    return accepted;
}
