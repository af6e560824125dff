// SPDX-License-Identifier: BSD-3-Clause
// The receive path of a block, fed through its receive queue: characters put
// into rx_fifo of a mirror-mode instance are what an output update scans.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// The test host first: it declares korvane_fnc, which needs the host's
// block record before the library's header.
#include "test_host.h"
#include "block/state.h"

namespace {

// No frame fed in these tests carries -7, so an output that still reads -7 was not written.
constexpr double kUntouched = -7.0;

// Usable only once call(4) has filled work_slot, so the tests check that slot for null first.
BlockState *state(TestBlock &b) { return static_cast<BlockState *>(b.work_slot); }

// A queue with no room fails the test here. The ASSERT leaves this helper only, so the calling
// test still runs on after such a failure.
void inject(TestBlock &b, const std::string &chars) {
    for (unsigned char c : chars) ASSERT_EQ(SerialFIFOWrite(&state(b)->rx_fifo, &c), 0);
}

// calls and outputs run in parallel: outputs[i] holds one value per port of the format, as seen
// after calls[i]. Outputs are not reset between calls, so a call that brings no good frame repeats
// the earlier value, or kUntouched if there was none.
struct ReceiveCase {
    const char *name;
    std::string format;
    std::vector<std::string> calls;  // characters scanned by each output update
    std::vector<std::vector<double>> outputs;  // after each call
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const ReceiveCase &c, std::ostream *os) { *os << c.name; }

class BlockReceive : public ::testing::TestWithParam<ReceiveCase> {};

}  // namespace

// One block lives through all calls of a case, so a half-received frame carries over: "<Qf" leaves
// -7 in the output, and "KT>" in the next update completes the frame and gives 65.
TEST_P(BlockReceive, OutputsAfterEachCall) {
    const ReceiveCase &c = GetParam();
    host_reset();
    const int nout = port_count(c.format);
    // One output port more than the format needs serves as a guard: it must still hold kUntouched
    // after each update.
    TestBlock b(korvane_ipar("mirror", 9600, 0, "", c.format), 0, nout + 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // Filled after initialisation, so a changed value can come only from a later call.
    for (auto &o : b.outputs) o = kUntouched;
    ASSERT_EQ(c.calls.size(), c.outputs.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
        inject(b, c.calls[i]);
        b.call(1);
        // Stops a badly written row before the loop below indexes past its end. For the empty
        // format both sides are 0.
        ASSERT_EQ(c.outputs[i].size(), static_cast<size_t>(nout));
        for (int k = 0; k < nout; ++k)
            EXPECT_EQ(b.outputs[static_cast<size_t>(k)], c.outputs[i][static_cast<size_t>(k)])
                << "call " << i << " output " << k;
        EXPECT_EQ(b.outputs[static_cast<size_t>(nout)], kUntouched) << "a port past the letters was written";
        EXPECT_EQ(state(b)->rx_fifo.read_pos, state(b)->rx_fifo.write_pos) << "the scan empties the queue";
    }
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

// The frames are base64 between "<" and ">", the data first and two CRC bytes last: QfKT is 41 F2
// 93 in hex, so b reads 65. AQJ6sQ== begins 01 02, which w reads low byte first as 513 and W high
// byte first as 258. In b_b the bytes 41 00 42 give 65 and 66, the middle one filling no port,
// while the unknown x takes neither a byte nor a port. A ">" inside a group does not end the frame
// at once: in "<AQJ6sQ>A" the A still completes the group and 513 appears.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockReceive,
    ::testing::Values(
        ReceiveCase{"one_frame", "b", {"<QfKT>"}, {{65}}},
        ReceiveCase{"split_across_calls", "b", {"<Qf", "KT>"}, {{kUntouched}, {65}}},
        ReceiveCase{"split_before_the_end", "b", {"<QfKT", ">"}, {{kUntouched}, {65}}},
        ReceiveCase{"two_frames_one_call", "b", {"<QfKT><Qmmh>"}, {{66}}},
        ReceiveCase{"bad_crc", "b", {"<QfKU>"}, {{kUntouched}}},
        ReceiveCase{"bad_crc_keeps_the_last_value", "b", {"<QfKT>", "<QmmT>"}, {{65}, {65}}},
        ReceiveCase{"one_group_too_many", "b", {"<QfKTAAAA>"}, {{kUntouched}}},
        ReceiveCase{"second_end_tests_again", "b", {"<Qmmh>", "<QfKT>>"}, {{66}, {65}}},
        ReceiveCase{"trailing_group_given_up", "b", {"<QfKT>AAAA<Qmmh>"}, {{66}}},
        ReceiveCase{"lost_start", "b", {"<QfKT>", "QfKT>", "<Qmmh>"}, {{65}, {65}, {66}}},
        ReceiveCase{"wrong_count_end_is_decoded", "b", {"<B8>0>"}, {{7}}},
        ReceiveCase{"wrong_count_end_then_frame", "b", {"<Qf>", "<Qmmh>"}, {{kUntouched}, {66}}},
        ReceiveCase{"pad_in_the_middle", "b_b", {"<QQBCvIg=>"}, {{65, 66}}},
        ReceiveCase{"unknown_letter_first", "xb", {"<QfKT>"}, {{65}}},
        ReceiveCase{"empty_format", "", {"<pkM=>", "<QfKT>"}, {{}, {}}},
        ReceiveCase{"w", "w", {"<AQJ6sQ==>"}, {{513}}},
        ReceiveCase{"W", "W", {"<AQJ6sQ==>"}, {{258}}},
        ReceiveCase{"D", "D", {"<AAABAn86>"}, {{258}}},
        ReceiveCase{"d_unsigned", "d", {"</////yzz>"}, {{4294967295.0}}},
        ReceiveCase{"f", "f", {"<AACAPw1F>"}, {{1.0}}},
        ReceiveCase{"F", "F", {"<P4AAAFLy>"}, {{1.0}}},
        ReceiveCase{"frame_of_another_size", "w", {"<QfKT>", "<AQJ6sQ==>"}, {{kUntouched}, {513}}},
        ReceiveCase{"restart_inside_a_group", "b", {"<Qf<Qmmh>"}, {{66}}},
        ReceiveCase{"end_inside_a_group_without_padding", "w", {"<AQJ6sQ>A"}, {{513}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Compares the whole state byte by byte around one output update, so a stray write anywhere
// outside the listed ranges shows up, even in a field no other check reads.
TEST(BlockReceive, CharactersBeforeTheFirstStartTouchOnlyTheReceiveSide) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    b.outputs[0] = kUntouched;
    // A long tail of some frame the line was carrying before the start:
    // more characters than a payload buffer holds, "=" included.
    std::string tail;
    // The twelve characters repeat without any "<", so no frame can begin in the tail.
    for (int i = 0; i < 400; ++i) tail.push_back("QfKTAAAA/+9z"[i % 12]);
    tail += "=AAAA";
    std::vector<unsigned char> before(sizeof(BlockState));
    // The copy has to be taken before inject, and after call(4) has set up the state.
    std::memcpy(before.data(), state(b), sizeof(BlockState));
    inject(b, tail);
    b.call(1);
    EXPECT_EQ(b.outputs[0], kUntouched);
    const auto *after = reinterpret_cast<const unsigned char *>(state(b));
    const size_t rx_begin = offsetof(BlockState, rx_fifo);
    const size_t rx_end = offsetof(BlockState, rx_fifo) + sizeof(SerialFIFO);
    const size_t payload_begin = offsetof(BlockState, rx_payload);
    const size_t payload_end = payload_begin + sizeof(BlockState::rx_payload);
    const size_t decoder_begin = offsetof(BlockState, rx_decoder);
    const size_t decoder_end = decoder_begin + sizeof(binarysource);
    // The receive path's counts of frames and of output updates.
    const size_t counts_begin = offsetof(BlockState, link) + offsetof(Link, tally);
    // The range spans everything from tally through quiet_updates, so it depends on the order of
    // the members in Link: a member placed between them is exempt too.
    const size_t counts_end = offsetof(BlockState, link) + offsetof(Link, quiet_updates) + sizeof(uint32_t);
    // The mark that the run has had its first step.
    const size_t stepped_begin = offsetof(BlockState, stepped);
    const size_t stepped_end = stepped_begin + sizeof(BlockState::stepped);
    for (size_t i = 0; i < sizeof(BlockState); ++i) {
        // The ranges are half open. A field that an output update newly writes without a frame
        // needs its own range here, or the test fails at its first changed byte.
        const bool receive_side = (i >= rx_begin && i < rx_end) || (i >= payload_begin && i < payload_end) ||
                                  (i >= decoder_begin && i < decoder_end) || (i >= counts_begin && i < counts_end) ||
                                  (i >= stepped_begin && i < stepped_end);
        if (!receive_side) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i << " of the state changed";
        }
    }
    // The first "<" starts decoding as usual.
    inject(b, "<QfKT>");
    // The same block must recover: the noise scanned before may not spoil the first real frame.
    b.call(1);
    EXPECT_EQ(b.outputs[0], 65);
    b.call(5);
}

// All frames wait before a single output update. Those before the last carry 66 and only the last
// carries 65, so 65 proves that one update scans the queue to its end.
TEST(BlockReceive, FullQueueOfFramesEndsWithTheLast) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "", "b"), 0, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    // 682 frames of six characters fill 4092 of the 4095 places.
    for (int i = 0; i < 681; ++i) inject(b, "<Qmmh>");
    inject(b, "<QfKT>");
    b.call(1);
    EXPECT_EQ(b.outputs[0], 65);
    b.call(5);
}
