// SPDX-License-Identifier: BSD-3-Clause
// A diagram without hardware: the block itself, as the engine drives it,
// against korvane-device on the pseudo-terminal the emulator creates, and
// on the TCP and UDP ports it serves.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "pty_pair.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;

// Drives the block by its flags against a running emulator process, once for each pairing of a
// line (pseudo-terminal, TCP, UDP) with direct or threaded mode. The fixture starts the emulator
// and takes the address it prints, which becomes the block's port name. Each test then calls flag
// 4 first, flag 2 to send its inputs, flag 1 to refresh the outputs and flag 5 last, before it
// stops the emulator and checks how it ended.
struct Link {
    const char *name;
    int threaded;
};

// The emulator's line, by the options that choose it.
struct DeviceLine {
    const char *name;
    std::vector<std::string> options;
};

class BlockAgainstEmulator : public ::testing::TestWithParam<std::tuple<DeviceLine, Link>> {
protected:
    Child child;
    std::string path;

    int threaded() const { return std::get<1>(GetParam()).threaded; }
    void start(std::vector<std::string> args) {
        const auto &options = std::get<0>(GetParam()).options;
        // The line options go in front, ahead of the mode word that ends each test's list.
        args.insert(args.begin(), options.begin(), options.end());
        ASSERT_EQ(child_start(&child, KORVANE_DEVICE_TOOL, args), 0);
        // Waiting for this line means the block opens its port after the emulator is listening. It
        // is also the source of the real address when the options ask for port 0.
        const std::string line = child_read_line(&child, 10s);
        const std::string tag = "korvane-device: listening on ";
        ASSERT_EQ(line.rfind(tag, 0), 0u) << line;
        path = line.substr(tag.size());
    }
    RunResult stop() { return child_stop(&child, SIGTERM, 10s); }
    void TearDown() override {
        // Acts when an ASSERT left the test early; after stop() the pid is already -1.
        if (child.pid > 0) child_stop(&child, SIGKILL, 10s);
    }
};

TEST_P(BlockAgainstEmulator, TransformAnswersEachStep) {
    start({"--quiet", "--in", "bw", "--out", "wd", "--gain", "2", "--offset", "1", "transform"});
    host_reset();
    {
        TestBlock b(korvane_ipar(path, 115200, threaded(), "bw", "wd"), 2, 2);
        b.call(4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        for (int step = 0; step < 5; ++step) {
            b.inputs[0] = 10 + step;
            b.inputs[1] = 1000 * step;
            b.call(2);
            // At step 3 the inputs are 13 and 3000, so the answers are 27 and 6001.
            const double want0 = 2 * (10 + step) + 1, want1 = 2 * 1000 * step + 1;
            // The answer takes time to arrive, so flag 1 is repeated until it shows. Flag 2 stays
            // outside the loop, so each step sends one frame and the emulator's count ends at 5.
            EXPECT_TRUE(wait_until([&] {
                b.call(1);
                return b.outputs[0] == want0 && b.outputs[1] == want1;
            }, 5s)) << "step " << step << ": " << b.outputs[0] << " " << b.outputs[1];
        }
        b.call(5);
    }
    EXPECT_EQ(host_counters().live, 0);
    const RunResult r = stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("received 5, accepted 5, rejected 0, sent 5"), std::string::npos) << r.err;
}

TEST_P(BlockAgainstEmulator, GeneratedRampReachesTheOutputs) {
    start({"--quiet", "--rate", "100", "--out", "fd", "--amplitude", "1", "generate"});
    host_reset();
    // The block sends too: on UDP the emulator sends to whoever sent last.
    TestBlock b(korvane_ipar(path, 115200, threaded(), "b", "fd"), 1, 2);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // The ramp keeps climbing and the sine stays within its amplitude.
    double first = -1;
    EXPECT_TRUE(wait_until([&] {
        b.call(2);
        b.call(1);
        // Remembers the first ramp value above 0, with -1 meaning none yet. If that is 3, the wait
        // ends once the output reaches 8.
        if (first < 0 && b.outputs[1] > 0) first = b.outputs[1];
        EXPECT_LE(std::fabs(b.outputs[0]), 1.0);
        return first > 0 && b.outputs[1] >= first + 5;
    }, 10s)) << b.outputs[1];
    b.call(5);
    EXPECT_EQ(stop().status, 0);
}

const Link kLinks[] = {{"Direct", 0}, {"Threaded", 1}};
const DeviceLine kDeviceLines[] = {
    {"Pty", {}}, {"Tcp", {"--listen", "tcp:0"}}, {"Udp", {"--udp", "0"}}};

INSTANTIATE_TEST_SUITE_P(Modes, BlockAgainstEmulator,
                         ::testing::Combine(::testing::ValuesIn(kDeviceLines), ::testing::ValuesIn(kLinks)),
                         [](const auto &info) {
                             // Joins both names, as in "TcpThreaded".
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
