// SPDX-License-Identifier: BSD-3-Clause
// The block's network lines through Winsock, under Wine, against the TCP and
// UDP devices that scripts/test-windows.sh runs on the Linux side
// (KORVANE_NET_TCP, KORVANE_NET_UDP: each answers a frame with its payload
// bytes plus one), in both modes; and the faults said once.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "test_host.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Reports the missing variable with a non-fatal failure, as a fatal one needs a void function, and
// returns a well-formed address so that the caller can carry on.
std::string net_device(const char *variable) {
    const char *value = std::getenv(variable);
    if (!value || !*value) {
        ADD_FAILURE() << variable << " is not set: run the Windows suites with scripts/test-windows.sh";
        return "tcp:127.0.0.1:1";
    }
    return value;
}

// Tests the condition before stepping, so one that already holds costs no step. Otherwise the
// block is stepped about every 5 ms until the condition holds or the limit passes, 3 s by default.
template <class Pred>
bool step_until(TestBlock &b, Pred done, milliseconds limit = milliseconds(3000)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        b.step();
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// A port of 127.0.0.1 that nothing uses: bound through Winsock, then let go.
unsigned free_port(int type) {
    WSADATA data;
    // Winsock must be started before the first socket call.
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, type, 0);
    // Zeroing leaves sin_port at 0, which asks the system to pick an unused port; getsockname then
    // tells which one it picked.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof a;
    // Stays 0 when bind or getsockname fails, which the callers check for.
    unsigned port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), size) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    // Nothing reserves the port from here on, so the callers use it right away.
    closesocket(s);
    return port;
}

struct NetCase {
    const char *name;
    const char *variable;
    int threaded;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const NetCase &c, std::ostream *os) { *os << c.name; }

class WindowsNetLine : public ::testing::TestWithParam<NetCase> {
  protected:
    void SetUp() override { host_reset(); }
};

TEST_P(WindowsNetLine, FramesGoBothWays) {
    const NetCase &c = GetParam();
    TestBlock b(korvane_ipar(net_device(c.variable), 1, c.threaded, "b", "b", 1), 1, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    b.inputs[0] = 65;
    EXPECT_TRUE(step_until(b, [&] { return b.outputs[0] == 66; })) << host_all_said();
    EXPECT_EQ(b.status[0], 1.0);
    // A second, different value shows that the line goes on working and that the output is not
    // just the first answer left standing.
    b.inputs[0] = 7;
    EXPECT_TRUE(step_until(b, [&] { return b.outputs[0] == 8; })) << host_all_said();
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

// Each device runs in both modes. The names become part of the test names, so they must be unique
// and hold only letters, digits and underscores.
const NetCase kCases[] = {
    {"tcp_direct", "KORVANE_NET_TCP", 0},
    {"tcp_threaded", "KORVANE_NET_TCP", 1},
    {"udp_direct", "KORVANE_NET_UDP", 0},
    {"udp_threaded", "KORVANE_NET_UDP", 1},
};

INSTANTIATE_TEST_SUITE_P(Lines, WindowsNetLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NetCase> &i) { return std::string(i.param.name); });

class WindowsNetFault : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { host_reset(); }
};

TEST_P(WindowsNetFault, RefusedConnectionIsSaidOnce) {
    const unsigned port = free_port(SOCK_STREAM);
    ASSERT_NE(port, 0u);
    const std::string name = "tcp:127.0.0.1:" + std::to_string(port);
    TestBlock b(korvane_ipar(name, 1, GetParam(), "b", "b", 1), 1, 2);
    b.with_status_port();
    b.call(4);
    // The refused connection does not fail the initialisation: the state exists, and the fault
    // shows in the message and the status.
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // Ten further steps would give ten messages if the fault were said at each one.
    for (int k = 0; k < 10; ++k) b.step();
    EXPECT_EQ(host_said("cannot open \"" + name + "\": cannot connect to 127.0.0.1 port " + std::to_string(port)), 1)
        << host_all_said();
    EXPECT_EQ(b.status[0], 0.0);
    b.call(5);
}

TEST_P(WindowsNetFault, UdpPeerNotListeningIsSaidOnce) {
    const unsigned port = free_port(SOCK_DGRAM);
    ASSERT_NE(port, 0u);
    const std::string name = "udp:127.0.0.1:" + std::to_string(port);
    TestBlock b(korvane_ipar(name, 1, GetParam(), "b", "b", 1), 1, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // UDP makes no connection, so a closed port is noticed only after a datagram has gone out and
    // the system has reported it unreachable. The test therefore sends a value and waits for the
    // fault.
    b.inputs[0] = 65;
    EXPECT_TRUE(step_until(b, [&] { return b.status[0] == 0.0 && host_said("nothing answers on") > 0; })) << host_all_said();
    // Goes on stepping after the fault is known, so that a repeated message would raise the count
    // above 1.
    for (int k = 0; k < 10; ++k) b.step();
    EXPECT_EQ(host_said("nothing answers on \"" + name + "\""), 1) << host_all_said();
    b.call(5);
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowsNetFault, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param ? "threaded" : "direct");
                         });

}  // namespace
