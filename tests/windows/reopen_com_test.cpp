// SPDX-License-Identifier: BSD-3-Clause
// Reopening a COM port whose device goes away and comes back, in direct and
// threaded mode, with the status output on: the device behind the port
// (pty_device.py's "unplugging" role) is unplugged by a frame of the byte
// 255 and comes back a second later under the same name.
//
// What Wine can show: its COM port is a symbolic link to a pseudo-terminal,
// so the device "comes back" as a new link under the same name, as udev
// does on Linux; a Windows driver's own removal and arrival events are not
// part of it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "com_ports.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;

class ReopenOnComPort : public ::testing::TestWithParam<int> {};

int lines_with(const std::string &text) {
    int n = 0;
    for (const std::string &line : host_counters().printed) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

}  // namespace

TEST_P(ReopenOnComPort, DeviceBackUnderTheSameNameIsUsedAgain) {
    const int threaded = GetParam();
    host_reset();
    const std::string port = com_port("KORVANE_COM_UNPLUGGING");
    TestBlock b(korvane_ipar(port, 9600, threaded, "b", "b", 3), 1, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    const auto step = [&](double value) {
        b.inputs[0] = value;
        b.call(2);
        std::this_thread::sleep_for(5ms);
        b.call(1);
    };
    // Up, and answering.
    EXPECT_TRUE(poll_until([&] {
        step(65);
        return b.outputs[0] == 66;
    })) << "the device did not answer";
    EXPECT_EQ(b.status[0], 1.0);
    const double accepted = b.status[1];

    // Unplugged: the link goes down.
    step(255);
    EXPECT_TRUE(poll_until([&] {
        step(1);
        return b.status[0] == 0.0;
    })) << "the vanished device was not noticed";
    // Back a second later: opened again, and answering again.
    EXPECT_TRUE(poll_until([&] {
        step(9);
        return b.status[0] == 1.0 && b.outputs[0] == 10;
    }, 6s)) << "the device back under " << port << " was not used again (link " << b.status[0] << ")";
    EXPECT_GT(b.status[1], accepted);
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
    EXPECT_EQ(lines_with("lost the device on \"" + port + "\""), 1);
    EXPECT_EQ(lines_with("\"" + port + "\" is back"), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReopenOnComPort, ::testing::Values(0, 1),
                         [](const auto &info) { return std::string(info.param ? "Threaded" : "Direct"); });
