// SPDX-License-Identifier: BSD-3-Clause
// The device codec built with a payload limit of 4 bytes, as firmware short
// of RAM builds it: smaller decoder, same verdicts as the library within the
// limit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "korvane.h"
#include "korvane_device.h"
#include "protocol/fields.h"
#include "protocol/frame.h"

static_assert(KORVANE_PAYLOAD_LIMIT == 4, "this suite needs the small build");

namespace {

TEST(DeviceSmallLimit, DecoderHoldsOnlyWhatTheLimitNeeds) {
    EXPECT_EQ(KORVANE_DECODER_BUFFER, 7);
    // A pointer, five counters and the buffer, padded to the pointer's size.
    EXPECT_LE(sizeof(korvane_decoder), sizeof(void *) + 5 + 7 + sizeof(void *));
}

TEST(DeviceSmallLimit, RefusesLargerFormats) {
    korvane_decoder d;
    EXPECT_EQ(korvane_decoder_init(&d, "bbbb"), 0);
    EXPECT_EQ(korvane_decoder_init(&d, "bbbbb"), -1);
    EXPECT_EQ(korvane_decoder_init(&d, "d"), 0);
    EXPECT_EQ(korvane_decoder_init(&d, "db"), -1);
    char out[KORVANE_FRAME_MAX + 1];
    const uint32_t v[2] = {1, 2};
    EXPECT_EQ(korvane_frame_build("db", v, out, sizeof out), 0);
    EXPECT_EQ(korvane_frame_build("d", v, out, sizeof out), KORVANE_FRAME_MAX);
}

// Bodies longer than the limit must not be cut down to a length that passes.
TEST(DeviceSmallLimit, OverLongBodiesAreRejectedAsByTheLibrary) {
    std::mt19937 rng(31337);
    static const char kLetters[] = "bwWdDfF_";
    int cases = 0;
    for (int c = 0; c < 400; ++c) {
        std::string format;
        while (format.size() < 3) {
            const char l = kLetters[rng() % 8];
            if (korvane_format_size((format + l).c_str()) < 0) break;
            format += l;
        }
        // The frame of a random longer payload, then the frame for format.
        std::string body;
        const int extra = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < extra; ++i) body += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
        std::vector<uint32_t> raw(4, static_cast<uint32_t>(rng()));
        char frame[KORVANE_FRAME_MAX + 1];
        const std::string good(frame, korvane_frame_build(format.c_str(), raw.data(), frame, sizeof frame));
        const std::string line = good.substr(0, good.size() - 1) + body + ">" + good;

        korvane_decoder d;
        ASSERT_EQ(korvane_decoder_init(&d, format.c_str()), 0);
        SerialFIFO fifo;
        SerialFIFOInit(&fifo);
        binarysource decoder;
        uint8_t payload[kPayloadBuffer];
        binarysource_init(&decoder, payload, kPayloadBuffer);
        double values[4];
        void *ports[4] = {&values[0], &values[1], &values[2], &values[3]};
        const FormatBuffer fb = format_buffer_flat(format.c_str());
        const FrameFormat ff = fb.frame();
        std::string lib_verdicts, dev_verdicts;
        for (char ch : line) {
            const uint8_t b = static_cast<uint8_t>(ch);
            SerialFIFOWrite(&fifo, &b);
            const int accepted = frame_receive(ff, &fifo, &decoder, payload, ports);
            const uint8_t r = korvane_decoder_put(&d, b);
            if (ch != '>') continue;
            lib_verdicts += accepted ? 'G' : '-';
            dev_verdicts += r == KORVANE_FRAME_GOOD ? 'G' : '-';
        }
        EXPECT_EQ(dev_verdicts, lib_verdicts) << format << " " << line;
        EXPECT_EQ(dev_verdicts.back(), 'G');
        ++cases;
    }
    EXPECT_EQ(cases, 400);
}

}  // namespace
