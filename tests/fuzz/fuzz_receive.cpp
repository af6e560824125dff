// SPDX-License-Identifier: BSD-3-Clause
// The receive path under arbitrary characters, split arbitrarily across
// output updates, for an output format the fuzzer picks. A block in mirror
// mode is driven through korvane_fnc; characters reach it through its
// receive queue or through its own state updates. After every output update
// its outputs must equal what the independent model decodes from the same
// characters.
//
// Input: a format (count, then one byte per letter), then operations:
//   00..3F  n raw characters, then an output update
//   40..7F  n raw characters, no output update
//   80..BF  a well-made frame of the next out_size payload bytes; bit 0:
//           damage one character (position, xor); bit 1: split it at a
//           position with an output update between; bit 2: an output
//           update after it
//   C0..FF  a state update with inputs from the data (bit 0: raw doubles,
//           else small numbers), then an output update if bit 1
#include <cstdint>
#include <string>
#include <vector>

// The test host first: it brings the host's block record that korvane.h
// needs to declare the computational function.
#include "test_host.h"

#include "fuzz_check.h"
#include "frame_reference.h"

namespace {

// New letters go at the end, so that the seeds keep their formats.
constexpr char kLetters[] = "bwWdDfF_xcsSiI";
constexpr int kPayloadMax = 98;

std::string pick_format(ByteReader &in) {
    const int letters = in.byte() % 100;
    std::string format;
    int size = 0;
    for (int i = 0; i < letters; ++i) {
        const char c = kLetters[in.byte() % (sizeof kLetters - 1)];
        if (size + ref::letter_size(c) > kPayloadMax) continue;
        size += ref::letter_size(c);
        format += c;
    }
    return format;
}

struct Harness {
    TestBlock block;
    BlockState *state;
    ref::Receiver model;

    Harness(const std::string &format, int ports)
        : block(korvane_ipar("mirror", 9600, 0, format, format), ports, ports),
          state(nullptr),
          model(format, std::vector<double>(static_cast<size_t>(ports), -0.5)) {
        for (double &v : block.outputs) v = -0.5;
        block.call(4);
        state = static_cast<BlockState *>(block.work_slot);
        FUZZ_CHECK(state != nullptr);
    }

    void queue(const std::string &chars) {
        for (unsigned char c : chars) {
            const uint8_t byte = c;
            SerialFIFOWrite(&state->rx_fifo, &byte);  // a full queue drops, as the line does
        }
    }

    void output_update() {
        model.feed(fifo_peek(state->rx_fifo));
        block.call(1);
        FUZZ_CHECK(state->rx_fifo.read_pos == state->rx_fifo.write_pos);
        for (size_t k = 0; k < block.outputs.size(); ++k)
            FUZZ_CHECK(ref::same_value(block.outputs[k], model.outputs[k]));
        if (model.started) {
            FUZZ_CHECK(state->rx_decoder.buffer == state->rx_payload);
            FUZZ_CHECK(binarysource_getlength(&state->rx_decoder) == model.body.count());
            const std::vector<uint8_t> bytes = model.body.bytes();
            FUZZ_CHECK(bytes.empty() || std::memcmp(state->rx_payload, bytes.data(), bytes.size()) == 0);
        }
    }
};

std::string take_chars(ByteReader &in, int n) {
    std::string s;
    for (int i = 0; i < n && in.more(); ++i) s += static_cast<char>(in.byte());
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    host_reset();
    ByteReader in{data, size};
    const std::string format = pick_format(in);
    const int ports = ref::format_ports(format);
    const int payload = ref::format_size(format);
    {
        Harness h(format, ports);
        while (in.more()) {
            const uint8_t op = in.byte();
            const int arg = op & 0x3F;
            switch (op >> 6) {
                case 0:
                    h.queue(take_chars(in, arg));
                    h.output_update();
                    break;
                case 1:
                    h.queue(take_chars(in, arg));
                    break;
                case 2: {
                    std::vector<uint8_t> bytes(static_cast<size_t>(payload));
                    for (uint8_t &b : bytes) b = in.byte();
                    std::string frame = ref::frame_of(bytes);
                    if (arg & 1) {
                        const size_t at = in.byte() % frame.size();
                        const uint8_t flip = in.byte();
                        frame[at] = static_cast<char>(frame[at] ^ (flip ? flip : 1));
                    }
                    if (arg & 2) {
                        const size_t cut = in.byte() % (frame.size() + 1);
                        h.queue(frame.substr(0, cut));
                        h.output_update();
                        h.queue(frame.substr(cut));
                    } else {
                        h.queue(frame);
                    }
                    if (arg & 4) h.output_update();
                    break;
                }
                default:
                    for (double &v : h.block.inputs)
                        v = (arg & 1) ? in.raw_double()
                                      : static_cast<int16_t>(in.byte() | (in.byte() << 8)) / 4.0;
                    h.block.call(2);
                    if (arg & 2) h.output_update();
                    break;
            }
        }
        h.output_update();
        h.block.call(5);
        FUZZ_CHECK(h.block.work_slot == nullptr);
    }
    FUZZ_CHECK(host_counters().live == 0);
    return 0;
}
