// SPDX-License-Identifier: BSD-3-Clause
// What the fuzz targets share: a check that stops the run with a message,
// a reader over the fuzzer's bytes, and a look into a block's receive queue.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "block/state.h"

#define FUZZ_CHECK(cond)                                                               \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "check failed: %s at %s:%d\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

// Takes the fuzzer's bytes front to back; past the end every read gives 0.
struct ByteReader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
    double raw_double() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(byte()) << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
};

// The characters queued in `fifo`, oldest first, without taking them. Only
// for a queue whose both ends are on the calling thread.
inline std::string fifo_peek(const SerialFIFO &fifo) {
    std::string out;
    for (int32_t at = fifo.read_pos; at != fifo.write_pos; at = (at + 1) % SERIAL_FIFO_SLOTS)
        out += static_cast<char>(fifo.data[at]);
    return out;
}
