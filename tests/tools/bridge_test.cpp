// SPDX-License-Identifier: BSD-3-Clause
// A real serial-to-network bridge: ser2net (scripts/ser2net-bridge.sh, its
// own configuration file, a free port) between a TCP client, a plain
// socket or the block itself, and korvane-device on a pseudo-terminal.
// Frames go through it byte for byte both ways, in each of the emulator's
// modes and in each of the block's.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_host.h"  // first: the block's function is declared after the host's record
#include "korvane_test_frames.h"
#include "net_client.h"
#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;

// korvane-device on a pseudo-terminal, and ser2net bridging a TCP port to it.
struct BridgedDevice {
    Child device;
    Child bridge;
    std::string name;   // the bridge's port
    std::string why;    // what went wrong in start

    bool start(const std::vector<std::string> &args) {
        if (child_start(&device, KORVANE_DEVICE_TOOL, args) != 0) return false;
        const std::string tag = "korvane-device: listening on ";
        const std::string line = child_read_line(&device, 10s);
        if (line.rfind(tag, 0) != 0) {
            why = "korvane-device: " + line;
            return false;
        }
        name = bridge_start(&bridge, line.substr(tag.size()), 115200, &why);
        return !name.empty();
    }
    RunResult stop_device() { return child_stop(&device, SIGTERM, 10s); }
    ~BridgedDevice() {
        if (bridge.pid > 0) child_stop(&bridge, SIGTERM, 10s);
        if (device.pid > 0) child_stop(&device, SIGTERM, 10s);
    }
};

// Every payload size up to the largest, values of every kind.
std::string many_frames() {
    std::string text;
    const std::string largest(24, 'd');   // 96 bytes, and a "w": 98
    for (int k = 0; k < 40; ++k) {
        std::vector<double> values(25);
        for (int i = 0; i < 25; ++i) values[i] = (k * 2654435761.0 + i * 40503.0) - 2e9;
        text += library_frame(largest + "w", values);
        text += library_frame("bcwsfF", {double(k), double(-k), 65535.0 - k, -300.0 * k, 0.1 * k, -1e30});
    }
    return text;
}

struct BridgeCase {
    const char *name;
    std::vector<std::string> args;
    std::string sent;
    std::string expected;   // empty: generate, checked by its ramp
};

const BridgeCase kCases[] = {
    {"Echo", {"--quiet", "echo"}, many_frames(), many_frames()},
    {"Transform",
     {"--quiet", "--in", "wf", "--out", "fw", "--gain", "-2", "transform"},
     library_frame("wf", {1000, 0.5}) + library_frame("wf", {3, -4}),
     library_frame("fw", {-2000, -1}) + library_frame("fw", {-6, 8})},
    {"Generate", {"--quiet", "--rate", "500", "--out", "Dw", "generate"}, "", ""},
};

void PrintTo(const BridgeCase &c, std::ostream *os) { *os << c.name; }

class Ser2netBridge : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(Ser2netBridge, CarriesFramesByteForByte) {
    const BridgeCase &c = GetParam();
    BridgedDevice d;
    ASSERT_TRUE(d.start(c.args)) << d.why;
    const int fd = net_connect(d.name);
    ASSERT_GE(fd, 0) << d.name << ": " << std::strerror(errno);
    ASSERT_TRUE(fd_write_all(fd, c.sent));
    if (!c.expected.empty()) {
        const std::string back = fd_read_for(fd, c.expected.size(), 5s);
        EXPECT_EQ(back, c.expected);
        EXPECT_EQ(fd_read_for(fd, 1, 100ms), "") << "more than the answers came back";
    } else {
        // Whole frames, each the one after the last.
        LibraryReceiver rx("Dw");
        int ends = 0;
        long last = -1;
        const int good = read_good_frames(fd, &rx, 200, 10s, [&] {
            const long ramp = static_cast<long>(rx.values[1]);
            if (last >= 0) {
                EXPECT_EQ(ramp, (last + 1) % 65536);
            }
            last = ramp;
        }, &ends);
        EXPECT_GE(good, 200);
        // The first may have been cut by the connection's start.
        EXPECT_LE(ends - good, 1);
    }
    close(fd);
    const RunResult r = d.stop_device();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("rejected 0"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, Ser2netBridge, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The bridge's configuration lets a new client in in place of the old one,
// as a block that reconnects needs.
TEST(Ser2netBridgeClients, NewClientReplacesTheOldOne) {
    BridgedDevice d;
    ASSERT_TRUE(d.start({"--quiet", "echo"})) << d.why;
    const int first = net_connect(d.name);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(fd_write_all(first, std::string("<QfKT>")));
    EXPECT_EQ(fd_read_for(first, 6, 5s), "<QfKT>");
    const int second = net_connect(d.name);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(net_wait_closed(first, 5s));
    ASSERT_TRUE(fd_write_all(second, std::string("<AQIAAwAAALEB>")));
    EXPECT_EQ(fd_read_for(second, 14, 5s), "<AQIAAwAAALEB>");
    close(first);
    close(second);
    EXPECT_EQ(d.stop_device().status, 0);
}

// The block on "tcp:127.0.0.1:PORT", ser2net's port: each step's frame
// crosses the bridge to the echoing emulator and back into the outputs,
// every value as sent.
class BlockThroughSer2net : public ::testing::TestWithParam<int> {};

TEST_P(BlockThroughSer2net, EchoReachesTheOutputs) {
    BridgedDevice d;
    ASSERT_TRUE(d.start({"--quiet", "echo"})) << d.why;
    host_reset();
    constexpr int kSteps = 20;
    {
        TestBlock b(korvane_ipar(d.name, 115200, GetParam(), "wDf", "wDf"), 3, 3);
        b.call(4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        for (int step = 0; step < kSteps; ++step) {
            const std::vector<double> sent = {double(1 + 3001 * step), 4e9 - 1e8 * step, 0.5 + step};
            for (int i = 0; i < 3; ++i) b.inputs[i] = sent[i];
            b.call(2);
            EXPECT_TRUE(wait_until([&] {
                b.call(1);
                return b.outputs == sent;
            }, 5s)) << "step " << step << ": " << b.outputs[0] << " " << b.outputs[1] << " " << b.outputs[2];
        }
        b.call(5);
    }
    EXPECT_EQ(host_counters().live, 0);
    const RunResult r = d.stop_device();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("received 20, accepted 20, rejected 0, sent 20"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, BlockThroughSer2net, ::testing::Values(0, 1),
                         [](const auto &info) { return std::string(info.param ? "Threaded" : "Direct"); });

TEST(Ser2netBridgeScript, RefusesWhatItCannotBridge) {
    const RunResult none = run_program(KORVANE_SER2NET_BRIDGE, {"0", "/nonexistent/ttyKORVANE"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no device /nonexistent/ttyKORVANE"), std::string::npos) << none.err;
    const RunResult port = run_program(KORVANE_SER2NET_BRIDGE, {"65536", "/dev/null"});
    EXPECT_EQ(port.status, 2);
    EXPECT_NE(port.err.find("\"65536\" is not a port number"), std::string::npos) << port.err;
}

}  // namespace
