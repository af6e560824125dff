// SPDX-License-Identifier: BSD-3-Clause
// Frames made and read by the library's own transmit and receive paths, for
// checking what the tools send and receive.
#pragma once

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "korvane.h"
#include "pty_pair.h"
#include "protocol/fields.h"
#include "protocol/frame.h"

// A port per value letter, for values in one flat array.
inline FormatBuffer frame_format_of(const std::string &letters) { return format_buffer_flat(letters.c_str()); }

// The frame the block sends for these port values.
inline std::string library_frame(const std::string &letters, std::vector<double> values) {
    std::vector<void *> ports;
    for (auto &v : values) ports.push_back(&v);
    static SerialFIFO tx;
    SerialFIFOInit(&tx);
    uint8_t payload[kPayloadBuffer];
    binarysource encoder;
    frame_send(frame_format_of(letters).frame(), ports.data(), payload, &encoder, &tx);
    std::string text;
    uint8_t ch;
    while (SerialFIFORead(&tx, &ch) == 0) text += static_cast<char>(ch);
    return text;
}

// The block's receive path over one format, fed a character at a time.
struct LibraryReceiver {
    std::string letters;
    SerialFIFO fifo;
    binarysource decoder;
    uint8_t payload[kPayloadBuffer];
    std::vector<double> values;
    std::vector<void *> ports;

    explicit LibraryReceiver(const std::string &format) : letters(format), values(format.size() + 1, 0.0) {
        SerialFIFOInit(&fifo);
        binarysource_init(&decoder, payload, kPayloadBuffer);
        for (auto &v : values) ports.push_back(&v);
    }
    // True when this character ended a good frame.
    bool put(uint8_t ch) {
        SerialFIFOWrite(&fifo, &ch);
        return frame_receive(frame_format_of(letters).frame(), &fifo, &decoder, payload, ports.data()) > 0;
    }
};

// Feeds what arrives on `fd` (a terminal or a socket) to `rx` until `want`
// good frames have come or `timeout` has passed, calling `each()` after
// each good frame with rx->values holding its values. Returns the count of
// good frames; `ends`, when given, counts every ">" read.
template <class Each>
int read_good_frames(int fd, LibraryReceiver *rx, int want, std::chrono::milliseconds timeout, Each each,
                     int *ends = nullptr) {
    int good = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    while (good < want && std::chrono::steady_clock::now() < deadline) {
        text.clear();
        fd_read_available(fd, &text, std::chrono::milliseconds(10));
        for (char ch : text) {
            if (ch == '>' && ends != nullptr) ++*ends;
            if (!rx->put(static_cast<uint8_t>(ch))) continue;
            ++good;
            each();
        }
    }
    return good;
}
