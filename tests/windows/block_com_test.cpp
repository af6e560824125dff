// SPDX-License-Identifier: BSD-3-Clause
// The block in direct and threaded mode on a COM port, driven the way the
// engine drives it; the device on the other end answers each frame with
// one whose payload bytes are each one higher.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "com_ports.h"
#include "test_host.h"
#include "block/params.h"
#include "line_setting.h"

namespace {

struct Exchange {
    const char *test;
    const char *format;
    std::vector<double> sent;
    std::vector<double> answered;
};

// threaded, exchange
using BlockCase = std::tuple<int, Exchange>;

class BlockOnComPort : public ::testing::TestWithParam<BlockCase> {};

}  // namespace

TEST_P(BlockOnComPort, DeviceAnswerBecomesTheOutputs) {
    const int threaded = std::get<0>(GetParam());
    const Exchange &x = std::get<1>(GetParam());
    host_reset();
    const int ports = port_count(x.format);
    TestBlock b(korvane_ipar(com_port("KORVANE_COM_FRAMES"), 9600, threaded, x.format, x.format),
                ports, ports);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    b.inputs = x.sent;
    b.call(2);
    EXPECT_TRUE(poll_until([&] {
        b.call(1);
        return b.outputs == x.answered;
    })) << "outputs never became the device's answer";
    b.call(5);
    EXPECT_EQ(b.work_slot, nullptr);
    const HostCounters h = host_counters();
    EXPECT_EQ(h.live, 0);
    EXPECT_EQ(h.error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BlockOnComPort,
    ::testing::Combine(::testing::Values(0, 1),
                       ::testing::Values(Exchange{"OneByte", "b", {65}, {66}},
                                         Exchange{"TwoBytesWrapping", "bb", {0, 255}, {1, 0}},
                                         Exchange{"LittleEndianWord", "w", {0x1234}, {0x1335}},
                                         Exchange{"FillerSkipped", "_b", {7}, {8}})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param) ? "Threaded" : "Direct") + std::get<1>(info.param).test;
    });

namespace {

struct DeadPort {
    const char *test;
    const char *variable;
};

// threaded, port
using DeadCase = std::tuple<int, DeadPort>;

class BlockOnDeadPort : public ::testing::TestWithParam<DeadCase> {};

}  // namespace

TEST_P(BlockOnDeadPort, RunsAndEndsWithOutputsKeptAndSaysWhyOnce) {
    const int threaded = std::get<0>(GetParam());
    host_reset();
    TestBlock b(korvane_ipar(com_port(std::get<1>(GetParam()).variable), 9600, threaded, "b", "b"), 1, 1);
    b.outputs[0] = 3;
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    for (int i = 0; i < 20; ++i) {
        b.inputs[0] = i;
        b.step();
    }
    EXPECT_EQ(b.outputs[0], 3);
    b.call(5);
    EXPECT_EQ(b.work_slot, nullptr);
    EXPECT_EQ(host_counters().live, 0);
    // One line naming the port, with the system's words and no line end of
    // theirs inside it.
    const std::vector<std::string> printed = host_counters().printed;
    ASSERT_EQ(printed.size(), 1u);
    const std::string port = com_port(std::get<1>(GetParam()).variable);
    EXPECT_EQ(printed[0].find("korvane: cannot "), 0u) << printed[0];
    EXPECT_NE(printed[0].find(std::string("\"").append(port).append("\": ")), std::string::npos) << printed[0];
    EXPECT_EQ(printed[0].find('\r'), std::string::npos) << printed[0];
    EXPECT_EQ(printed[0].find('\n'), printed[0].size() - 1) << printed[0];
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BlockOnDeadPort,
    ::testing::Combine(::testing::Values(0, 1),
                       ::testing::Values(DeadPort{"Missing", "KORVANE_COM_MISSING"},
                                         DeadPort{"Refusing", "KORVANE_COM_REFUSING"})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param) ? "Threaded" : "Direct") + std::get<1>(info.param).test;
    });

// A line setting the driver does not keep (a pseudo-terminal behind the
// COM port keeps no parity) is said once at the open, like a speed it
// cannot make, naming what it lost; the block runs on without the port.
TEST(BlockLineSettings, ParityTheDriverDoesNotKeepIsSaidOnceInBothModes) {
    for (int threaded = 0; threaded < 2; ++threaded) {
        SCOPED_TRACE(threaded ? "threaded" : "direct");
        host_reset();
        const std::string port = com_port("KORVANE_COM_ECHO");
        std::vector<int> ipar = korvane_ipar(port, 9600, threaded, "b", "b", kParamLineSettings);
        ipar.push_back(line_settings_entry(line_setting("8E1")));
        TestBlock b(ipar, 1, 1);
        b.outputs[0] = 3;
        b.call(4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        for (int i = 0; i < 5; ++i) {
            b.inputs[0] = i;
            b.step();
        }
        EXPECT_EQ(b.outputs[0], 3);
        b.call(5);
        EXPECT_EQ(host_counters().live, 0);
        const std::vector<std::string> printed = host_counters().printed;
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_EQ(printed[0].find("korvane: cannot configure \"" + port +
                                  "\": the driver did not keep the parity of the line setting 8E1"),
                  0u)
            << printed[0];
    }
}

TEST(ThreadedMirror, OutputFollowsInputThroughTheWorker) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 1, "bw", "bw"), 2, 2);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    const double values[][2] = {{65, 1000}, {0, 65535}, {200, 7}};
    for (const auto &v : values) {
        b.inputs = {v[0], v[1]};
        b.call(2);
        EXPECT_TRUE(poll_until([&] {
            b.call(1);
            return b.outputs == b.inputs;
        })) << "frame of " << v[0] << ", " << v[1] << " did not come back";
    }
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitOption = 4;
constexpr int kLateRow = 6;   // the status column's row of late answers, from 0

std::vector<int> waiting_ipar(const std::string &in, const std::string &out, int threaded, int wait_ms) {
    std::vector<int> v = korvane_ipar(com_port("KORVANE_COM_FRAMES"), 9600, threaded, in, out, 1 | kWaitOption);
    v.push_back(wait_ms);
    return v;
}

// threaded
class WaitForTheAnswer : public ::testing::TestWithParam<int> {};

}  // namespace

// Each single output update after a state update shows the device's answer
// to its frame: direct mode waits on the port's own wait for received
// characters, threaded mode for the worker's hand-over.
TEST_P(WaitForTheAnswer, EachUpdateShowsTheAnswerToTheFrameBefore) {
    host_reset();
    TestBlock b(waiting_ipar("b", "b", GetParam(), 3000), 1, 2);
    b.with_status_port(7);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    b.call(1);
    int wrong = 0;
    for (int k = 1; k <= 20; ++k) {
        b.inputs[0] = k;
        b.call(2);
        b.call(1);
        wrong += b.outputs[0] == k + 1 ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(b.status[kLateRow], 0);
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

// Answers of the wrong length are rejected: no good frame comes, every
// update returns when its wait runs out, and each is a late answer.
TEST_P(WaitForTheAnswer, AnswerThatNeverComesIsLateWhenTheWaitRunsOut) {
    host_reset();
    constexpr int kWaitMs = 50;
    TestBlock b(waiting_ipar("b", "bb", GetParam(), kWaitMs), 1, 3);
    b.with_status_port(7);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    b.outputs[0] = 3;
    b.call(1);
    long long longest_ms = 0;
    for (int k = 1; k <= 5; ++k) {
        b.inputs[0] = k;
        b.call(2);
        const auto began = Clock::now();
        b.call(1);
        longest_ms = std::max<long long>(
            longest_ms, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    }
    // A bound that catches a wait that does not end.
    EXPECT_LT(longest_ms, kWaitMs + 450);
    EXPECT_EQ(b.status[kLateRow], 5);
    EXPECT_EQ(b.outputs[0], 3);
    EXPECT_EQ(host_said("within 50 ms"), 1) << host_all_said();
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, WaitForTheAnswer, ::testing::Values(0, 1),
                         [](const auto &info) { return std::string(info.param ? "Threaded" : "Direct"); });
