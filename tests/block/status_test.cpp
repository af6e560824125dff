// SPDX-License-Identifier: BSD-3-Clause
// The options entry after the output format, and the status column the block
// writes at every output update when it is asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The test host first: it declares korvane_fnc, which needs the host's
// block record before the library's header.
#include "test_host.h"
#include "block/state.h"

namespace {

constexpr double kUntouched = -7.0;
// Frames of format b: 65 as the block sends it, the same with its CRC
// damaged, and a frame one byte short.
const std::string kGood = "<QfKT>";
const std::string kBadCrc = "<QfKU>";
const std::string kShort = "<QQ==>";

BlockState *state(TestBlock &b) { return static_cast<BlockState *>(b.work_slot); }

void inject(TestBlock &b, const std::string &chars) {
    for (unsigned char c : chars) ASSERT_EQ(SerialFIFOWrite(&state(b)->rx_fifo, &c), 0);
}

// ---- the options entry ----------------------------------------------------

struct OptionsCase {
    const char *name;
    std::vector<int> ipar;
    int nout;
    int options;           // what the state holds when accepted
    std::string message;   // "" when accepted
    int wait_ms = 0;       // what the state holds when accepted
};

void PrintTo(const OptionsCase &c, std::ostream *os) { *os << c.name; }

class ParamsOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ParamsOptions, ReadAfterTheOutputFormat) {
    const OptionsCase &c = GetParam();
    host_reset();
    TestBlock b(c.ipar, 1, c.nout);
    if (c.options & 1) b.with_status_port();
    b.call(4);
    if (!c.message.empty()) {
        EXPECT_EQ(b.work_slot, nullptr);
        EXPECT_EQ(host_counters().error, c.message);
        EXPECT_EQ(host_counters().live, 0);
        return;
    }
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    EXPECT_EQ(state(b)->options, c.options);
    EXPECT_EQ(state(b)->wait_ms, c.wait_ms);
    EXPECT_EQ(std::string(state(b)->out_format), "b");
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

// The vector of a mirror block with formats b and b, and what follows the
// output format's ending 0.
std::vector<int> mirror_b(std::vector<int> tail) {
    std::vector<int> v = korvane_ipar("mirror", 9600, 0, "b", "b");
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamsOptions,
    ::testing::Values(
        // Every vector made before the entry existed ends at the output
        // format's 0, or even inside it.
        OptionsCase{"no_entry", mirror_b({}), 1, 0, ""},
        OptionsCase{"vector_ends_in_the_output_format", {9600, 0, 0, 0, 'm', 'i', 'r', 'r', 'o', 'r', 0, 0, 'b', 0, 0, 'b'},
                    1, 0, ""},
        OptionsCase{"entry_0", mirror_b({0}), 1, 0, ""},
        OptionsCase{"status", mirror_b({1}), 2, 1, ""},
        OptionsCase{"reopen", mirror_b({2}), 1, 2, ""},
        OptionsCase{"both", mirror_b({3}), 2, 3, ""},
        // Only the one entry counts; what may follow it is not read.
        OptionsCase{"entries_after_it", mirror_b({2, 1, 7}), 1, 2, ""},
        // The spare entry between strings is not the options entry.
        OptionsCase{"spare_entries_between_strings", {9600, 0, 3, 3, 'm', 'i', 'r', 'r', 'o', 'r', 0, 3, 'b', 0, 3, 'b', 0},
                    1, 0, ""},
        OptionsCase{"keep_latency", mirror_b({16}), 1, 16, ""},
        OptionsCase{"unknown_bit", mirror_b({32}), 1, 0,
                    "korvane: the options entry after the output format is 32; the known bits are 1 (status "
                    "output), 2 (reopen a vanished port), 4 (wait for the answer), 8 (line settings follow) and 16 "
                    "(leave the driver's latency as it is)"},
        OptionsCase{"negative", mirror_b({-1}), 1, 0,
                    "korvane: the options entry after the output format is -1; the known bits are 1 (status "
                    "output), 2 (reopen a vanished port), 4 (wait for the answer), 8 (line settings follow) and 16 "
                    "(leave the driver's latency as it is)"},
        // The wait entry follows the options entry when its bit is set, and
        // is read nowhere else.
        OptionsCase{"wait", mirror_b({4, 100}), 1, 4, "", 100},
        OptionsCase{"wait_shortest", mirror_b({4, 1}), 1, 4, "", 1},
        OptionsCase{"wait_longest", mirror_b({4, 10000}), 1, 4, "", 10000},
        OptionsCase{"all_three", mirror_b({7, 250}), 2, 7, "", 250},
        OptionsCase{"entry_after_options_without_the_bit", mirror_b({3, 250}), 2, 3, ""},
        // The wait's entry comes first, the line settings' (8N1) after it.
        OptionsCase{"wait_then_line_settings", mirror_b({12, 100, 801}), 1, 12, "", 100},
        OptionsCase{"wait_0", mirror_b({4, 0}), 1, 0,
                    "korvane: the wait for the answer is 0 ms; it must be 1 to 10000 ms (0 in the dialog: no wait)"},
        OptionsCase{"wait_missing", mirror_b({4}), 1, 0,
                    "korvane: the wait for the answer is 0 ms; it must be 1 to 10000 ms (0 in the dialog: no wait)"},
        OptionsCase{"wait_too_long", mirror_b({4, 10001}), 1, 0,
                    "korvane: the wait for the answer is 10001 ms; it must be 1 to 10000 ms (0 in the dialog: no "
                    "wait)"},
        OptionsCase{"wait_negative", mirror_b({6, -5}), 1, 0,
                    "korvane: the wait for the answer is -5 ms; it must be 1 to 10000 ms (0 in the dialog: no wait)"},
        OptionsCase{"status_without_its_port", mirror_b({1}), 1, 0,
                    "korvane: with the status output the block needs 2 output ports (1 for the output format, "
                    "1 for the status) but has 1"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the status port's shape ------------------------------------------------

struct ShapeCase {
    const char *name;
    int rows, columns, type;
    bool accepted;
};

void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.name; }

class StatusPort : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(StatusPort, MustHoldSevenDoublesOrTheSixOrFiveOfOld) {
    const ShapeCase &c = GetParam();
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b", 1), 1, 2);
    b.with_status_port(c.rows, c.columns, c.type);
    b.call(4);
    if (c.accepted) {
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        b.call(1);
        EXPECT_EQ(b.status[0], 1.0);
        b.call(5);
    } else {
        EXPECT_EQ(b.work_slot, nullptr);
        EXPECT_EQ(host_counters().error,
                  "korvane: the status output (output port 2) is " + std::to_string(c.rows) + " by " +
                      std::to_string(c.columns) + " of type " + std::to_string(c.type) +
                      "; it must be a column of 7 real doubles (type 10), or 6 or 5 from an older diagram");
    }
    EXPECT_EQ(host_counters().live, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, StatusPort,
                         ::testing::Values(ShapeCase{"column", 5, 1, 10, true}, ShapeCase{"row", 1, 5, 10, true},
                                           ShapeCase{"one_double", 1, 1, 10, false},
                                           ShapeCase{"six", 6, 1, 10, true},
                                           ShapeCase{"six_in_a_row", 1, 6, 10, true},
                                           ShapeCase{"seven", 7, 1, 10, true},
                                           ShapeCase{"seven_in_a_row", 1, 7, 10, true},
                                           ShapeCase{"eight", 8, 1, 10, false},
                                           ShapeCase{"two_by_three", 2, 3, 10, false},
                                           ShapeCase{"int8", 5, 1, 81, false},
                                           ShapeCase{"complex", 5, 1, 11, false},
                                           ShapeCase{"empty", 0, 5, 10, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the values --------------------------------------------------------------

TEST(StatusOutput, MirrorModeCountsItsOwnFrames) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b", 1), 1, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // Before any frame: up, nothing counted, one quiet update.
    b.call(1);
    EXPECT_EQ(b.status, (std::vector<double>{1, 0, 0, 1, 0}));
    for (int k = 1; k <= 3; ++k) {
        b.inputs[0] = 10 * k;
        b.call(2);
        b.call(1);
        EXPECT_EQ(b.outputs[0], 10 * k);
        EXPECT_EQ(b.status, (std::vector<double>{1, static_cast<double>(k), 0, 0, 0})) << "step " << k;
    }
    b.call(1);
    b.call(1);
    EXPECT_EQ(b.status, (std::vector<double>{1, 3, 0, 2, 0}));
    b.call(5);
    EXPECT_EQ(host_counters().printed, std::vector<std::string>{});
}

TEST(StatusOutput, ThreadedMirrorIsUpToo) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 1, "b", "b", 1), 1, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    b.call(1);
    EXPECT_EQ(b.status[0], 1.0);
    b.call(5);
}

TEST(StatusOutput, OffLeavesTheExtraPortAlone) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    b.inputs[0] = 3;
    b.call(2);
    b.call(1);
    EXPECT_EQ(b.outputs[0], 3);
    EXPECT_EQ(b.status, std::vector<double>(5, -1.0));
    b.call(5);
}

struct JudgedCase {
    const char *name;
    std::vector<std::string> calls;   // characters scanned by each output update
    std::vector<std::vector<double>> status;   // accepted, rejected, quiet after each
    double output;                    // output 0 after the last call
};

void PrintTo(const JudgedCase &c, std::ostream *os) { *os << c.name; }

class StatusCounts : public ::testing::TestWithParam<JudgedCase> {};

TEST_P(StatusCounts, EachFrameJudgedOnce) {
    const JudgedCase &c = GetParam();
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "", "b", 1), 0, 2);
    b.with_status_port(6);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    b.outputs[0] = kUntouched;
    ASSERT_EQ(c.calls.size(), c.status.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
        inject(b, c.calls[i]);
        b.call(1);
        // Accepted, rejected, quiet updates, skipped.
        const std::vector<double> got = {b.status[1], b.status[2], b.status[3], b.status[5]};
        EXPECT_EQ(got, c.status[i]) << "call " << i;
    }
    EXPECT_EQ(b.outputs[0], c.output);
    b.call(5);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, StatusCounts,
    ::testing::Values(
        JudgedCase{"bad_crc_between_good_ones", {kGood, kBadCrc, kGood}, {{1, 0, 0, 0}, {1, 1, 1, 0}, {2, 1, 0, 0}}, 65},
        JudgedCase{"short_frame", {kShort, kGood}, {{0, 1, 1, 0}, {1, 1, 0, 0}}, 65},
        // Characters lost on the way are not the device's damage.
        JudgedCase{"cut_short_by_the_next_frame", {"<QfK" + kGood}, {{1, 0, 0, 0}}, 65},
        JudgedCase{"split_over_two_updates", {"<Qf", "KT>"}, {{0, 0, 1, 0}, {1, 0, 0, 0}}, 65},
        // The newest good frame is shown, the good one before it skipped.
        JudgedCase{"several_in_one_update", {kGood + kBadCrc + kGood + kShort}, {{1, 2, 0, 1}}, 65},
        // Noise outside frames, and a second ">" after a frame, judge nothing.
        JudgedCase{"noise_and_a_second_end", {"xyz>>", kGood + ">", "QfKT>"}, {{0, 0, 1, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}},
                   65},
        JudgedCase{"nothing_arrives", {"", "", ""}, {{0, 0, 1, 0}, {0, 0, 2, 0}, {0, 0, 3, 0}}, kUntouched}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StatusOutput, MissingPortIsDownAndCountsEveryFrameUnsent) {
    for (int threaded : {0, 1}) {
        host_reset();
        TestBlock b(korvane_ipar("/nonexistent/korvane-status", 9600, threaded, "b", "b", 1), 1, 2);
        b.with_status_port();
        b.call(4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        for (int k = 1; k <= 4; ++k) {
            b.call(2);
            b.call(1);
            EXPECT_EQ(b.status, (std::vector<double>{0, 0, 0, static_cast<double>(k), static_cast<double>(k)}))
                << "threaded " << threaded << " step " << k;
        }
        b.call(5);
        EXPECT_EQ(host_counters().live, 0);
    }
}

TEST(StatusOutput, FrameThatFindsTheQueueFullIsUnsent) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b", 1), 1, 2);
    b.with_status_port(6);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // Six characters a frame: 682 fit the 4095 places, the next one does not.
    const int fit = (SERIAL_FIFO_SLOTS - 1) / static_cast<int>(kGood.size());
    for (int k = 0; k < fit + 3; ++k) b.call(2);
    b.call(1);
    EXPECT_EQ(b.status[4], 3.0);
    // All of them judged good: the newest shown, the others skipped.
    EXPECT_EQ(b.status[1], 1.0);
    EXPECT_EQ(b.status[5], static_cast<double>(fit - 1));
    // Emptied, the queue takes a frame at a time again, each shown at once.
    for (const double v : {7.0, 9.0, 11.0}) {
        b.inputs[0] = v;
        b.call(2);
        b.call(1);
        EXPECT_EQ(b.outputs[0], v);
    }
    EXPECT_EQ(b.status[1], 4.0);
    EXPECT_EQ(b.status[4], 3.0);
    b.call(5);
}

}  // namespace
