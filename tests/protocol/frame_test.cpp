// SPDX-License-Identifier: BSD-3-Clause
// Whole frames: assembled from the type letters, the CRC and the coder, sent
// through the transmit path, and picked out of a character stream by the
// receive path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fifo/fifo.h"
#include "korvane.h"
#include "protocol/fields.h"
#include "protocol/frame.h"
#include "protocol/frame_steps.h"

namespace {

// One row serves three tests: the frame built by hand, the frame sent, and the frame received.
// They share the rows so that the building blocks and both paths are held to the same bytes.
struct Example {
    const char *name;
    std::string format;
    // Pads and unknown letters have no input, so "b_b" lists two values for its three letters.
    std::vector<double> inputs;    // one per value letter
    // The bytes before the CRC is added, with pads as zero.
    std::vector<uint8_t> payload;
    std::string frame;
    // Differs from the inputs where a field rounds or wraps: 1.4 in a b comes back as 1, and -2 in
    // a d as 4294967294.
    std::vector<double> received;  // the outputs the frame gives with the same format
};

// The w and W rows show the byte order: 513 is 0x0201 and w sends its low byte first, 258 is
// 0x0102 and W sends its high byte first, so both give the payload 01 02 and the same frame. The
// rounding row has 1.5 going to 2 and 2.5 to 3, so halves do not go to the even neighbour. An
// unknown letter adds neither a byte nor a port.
const Example kExamples[] = {
    {"empty", "", {}, {}, "<pkM=>", {}},
    {"b_65", "b", {65}, {0x41}, "<QfKT>", {65}},
    {"b_66", "b", {66}, {0x42}, "<Qmmh>", {66}},
    {"w_and_W", "wW", {258, 258}, {0x02, 0x01, 0x01, 0x02}, "<AgEBAtVZ>", {258, 258}},
    {"rounding", "bwd", {1.4, 1.5, 2.5}, {0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}, "<AQIAAwAAALEB>", {1, 2, 3}},
    {"pad_between", "b_b", {65, 66}, {0x41, 0x00, 0x42}, "<QQBCvIg=>", {65, 66}},
    {"w_513", "w", {513}, {0x01, 0x02}, "<AQJ6sQ==>", {513}},
    {"W_258", "W", {258}, {0x01, 0x02}, "<AQJ6sQ==>", {258}},
    {"D_258", "D", {258}, {0x00, 0x00, 0x01, 0x02}, "<AAABAn86>", {258}},
    {"d_all_ones", "d", {4294967295.0}, {0xFF, 0xFF, 0xFF, 0xFF}, "</////yzz>", {4294967295.0}},
    {"d_minus_two", "d", {-2}, {0xFE, 0xFF, 0xFF, 0xFF}, "</v///5fv>", {4294967294.0}},
    {"i_minus_two", "i", {-2}, {0xFE, 0xFF, 0xFF, 0xFF}, "</v///5fv>", {-2}},
    {"s_minus_one", "s", {-1}, {0xFF, 0xFF}, "<//8Iew==>", {-1}},
    {"f_one", "f", {1.0}, {0x00, 0x00, 0x80, 0x3F}, "<AACAPw1F>", {1.0}},
    {"F_one", "F", {1.0}, {0x3F, 0x80, 0x00, 0x00}, "<P4AAAFLy>", {1.0}},
    {"unknown_letter", "x", {}, {}, "<pkM=>", {}},
    {"unknown_then_b", "xb", {65}, {0x41}, "<QfKT>", {65}},
    {"pads_around", "_b_", {65}, {0x00, 0x41, 0x00}, "<AEEAvuo=>", {65}},
};

void PrintTo(const Example &c, std::ostream *os) { *os << c.name; }

class FrameExample : public ::testing::TestWithParam<Example> {};

std::string example_name(const ::testing::TestParamInfo<Example> &info) { return info.param.name; }

// Empties the queue, stopping at the first read that returns something other than 0, so a second
// call gives only what was sent in between.
std::string drain(SerialFIFO *fifo) {
    std::string s;
    uint8_t b;
    while (SerialFIFORead(fifo, &b) == 0) s.push_back(static_cast<char>(b));
    return s;
}

// ASSERT_EQ needs a function that returns void, and on failure it leaves only this function; the
// caller goes on with the characters queued so far.
void put(SerialFIFO *fifo, const std::string &chars) {
    for (unsigned char c : chars) ASSERT_EQ(SerialFIFOWrite(fifo, &c), 0);
}

// `letters` must outlive the result.
FormatBuffer format_of(const std::string &letters) { return format_buffer_flat(letters.c_str()); }

// The receive side of one block: its queue, decoder and payload, with the
// decoder started over the payload as initialisation leaves it.
struct Receiver {
    SerialFIFO rx;
    binarysource decoder;
    uint8_t payload[kPayloadBuffer];
    // One slot more than the format has ports, left at the initial value to show a write past the
    // last port.
    std::vector<double> outputs;
    std::vector<void *> ports;

    // The outputs get their final size before their addresses are taken, because a later resize
    // would leave the ports dangling. A copy of a Receiver would still point at the outputs of the
    // first one.
    explicit Receiver(size_t nout, double initial = -1.0) : outputs(nout + 1, initial) {
        SerialFIFOInit(&rx);
        binarysource_init(&decoder, payload, kPayloadBuffer);
        for (auto &o : outputs) ports.push_back(&o);
    }
    // Queue, decoder and payload persist between calls, so a frame may be spread over several
    // scans. Returns how many times a frame passed.
    int scan(const FrameFormat &f, const std::string &chars) {
        put(&rx, chars);
        return frame_receive(f, &rx, &decoder, payload, ports.data());
    }
};

}  // namespace

// Builds the frame from the field, CRC and coder functions alone, without frame_send, so that a
// failure here points at those functions and not at the transmit path.
TEST_P(FrameExample, AssembledFromTheLettersCrcAndCoder) {
    const Example &e = GetParam();
    uint8_t body[kPayloadBuffer];
    int n = 0;
    size_t k = 0;
    for (char letter : e.format) {
        // Only letters with a port use up an input; pads and unknown letters are packed with 0.
        // The checked at() throws if a row has too few inputs.
        const double v = field_takes_port(letter) ? e.inputs.at(k++) : 0.0;
        field_pack(letter, v, body + n);
        // For "b_b" n goes 0, 1, 2, 3, with the pad written as a zero byte at 1.
        n += field_size(letter);
    }
    ASSERT_EQ(std::vector<uint8_t>(body, body + n), e.payload);
    const uint16_t crc = payload_crc(body, n);
    // The CRC follows the payload directly, low byte first whatever the byte order of the fields.
    body[n] = static_cast<uint8_t>(crc & 0xFF);
    body[n + 1] = static_cast<uint8_t>(crc >> 8);
    binarysource coder;
    // The coder covers the payload and the two CRC bytes only, so it runs out there and not at the
    // end of the buffer.
    binarysource_init(&coder, body, static_cast<uint16_t>(n + 2));
    std::string frame = "<";
    char ch;
    while (binarysource_getnextbase64(&coder, &ch) == 0) frame.push_back(ch);
    frame.push_back('>');
    EXPECT_EQ(frame, e.frame);
    // Payload plus two CRC bytes, rounded up to groups of three, each four characters long. A
    // payload of 2 bytes gives (2 + 4) / 3 = 2 groups and 2 + 8 = 10 characters.
    EXPECT_EQ(frame.size(), 2 + 4 * ((e.payload.size() + 4) / 3));
}

TEST_P(FrameExample, SentByTheTransmitPath) {
    const Example &e = GetParam();
    // A copy, since the ports are pointers to non-const and the row is const.
    std::vector<double> inputs = e.inputs;
    std::vector<void *> ports;
    for (auto &v : inputs) ports.push_back(&v);
    ports.push_back(nullptr);  // a port past the value letters is never read
    auto tx = std::make_unique<SerialFIFO>();
    SerialFIFOInit(tx.get());
    uint8_t payload[kPayloadBuffer];
    binarysource encoder;
    const FormatBuffer fb = format_of(e.format);
    const FrameFormat f = fb.frame();
    // The return value is the number of characters in the frame, with "<" and ">" included.
    EXPECT_EQ(frame_send(f, ports.data(), payload, &encoder, tx.get()), static_cast<int>(e.frame.size()));
    EXPECT_EQ(drain(tx.get()), e.frame);
    EXPECT_EQ(std::vector<uint8_t>(payload, payload + e.payload.size()), e.payload);
    // The same inputs send the same frame again.
    frame_send(f, ports.data(), payload, &encoder, tx.get());
    EXPECT_EQ(drain(tx.get()), e.frame);
}

TEST_P(FrameExample, ReceivedIntoTheOutputs) {
    const Example &e = GetParam();
    auto r = std::make_unique<Receiver>(e.received.size());
    // The temporary buffer from format_of lives to the end of the full expression, so the format
    // is still there while the scan runs.
    EXPECT_EQ(r->scan(format_of(e.format).frame(), e.frame), 1);
    for (size_t k = 0; k < e.received.size(); ++k) EXPECT_EQ(r->outputs[k], e.received[k]) << "port " << k;
    EXPECT_EQ(r->outputs[e.received.size()], -1.0) << "a port past the value letters was written";
}

INSTANTIATE_TEST_SUITE_P(Examples, FrameExample, ::testing::ValuesIn(kExamples), example_name);

TEST(FrameSend, LargestPayloadMakesTheLongestFrame) {
    const std::string format(kPayloadMax, 'b');
    std::vector<double> inputs(kPayloadMax);
    std::vector<void *> ports;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // From i = 52 on the value is past 255, so the sent byte is only its low eight bits: 260
        // arrives as 4. The comparison at the end masks with 0xFF for that reason.
        inputs[i] = static_cast<double>(i * 5);
        ports.push_back(&inputs[i]);
    }
    auto tx = std::make_unique<SerialFIFO>();
    SerialFIFOInit(tx.get());
    uint8_t payload[kPayloadBuffer];
    binarysource encoder;
    EXPECT_EQ(frame_send(format_of(format).frame(), ports.data(), payload, &encoder, tx.get()), kFrameMax);
    const std::string frame = drain(tx.get());
    // By the group formula, 98 payload bytes give 2 + 4 * ((98 + 4) / 3) = 2 + 4 * 34 = 138.
    ASSERT_EQ(frame.size(), 138u);
    auto r = std::make_unique<Receiver>(inputs.size());
    EXPECT_EQ(r->scan(format_of(format).frame(), frame), 1);
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(r->outputs[i], static_cast<double>((i * 5) & 0xFF));
}

TEST(FrameSend, FullQueueDropsCharactersAndOffersTheRest) {
    auto tx = std::make_unique<SerialFIFO>();
    SerialFIFOInit(tx.get());
    // Leaves room for three characters: the queue holds one less than its number of slots.
    for (int i = 0; i < SERIAL_FIFO_SLOTS - 4; ++i) {
        const uint8_t b = '.';
        ASSERT_EQ(SerialFIFOWrite(tx.get(), &b), 0);
    }
    double v = 65;
    void *ports[] = {&v};
    uint8_t payload[kPayloadBuffer];
    binarysource encoder;
    // Returns the six characters of the whole frame although only three fit, so the result cannot
    // be used to tell whether the frame was queued in full.
    EXPECT_EQ(frame_send(format_of("b").frame(), ports, payload, &encoder, tx.get()), 6);
    const std::string all = drain(tx.get());
    EXPECT_EQ(all.substr(all.size() - 3), "<Qf");
}

// ---- receive edge cases -----------------------------------------------------

struct ReceiveCase {
    const char *name;
    std::string format;
    // Each string is one scan on the same Receiver, so the decoder carries an unfinished frame
    // from one to the next.
    std::vector<std::string> calls;  // characters scanned by each call
    // Counts each ">" that passes, so one frame followed by a second ">" counts twice.
    std::vector<int> accepted;       // frames accepted by each call
    std::vector<double> outputs;     // after the last call; -1 is untouched
};

void PrintTo(const ReceiveCase &c, std::ostream *os) { *os << c.name; }

class FrameReceive : public ::testing::TestWithParam<ReceiveCase> {};

// The two tests are the decoded length, which must be the format's size plus two, and the CRC.
// Outputs are looked at only after the last call, so they show the newest frame that passed.
TEST_P(FrameReceive, AcceptsOnlyFramesThatPassBothTests) {
    const ReceiveCase &c = GetParam();
    auto r = std::make_unique<Receiver>(c.outputs.size());
    const FormatBuffer fb = format_of(c.format);
    const FrameFormat f = fb.frame();
    // The two lists are walked with one index, so a row with unequal lists must stop here.
    ASSERT_EQ(c.calls.size(), c.accepted.size());
    for (size_t i = 0; i < c.calls.size(); ++i) EXPECT_EQ(r->scan(f, c.calls[i]), c.accepted[i]) << "call " << i;
    for (size_t k = 0; k < c.outputs.size(); ++k) EXPECT_EQ(r->outputs[k], c.outputs[k]) << "port " << k;
    EXPECT_EQ(r->outputs[c.outputs.size()], -1.0) << "a port past the value letters was written";
    uint8_t b;
    EXPECT_EQ(SerialFIFORead(&r->rx, &b), -1) << "the scan leaves the queue empty";
}

// A passing ">" does not restart the decoder, so in "<QfKT>>" the second ">" finds the same bytes
// and passes again, and after a lost "<" new characters add to the old ones and the length no
// longer fits. A ">" that comes at the wrong length is handed to the decoder as a body character:
// in "<B8>0>" the group is B, 8, > and 0, and the last ">" ends the frame with 7. Padding is not
// needed, since "<AQJ6sQ>" already holds the four bytes of a w and its CRC.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameReceive,
    ::testing::Values(
        ReceiveCase{"one_frame", "b", {"<QfKT>"}, {1}, {65}},
        ReceiveCase{"split_across_calls", "b", {"<Qf", "KT>"}, {0, 1}, {65}},
        ReceiveCase{"split_at_every_character", "b", {"<", "Q", "f", "K", "T", ">"}, {0, 0, 0, 0, 0, 1}, {65}},
        ReceiveCase{"two_frames_one_call", "b", {"<QfKT><Qmmh>"}, {2}, {66}},
        ReceiveCase{"bad_crc", "b", {"<QfKU>"}, {0}, {-1}},
        ReceiveCase{"one_group_too_many", "b", {"<QfKTAAAA>"}, {0}, {-1}},
        ReceiveCase{"second_end_tests_again", "b", {"<QfKT>>"}, {2}, {65}},
        ReceiveCase{"trailing_group_given_up_at_start", "b", {"<QfKT>AAAA<Qmmh>"}, {2}, {66}},
        ReceiveCase{"lost_start_decodes_on", "b", {"<QfKT>", "QfKT>"}, {1, 0}, {65}},
        ReceiveCase{"lost_end_restarts_at_start", "b", {"<QfKT<Qmmh>"}, {1}, {66}},
        ReceiveCase{"short_body_end_is_a_body_character", "b", {"<B8>0>"}, {1}, {7}},
        ReceiveCase{"short_body_then_good_frame", "b", {"<QfK><Qmmh>"}, {1}, {66}},
        ReceiveCase{"refused_characters_inside", "b", {"<Q f\r\nK T>"}, {1}, {65}},
        ReceiveCase{"noise_between_frames", "b", {"<QfKT>\r\n", "  <Qmmh>"}, {1, 1}, {66}},
        ReceiveCase{"pad_skips_a_byte", "b_b", {"<QQBCvIg=>"}, {1}, {65, 66}},
        ReceiveCase{"unknown_letter_takes_nothing", "xb", {"<QfKT>"}, {1}, {65}},
        ReceiveCase{"empty_format", "", {"<pkM=>"}, {1}, {}},
        ReceiveCase{"empty_format_refuses_a_payload", "", {"<QfKT>"}, {0}, {}},
        ReceiveCase{"wrong_size_for_format", "w", {"<QfKT>"}, {0}, {-1}},
        ReceiveCase{"w", "w", {"<AQJ6sQ==>"}, {1}, {513}},
        ReceiveCase{"W", "W", {"<AQJ6sQ==>"}, {1}, {258}},
        ReceiveCase{"D", "D", {"<AAABAn86>"}, {1}, {258}},
        ReceiveCase{"d_unsigned", "d", {"</////yzz>"}, {1}, {4294967295.0}},
        ReceiveCase{"f", "f", {"<AACAPw1F>"}, {1}, {1.0}},
        ReceiveCase{"F", "F", {"<P4AAAFLy>"}, {1}, {1.0}},
        ReceiveCase{"nothing", "b", {""}, {0}, {-1}},
        // A "<" or a ">" among the characters of one group of four.
        ReceiveCase{"restart_inside_a_group", "b", {"<Qf<Qmmh>"}, {1}, {66}},
        ReceiveCase{"end_inside_a_group_without_padding", "w", {"<AQJ6sQ>A"}, {1}, {513}},
        ReceiveCase{"end_after_one_character_of_a_group", "w", {"<AQJ6sQ>", "<AQJ6s", "Q>AAA"}, {1, 0, 1}, {513}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FrameReceive, ManyFramesInOneCallEndWithTheLast) {
    auto r = std::make_unique<Receiver>(1);
    std::string chars;
    // The 300th frame carries 66, so the 65 expected at the end can only come from the one added
    // after the loop.
    for (int i = 0; i < 300; ++i) chars += i % 2 ? "<Qmmh>" : "<QfKT>";
    chars += "<QfKT>";
    EXPECT_EQ(r->scan(format_of("b").frame(), chars), 301);
    EXPECT_EQ(r->outputs[0], 65);
}

TEST(FrameReceive, BadFrameLeavesEveryOutput) {
    auto r = std::make_unique<Receiver>(2);
    const std::string letters = "b_b";
    const FormatBuffer fb = format_of(letters);
    const FrameFormat f = fb.frame();
    ASSERT_EQ(r->scan(f, "<QQBCvIg=>"), 1);
    // Every single-character change of the body fails a test.
    const std::string good = "<QQBCvIg=>";
    // Goes over the body only, leaving "<" and ">" as they are. Each attempt starts with "<" and
    // so owes nothing to the one before. Changing the "=" adds a sixth byte where five are
    // expected, and the length test refuses it.
    for (size_t i = 1; i + 1 < good.size(); ++i) {
        for (const char *sub : {"A", "z", "9", "+"}) {
            std::string bad = good;
            // The substitute is already the character at this place, and the frame would still be
            // good.
            if (bad[i] == sub[0]) continue;
            bad[i] = sub[0];
            EXPECT_EQ(r->scan(f, bad), 0) << bad;
        }
    }
    // These are the values of the good frame scanned first; none of the refused frames may have
    // touched them.
    EXPECT_EQ(r->outputs[0], 65);
    EXPECT_EQ(r->outputs[1], 66);
}

// ---- the paths against one character at a time ------------------------------

namespace {

// The receive scan as the exported coder and CRC make it, one character at a
// time: the model the paths' group-at-a-time work must agree with.
struct ScanModel {
    binarysource decoder;
    uint8_t payload[kPayloadBuffer] = {};
    // The bytes of the last frame that passed, CRC included. Decoding goes on in payload, so they
    // have to be kept apart.
    uint8_t newest[kPayloadBuffer] = {};
    // Counts frames, not passes: open is 1 from a "<" until the first ">" after it, and only then
    // does a result count.
    FrameTally tally{};

    // The decoder keeps a pointer to this object's payload, so a copied model would decode into
    // the original.
    ScanModel() { binarysource_init(&decoder, payload, kPayloadBuffer); }
    // The return value and the tally can differ. In "<B8>0>" the first ">" finds one byte instead
    // of three, which counts a rejection and closes the frame; the last ">" passes and is returned
    // as 1, but with open at 0 it adds nothing to accepted.
    int judge(const FrameFormat &f, const std::string &chars) {
        int passed = 0;
        const unsigned body = f.size + 2u;
        for (const char c : chars) {
            const uint8_t ch = static_cast<uint8_t>(c);
            // Restarts from any state. A frame cut short by a new "<" counts neither as accepted
            // nor as rejected.
            if (ch == '<') {
                tally.open = 1;
                binarysource_init(&decoder, payload, kPayloadBuffer);
            } else if (ch == '>' && binarysource_getlength(&decoder) == body) {
                uint16_t crc = KORVANE_CRC_INIT;
                for (unsigned i = 0; i < f.size; ++i) crc = base64comm_crc(crc, payload[i]);
                // The low CRC byte comes first, matching the way frames are built.
                if (crc == (payload[f.size] | payload[f.size + 1] << 8)) {
                    ++passed;
                    tally.accepted += tally.open;
                    std::memcpy(newest, payload, body);
                } else {
                    tally.rejected += tally.open;
                }
                // The decoder keeps its bytes, so a further ">" is tested again, but it no longer
                // changes the tally.
                tally.open = 0;
            } else {
                if (ch == '>' && tally.open) {
                    ++tally.rejected;
                    tally.open = 0;
                }
                // Also reached by a ">" at the wrong length, which the decoder gets like any body
                // character.
                binarysource_putnextbase64(&decoder, ch);
            }
        }
        return passed;
    }
};

// A stream of frames of `f` (good ones and damaged ones), their pieces, and
// the characters the scan acts on or refuses, from `rng`.
std::string random_stream(std::mt19937 &rng, const FrameFormat &f, int pieces) {
    static const std::string kOdd[] = {"<", ">", "=", "==", " ", "\r\n", "\x01", "\xFF", "A", "+/", "AAAA", "0"};
    std::string s;
    for (int p = 0; p < pieces; ++p) {
        // Of eight equally likely picks, 0 to 2 give a good frame, 3 a damaged one, 4 a cut one,
        // and 5 to 7 a piece from kOdd.
        const unsigned pick = rng() % 8;
        if (pick < 5) {
            // A good frame of random payload bytes, now and then cut or damaged.
            std::vector<uint8_t> bytes(f.size + 2u);
            for (unsigned i = 0; i < f.size; ++i) bytes[i] = static_cast<uint8_t>(rng());
            uint16_t crc = KORVANE_CRC_INIT;
            for (unsigned i = 0; i < f.size; ++i) crc = base64comm_crc(crc, bytes[i]);
            bytes[f.size] = static_cast<uint8_t>(crc);
            bytes[f.size + 1] = static_cast<uint8_t>(crc >> 8);
            binarysource coder;
            binarysource_init(&coder, bytes.data(), static_cast<uint16_t>(bytes.size()));
            std::string frame = "<";
            char ch;
            while (binarysource_getnextbase64(&coder, &ch) == BINARYSOURCE_DONE) frame.push_back(ch);
            frame.push_back('>');
            // The index runs from 1 to the last character, so the "<" stays but the closing ">"
            // can be hit. The new character can be any byte, a "<", a ">" or the old one included.
            if (pick == 3) frame[1 + rng() % (frame.size() - 1)] = static_cast<char>(rng());
            // Keeps at least the "<" and drops at least the ">".
            if (pick == 4) frame.resize(1 + rng() % (frame.size() - 1));
            s += frame;
        } else {
            s += kOdd[rng() % std::size(kOdd)];
        }
    }
    return s;
}

}  // namespace

TEST(FrameJudge, AgreesWithTheCoderOneCharacterAtATime) {
    // A fixed seed gives the same streams in each run, so a failure can be repeated.
    std::mt19937 rng(25);
    // With the CRC the bodies end at different places in a group of three: 97 letters b make 99
    // bytes and fill whole groups, 98 make 100 and leave one byte over. The 24 d and a w reach the
    // same 98 payload bytes with 25 fields.
    const std::string formats[] = {"", "b", "bb", "w", "bwd", "b_b", "f", std::string(24, 'd') + "w",
                                   std::string(98, 'b'), std::string(97, 'b')};
    for (const std::string &letters : formats) {
        const FormatBuffer fb = format_of(letters);
        const FrameFormat f = fb.frame();
        for (int round = 0; round < 200; ++round) {
            ScanModel model;
            binarysource decoder;
            uint8_t payload[kPayloadBuffer] = {};
            uint8_t newest[kPayloadBuffer] = {};
            binarysource_init(&decoder, payload, kPayloadBuffer);
            FrameTally tally{};
            // The same calls through the judge that leaves the newest frame
            // where it was decoded.
            binarysource lazy_decoder;
            uint8_t lazy_payload[kPayloadBuffer] = {};
            uint8_t lazy_newest[kPayloadBuffer] = {};
            binarysource_init(&lazy_decoder, lazy_payload, kPayloadBuffer);
            FrameTally lazy_tally{};
            // Carried from call to call: true when the newest frame still lies in lazy_payload,
            // false when it is in lazy_newest.
            bool in_payload = false;
            uint32_t passed_so_far = 0;
            const std::string stream = random_stream(rng, f, 1 + static_cast<int>(rng() % 12));
            // In calls of random lengths, so that frames and groups are cut
            // at every place.
            for (size_t at = 0; at < stream.size();) {
                // Between 1 and 40 characters, and no more than are left.
                const size_t n = std::min(stream.size() - at, size_t{1} + rng() % 40);
                const std::string call = stream.substr(at, n);
                at += n;
                const int passed = frame_judge(f, reinterpret_cast<const uint8_t *>(call.data()),
                                               static_cast<int>(n), &decoder, payload, newest, &tally);
                ASSERT_EQ(passed, model.judge(f, call)) << letters << " " << stream;
                ASSERT_EQ(frame_steps::judge_in_place(f, reinterpret_cast<const uint8_t *>(call.data()),
                                                      static_cast<int>(n), &lazy_decoder, lazy_payload, lazy_newest,
                                                      &lazy_tally, &in_payload),
                          passed)
                    << letters << " " << stream;
                passed_so_far += static_cast<uint32_t>(passed);
                // Until a frame has passed there is no newest one, and the flag points at nothing
                // worth comparing.
                if (passed_so_far > 0) {
                    ASSERT_EQ(std::memcmp(in_payload ? lazy_payload : lazy_newest, model.newest, f.size + 2u), 0)
                        << letters << " " << stream;
                }
                // The whole buffer is compared, including bytes past the current body, so the
                // faster path must leave the same leftovers as the model. That is why the buffers
                // start zeroed.
                ASSERT_EQ(std::memcmp(lazy_payload, model.payload, kPayloadBuffer), 0) << letters << " " << stream;
                ASSERT_EQ(lazy_tally.accepted, model.tally.accepted) << letters << " " << stream;
                ASSERT_EQ(decoder.length, model.decoder.length) << letters << " " << stream;
                // Length, phase and finished are compared after each call because the next one
                // resumes from them, often in the middle of a group.
                ASSERT_EQ(decoder.phase, model.decoder.phase) << letters << " " << stream;
                ASSERT_EQ(decoder.finished, model.decoder.finished) << letters << " " << stream;
                ASSERT_EQ(std::memcmp(payload, model.payload, kPayloadBuffer), 0) << letters << " " << stream;
                ASSERT_EQ(std::memcmp(newest, model.newest, f.size + 2u), 0) << letters << " " << stream;
                ASSERT_EQ(tally.accepted, model.tally.accepted) << letters << " " << stream;
                ASSERT_EQ(tally.rejected, model.tally.rejected) << letters << " " << stream;
                ASSERT_EQ(tally.open, model.tally.open) << letters << " " << stream;
            }
        }
    }
}

// Calls that begin at a "<", so that most hold one frame alone, as the
// loopback hands them over: the shortcut for one frame (taken by the scan,
// and by the block before it) judges each as the model does, body
// characters that end or begin a frame inside it included.
TEST(FrameJudge, OneFrameAloneAgreesWithTheCoderOneCharacterAtATime) {
    std::mt19937 rng(26);
    const std::string formats[] = {"b", "bb", "w", "bwd", "f", "8f", "3b2w", std::string(24, 'd') + "w",
                                   std::string(98, 'b'), std::string(97, 'b')};
    const char kInside[] = {'<', '>', '=', 'A', '\x01'};
    int alone = 0, left_to_the_scan = 0;
    for (const std::string &letters : formats) {
        const FormatBuffer fb = format_of(letters);
        const FrameFormat f = fb.frame();
        for (int round = 0; round < 100; ++round) {
            // The reference. The other two use only the buffers and tally of a ScanModel: scanned
            // goes through frame_judge alone, shortcut tries the one-frame judge first.
            ScanModel model;
            ScanModel scanned;
            ScanModel shortcut;
            std::string stream = random_stream(rng, f, 1 + static_cast<int>(rng() % 12));
            // Now and then a character of a frame's body that the scan acts on.
            for (char &c : stream)
                if (c != '<' && c != '>' && rng() % 64 == 0) c = kInside[rng() % std::size(kInside)];
            for (size_t at = 0; at < stream.size();) {
                // Searching from at + 1 skips the "<" the call begins with. "AA<QfKT><Qmmh>" is
                // cut into "AA", "<QfKT>" and "<Qmmh>"; without a further "<" the rest is one
                // call.
                const size_t next = stream.find('<', at + 1);
                const std::string call = stream.substr(at, next == std::string::npos ? std::string::npos : next - at);
                at += call.size();
                const auto *bytes = reinterpret_cast<const uint8_t *>(call.data());
                const int n = static_cast<int>(call.size());
                const int passed = model.judge(f, call);
                ASSERT_EQ(frame_judge(f, bytes, n, &scanned.decoder, scanned.payload, scanned.newest, &scanned.tally),
                          passed)
                    << letters << " " << call;
                // Stays negative when the shortcut does not apply, which sends the call to the
                // scan below.
                int shortcut_passed = -1;
                if (frame_steps::is_one_frame(f, bytes, n)) {
                    // A negative result hands the call back. The scan then takes the same
                    // characters from the start with the same decoder, payload and tally, so the
                    // outcome must match the model despite the attempt.
                    shortcut_passed = frame_steps::judge_one_frame(f, bytes, n, &shortcut.decoder, shortcut.payload,
                                                                   &shortcut.tally);
                    // The one-frame judge takes no buffer for the newest frame, so on a pass it is
                    // copied out of the payload here.
                    if (shortcut_passed > 0) std::memcpy(shortcut.newest, shortcut.payload, kPayloadBuffer);
                    // A result of 0 also counts as alone: the shortcut settled the call by
                    // refusing the frame.
                    ++(shortcut_passed >= 0 ? alone : left_to_the_scan);
                }
                if (shortcut_passed < 0)
                    shortcut_passed = frame_judge(f, bytes, n, &shortcut.decoder, shortcut.payload, shortcut.newest,
                                                  &shortcut.tally);
                ASSERT_EQ(shortcut_passed, passed) << letters << " " << call;
                // Compared after each call, so a difference is reported at the call that made it
                // and not at a later one that inherits it.
                for (const ScanModel *m : {&scanned, &shortcut}) {
                    ASSERT_EQ(m->decoder.length, model.decoder.length) << letters << " " << call;
                    ASSERT_EQ(m->decoder.phase, model.decoder.phase) << letters << " " << call;
                    ASSERT_EQ(m->decoder.finished, model.decoder.finished) << letters << " " << call;
                    ASSERT_EQ(std::memcmp(m->payload, model.payload, kPayloadBuffer), 0) << letters << " " << call;
                    ASSERT_EQ(std::memcmp(m->newest, model.newest, f.size + 2u), 0) << letters << " " << call;
                    ASSERT_EQ(m->tally.accepted, model.tally.accepted) << letters << " " << call;
                    ASSERT_EQ(m->tally.rejected, model.tally.rejected) << letters << " " << call;
                    ASSERT_EQ(m->tally.open, model.tally.open) << letters << " " << call;
                }
            }
        }
    }
    // Both ways through the shortcut were taken.
    EXPECT_GT(alone, 1000);
    EXPECT_GT(left_to_the_scan, 10);
}

TEST(FrameSend, AgreesWithTheCoderOneCharacterAtATime) {
    std::mt19937 rng(2525);
    auto tx = std::make_unique<SerialFIFO>();
    SerialFIFOInit(tx.get());
    // Goes through each payload size from 0 up, so the CRC and the padding fall at each place a
    // group allows.
    for (int size = 0; size <= kPayloadMax; ++size) {
        const std::string letters(static_cast<size_t>(size), 'b');
        std::vector<double> inputs(static_cast<size_t>(size));
        std::vector<void *> ports;
        for (auto &v : inputs) {
            // Whole numbers from 0 to 255 fit a b exactly, so the expected bytes are a plain cast
            // with no rounding involved.
            v = static_cast<double>(rng() % 256);
            ports.push_back(&v);
        }
        uint8_t payload[kPayloadBuffer];
        binarysource encoder;
        const int length = frame_send(format_of(letters).frame(), ports.data(), payload, &encoder, tx.get());
        const std::string sent = drain(tx.get());

        uint8_t bytes[kPayloadBuffer];
        // The expected payload is made here without the field functions, which leaves frame_send
        // as the only user of them in this test.
        for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(inputs[static_cast<size_t>(i)]);
        uint16_t crc = KORVANE_CRC_INIT;
        for (int i = 0; i < size; ++i) crc = base64comm_crc(crc, bytes[i]);
        bytes[size] = static_cast<uint8_t>(crc);
        bytes[size + 1] = static_cast<uint8_t>(crc >> 8);
        binarysource model;
        binarysource_init(&model, bytes, static_cast<uint16_t>(size + 2));
        std::string expected = "<";
        char ch;
        while (binarysource_getnextbase64(&model, &ch) == BINARYSOURCE_DONE) expected.push_back(ch);
        expected.push_back('>');
        EXPECT_EQ(sent, expected) << "size " << size;
        EXPECT_EQ(length, static_cast<int>(expected.size())) << "size " << size;
        // Two bytes beyond the payload are compared as well: frame_send leaves the CRC behind the
        // fields in the caller's buffer, which therefore needs room for it.
        EXPECT_EQ(std::memcmp(payload, bytes, static_cast<size_t>(size + 2)), 0) << "size " << size;
        // The block's coder ends where the steps leave one.
        EXPECT_EQ(encoder.length, model.length) << "size " << size;
        EXPECT_EQ(encoder.phase, model.phase) << "size " << size;
        EXPECT_EQ(encoder.finished, model.finished) << "size " << size;
        // The encoder covers the payload and CRC of this frame, size + 2 bytes, and not the whole
        // payload buffer.
        EXPECT_EQ(encoder.capacity, model.capacity) << "size " << size;
    }
}
