// SPDX-License-Identifier: BSD-3-Clause
// korvane-device on the network (--listen tcp:PORT, --udp PORT): the test
// plays the block with a plain socket on the loopback interface, in each of
// the emulator's modes, and checks what comes back and what it reports.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "korvane_test_frames.h"
#include "net_client.h"
#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;

constexpr const char *kListening = "korvane-device: listening on ";

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The emulator serving a network port, and the port's name as it printed it.
struct NetEmulator {
    Child child;
    std::string name;

    bool start(const std::vector<std::string> &args) {
        if (child_start(&child, KORVANE_DEVICE_TOOL, args) != 0) return false;
        const std::string line = child_read_line(&child, 10s);
        if (line.rfind(kListening, 0) != 0) return false;
        name = line.substr(std::strlen(kListening));
        return true;
    }
    RunResult stop(int signal = SIGTERM) { return child_stop(&child, signal, 10s); }
    ~NetEmulator() {
        if (child.pid > 0) stop(SIGKILL);
    }
};

struct Socket {
    int fd = -1;
    explicit Socket(const std::string &name) : fd(net_connect(name)) {}
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

// What the block sends and what comes back, in each mode. A generating
// emulator answers nothing; its frames are checked by their ramp.
struct ModeCase {
    const char *name;
    std::vector<std::string> args;
    std::string sent;
    std::string expected;   // empty: generate
    const char *summary;
};

const ModeCase kModes[] = {
    {"Echo", {"echo"}, "<QfKT>noise<QfKU><AQIAAwAAALEB>", "<QfKT><AQIAAwAAALEB>",
     "received 3, accepted 2, rejected 1, sent 2"},
    {"Transform",
     {"--in", "b", "--out", "ww", "--gain", "2", "--offset", "1", "transform"},
     library_frame("b", {65}) + library_frame("b", {65}),
     library_frame("ww", {131, 1}) + library_frame("ww", {131, 1}),
     "received 2, accepted 2, rejected 0, sent 2"},
    {"Generate", {"--rate", "200", "--out", "wb", "generate"}, "<QfKT>", "", "received 1, accepted 1, rejected 0"},
};

struct NetCase {
    const char *name;
    const char *option;
};

const NetCase kNets[] = {{"Tcp", "--listen"}, {"Udp", "--udp"}};

class DeviceEmulatorNetwork : public ::testing::TestWithParam<std::tuple<NetCase, ModeCase>> {};

TEST_P(DeviceEmulatorNetwork, ServesEveryMode) {
    const auto &[net, mode] = GetParam();
    const bool udp = std::string(net.name) == "Udp";
    std::vector<std::string> args = {"--quiet", net.option, udp ? "0" : "tcp:0"};
    args.insert(args.end(), mode.args.begin(), mode.args.end());
    NetEmulator e;
    ASSERT_TRUE(e.start(args));
    // Bound to this machine only, on the port the system picked.
    ASSERT_TRUE(std::regex_match(e.name, std::regex(std::string(udp ? "udp" : "tcp") + ":127\\.0\\.0\\.1:[1-9][0-9]*")))
        << e.name;
    Socket s(e.name);
    ASSERT_GE(s.fd, 0) << std::strerror(errno);
    // One datagram holding several frames, on UDP.
    ASSERT_TRUE(fd_write_all(s.fd, mode.sent));
    if (!mode.expected.empty()) {
        const std::string back =
            fd_read_until(s.fd, [&](const std::string &t) { return ends_with(t, mode.expected); }, 5s);
        EXPECT_EQ(back, mode.expected);
    } else {
        LibraryReceiver rx("wb");
        long last = -1;
        const int frames = read_good_frames(s.fd, &rx, 20, 10s, [&] {
            const long ramp = static_cast<long>(rx.values[1]);
            if (last >= 0) {
                EXPECT_EQ(ramp, (last + 1) % 256);
            }
            last = ramp;
        });
        EXPECT_GE(frames, 20);
    }
    const RunResult r = e.stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(mode.summary), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, DeviceEmulatorNetwork, ::testing::Combine(::testing::ValuesIn(kNets),
                                                                          ::testing::ValuesIn(kModes)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// A block that reconnects (after a reopening, or a restarted simulation)
// is served at once: its new connection replaces the one before, which is
// closed.
TEST(DeviceEmulatorTcp, NewClientReplacesTheOldOne) {
    NetEmulator e;
    ASSERT_TRUE(e.start({"--quiet", "--listen", "tcp:0", "echo"}));
    Socket first(e.name);
    ASSERT_GE(first.fd, 0);
    ASSERT_TRUE(fd_write_all(first.fd, std::string("<QfKT>")));
    EXPECT_EQ(fd_read_until(first.fd, [](const std::string &t) { return t.size() >= 6; }, 5s), "<QfKT>");
    Socket second(e.name);
    ASSERT_GE(second.fd, 0);
    ASSERT_TRUE(fd_write_all(second.fd, std::string("<AQIAAwAAALEB>")));
    EXPECT_EQ(fd_read_until(second.fd, [](const std::string &t) { return t.size() >= 14; }, 5s), "<AQIAAwAAALEB>");
    // The first connection was closed by the emulator.
    EXPECT_TRUE(net_wait_closed(first.fd, 5s));
    const RunResult r = e.stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("127\\.0\\.0\\.1:[0-9]+ replaced by a new connection\n"))) << r.err;
    EXPECT_NE(r.err.find("received 2, accepted 2, rejected 0, sent 2"), std::string::npos) << r.err;
}

// What a client that went away left of a frame is not joined to what the
// next one sends: each connection starts its frames afresh.
TEST(DeviceEmulatorTcp, HalfAFrameDiesWithItsConnection) {
    NetEmulator e;
    ASSERT_TRUE(e.start({"--quiet", "--listen", "tcp:0", "echo"}));
    {
        Socket gone(e.name);
        ASSERT_GE(gone.fd, 0);
        ASSERT_TRUE(fd_write_all(gone.fd, std::string("<Qf")));
        std::this_thread::sleep_for(100ms);
    }
    std::string err;
    ASSERT_TRUE(wait_until(
        [&] {
            fd_read_available(e.child.err, &err, 10ms);
            return err.find("closed the connection") != std::string::npos;
        },
        5s))
        << err;
    Socket next(e.name);
    ASSERT_GE(next.fd, 0);
    ASSERT_TRUE(fd_write_all(next.fd, std::string("KT><QfKT>")));
    EXPECT_EQ(fd_read_until(next.fd, [](const std::string &t) { return t.size() >= 6; }, 5s), "<QfKT>");
    EXPECT_EQ(fd_read_for(next.fd, 1, 200ms), "");
    const RunResult r = e.stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("received 2, accepted 1, rejected 1, sent 1"), std::string::npos) << r.err;
}

// Frames generated while nobody is connected go nowhere and are not
// counted as sent; a client that connects meets fresh ones.
TEST(DeviceEmulatorTcp, GeneratesOnlyForAClient) {
    NetEmulator e;
    ASSERT_TRUE(e.start({"--quiet", "--listen", "tcp:0", "--rate", "100", "--out", "b", "generate"}));
    std::this_thread::sleep_for(300ms);
    RunResult quiet;
    {
        Socket s(e.name);
        ASSERT_GE(s.fd, 0);
        LibraryReceiver rx("b");
        double first = -1;
        EXPECT_GE(read_good_frames(s.fd, &rx, 5, 5s, [&] {
            if (first < 0) first = rx.values[0];
        }), 5);
        // The ramp went on while nobody was there.
        EXPECT_GE(first, 20);
    }
    const RunResult r = e.stop();
    EXPECT_EQ(r.status, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("sent ([0-9]+)\n$"))) << r.err;
    // Some 30 frames fell in the time before the client came.
    EXPECT_LT(std::stol(m[1]), 25) << r.err;
}

// On UDP the answer goes to where the last datagram came from, whoever
// sent the ones before.
TEST(DeviceEmulatorUdp, AnswersTheLastSender) {
    NetEmulator e;
    ASSERT_TRUE(e.start({"--quiet", "--udp", "0", "echo"}));
    Socket a(e.name), b(e.name);
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    ASSERT_TRUE(fd_write_all(a.fd, std::string("<QfKT>")));
    EXPECT_EQ(fd_read_until(a.fd, [](const std::string &t) { return t.size() >= 6; }, 5s), "<QfKT>");
    ASSERT_TRUE(fd_write_all(b.fd, std::string("<AQIAAwAAALEB>")));
    EXPECT_EQ(fd_read_until(b.fd, [](const std::string &t) { return t.size() >= 14; }, 5s), "<AQIAAwAAALEB>");
    EXPECT_EQ(fd_read_for(a.fd, 1, 200ms), "");
    EXPECT_EQ(e.stop().status, 0);
}

// One frame, one datagram: a block that reads a datagram at a time meets
// whole frames.
TEST(DeviceEmulatorUdp, EachFrameIsOneDatagram) {
    NetEmulator e;
    ASSERT_TRUE(e.start({"--quiet", "--udp", "0", "echo"}));
    Socket s(e.name);
    ASSERT_GE(s.fd, 0);
    ASSERT_TRUE(fd_write_all(s.fd, std::string("<QfKT><AQIAAwAAALEB><QfKT>")));
    std::vector<std::string> datagrams;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (datagrams.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::string one;
        if (fd_read_available(s.fd, &one, 20ms) > 0) datagrams.push_back(one);
    }
    EXPECT_EQ(datagrams, (std::vector<std::string>{"<QfKT>", "<AQIAAwAAALEB>", "<QfKT>"}));
    EXPECT_EQ(e.stop().status, 0);
}

bool ipv6_loopback() {
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

TEST(DeviceEmulatorBind, ListensOnTheAddressGiven) {
    if (!ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
    for (const char *address : {"::1", "[::1]"}) {
        SCOPED_TRACE(address);
        NetEmulator e;
        ASSERT_TRUE(e.start({"--quiet", "--listen", "tcp:0", "--bind", address, "echo"}));
        ASSERT_TRUE(std::regex_match(e.name, std::regex("tcp:\\[::1\\]:[1-9][0-9]*"))) << e.name;
        Socket s(e.name);
        ASSERT_GE(s.fd, 0);
        ASSERT_TRUE(fd_write_all(s.fd, std::string("<QfKT>")));
        EXPECT_EQ(fd_read_until(s.fd, [](const std::string &t) { return t.size() >= 6; }, 5s), "<QfKT>");
        EXPECT_EQ(e.stop().status, 0);
    }
}

TEST(DeviceEmulatorBind, PortInUseIsAnError) {
    NetEmulator first;
    ASSERT_TRUE(first.start({"--quiet", "--listen", "tcp:0", "echo"}));
    const std::string port = std::to_string(net_port_of(first.name));
    const RunResult second = run_program(KORVANE_DEVICE_TOOL, {"--listen", "tcp:" + port, "echo"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("cannot listen on tcp:127.0.0.1:" + port + ": Address already in use"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(first.stop().status, 0);
}

}  // namespace
