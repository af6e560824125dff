// SPDX-License-Identifier: BSD-3-Clause
// The block over TCP and UDP, in both modes, against peers on the loopback
// interface that the test plays: frames both ways, each failure said once
// with the peer's address, the link down and up again, datagrams from a
// stranger never taken, and steps that stay short under a flooding peer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include "net_peer.h"
#include "test_host.h"

#include "block/state.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// "b" frames of the values 65 and 66.
const std::string kFrame65 = "<QfKT>";
// Differs from the 65 that the tests feed the block, so a block that merely read back its own
// frame could not pass as having received this one.
const std::string kFrame66 = "<Qmmh>";

// A free port on 127.0.0.1 that nothing listens on: bound, read, let go.
uint16_t unused_port(bool udp) {
    // The destructor closes the socket on return, after the port has been copied out. Callers
    // treat 0 as failure.
    NetPeer p;
    if (!p.start(udp)) return 0;
    return p.port;
}

// Steps until `done`, or two seconds.
template <class Pred>
bool step_until(TestBlock &b, Pred done) {
    // The condition is tested before a step, so one that already holds costs no step. The short
    // sleep gives the peer and, in threaded mode, the block's thread time to act.
    const auto deadline = Clock::now() + milliseconds(2000);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        b.step();
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// The parameter is the mode: 0 direct, 1 threaded. The host is reset before each test because the
// tests count messages and expect exact numbers.
class NetBlock : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { host_reset(); }
    int threaded() const { return GetParam(); }
};

struct Transport {
    const char *name;
    bool udp;
};

// Runs its tests over both transports and both modes, for what must hold whichever is used.
class NetBlockBoth : public ::testing::TestWithParam<std::tuple<Transport, int>> {
  protected:
    void SetUp() override { host_reset(); }
};

// The calls follow the block's life: 4 initialises it and fills work_slot, 2 sends a frame of the
// current inputs, and 5 ends it, after which the host must count nothing live.
TEST_P(NetBlockBoth, FramesGoBothWaysByteExact) {
    const auto [t, threaded] = GetParam();
    NetPeer peer;
    ASSERT_TRUE(peer.start(t.udp));
    TestBlock b(korvane_ipar(peer.name(), 1, threaded, "b", "b", 1), 1, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // The system completes a TCP connection from the listen queue, so the block could connect
    // during call(4) on this same thread, before this accept. For UDP there is nothing to accept
    // and it returns true.
    ASSERT_TRUE(peer.accept_line());
    b.inputs[0] = 65;
    b.call(2);
    // Must come before send_bytes: over UDP, receiving is what records the block's address to
    // answer to.
    EXPECT_EQ(peer.receive(6), kFrame65) << "one frame, as the block sent it";
    ASSERT_TRUE(peer.send_bytes(kFrame66));
    EXPECT_TRUE(step_until(b, [&] { return b.outputs[0] == 66; })) << host_all_said();
    // status[0] is the link: 1 up, 0.5 stalled, 0 down. status[1] counts accepted frames and
    // status[4] unsent ones.
    EXPECT_EQ(b.status[0], 1.0);
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

TEST_P(NetBlockBoth, TwoFramesBackToBackAreTwoDatagramsOrOneStreamWithoutDelay) {
    const auto [t, threaded] = GetParam();
    NetPeer peer;
    ASSERT_TRUE(peer.start(t.udp));
    TestBlock b(korvane_ipar(peer.name(), 1, threaded, "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    ASSERT_TRUE(peer.accept_line());
    b.inputs[0] = 65;
    b.call(2);
    b.inputs[0] = 66;
    b.call(2);
    // Taken after both sends, so it measures how long the bytes took to show up. receive returns
    // once all 12 are there, not at its timeout.
    const auto start = Clock::now();
    const std::string got = peer.receive(12, 1000);
    EXPECT_EQ(got, kFrame65 + kFrame66);
    // 40 ms is what a delayed acknowledgement would add if the second frame were held back for it.
    EXPECT_LT(Clock::now() - start, milliseconds(40)) << "the second frame waited";
    b.call(5);
}

const Transport kTransports[] = {{"tcp", false}, {"udp", true}};

// Two transports times two modes make four runs of each test, named from "tcp_direct" to
// "udp_threaded".
INSTANTIATE_TEST_SUITE_P(Modes, NetBlockBoth,
                         ::testing::Combine(::testing::ValuesIn(kTransports), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<Transport, int>> &i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_threaded" : "_direct");
                         });

TEST_P(NetBlock, RefusedConnectionIsSaidOnceWithTheAddress) {
    const uint16_t port = unused_port(false);
    ASSERT_NE(port, 0);
    const std::string name = "tcp:127.0.0.1:" + std::to_string(port);
    TestBlock b(korvane_ipar(name, 1, threaded(), "b", "b", 1), 1, 2);
    b.with_status_port();
    const auto start = Clock::now();
    b.call(4);
    // An unreachable peer may not hold up initialisation for long, and the block must still come
    // up without its link.
    EXPECT_LT(Clock::now() - start, milliseconds(2500));
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // Enough steps for a message repeated per step or per attempt to show in the count.
    for (int k = 0; k < 20; ++k) b.step();
    EXPECT_EQ(host_said("cannot open \"" + name + "\": cannot connect to 127.0.0.1 port " + std::to_string(port)), 1)
        << host_all_said();
    EXPECT_EQ(b.status[0], 0.0);
    // A step shows its outputs before its update tries to send, so the twentieth step shows the 19
    // failures before it.
    EXPECT_EQ(b.status[4], 19.0) << "every frame unsent (the last step's after its output update)";
    b.call(5);
}

TEST_P(NetBlock, PeerThatClosesIsLostOnceAndReopeningConnectsAgain) {
    NetPeer peer;
    ASSERT_TRUE(peer.start(false));
    // Kept so that the new listener can be put on the very port the block goes on trying.
    const uint16_t port = peer.port;
    TestBlock b(korvane_ipar(peer.name(), 1, threaded(), "b", "b", 3), 1, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    ASSERT_TRUE(peer.accept_line());
    // Closes the listener too, so attempts to connect again are refused until the peer is back.
    peer.gone();
    ASSERT_TRUE(step_until(b, [&] { return b.status[0] == 0.0; })) << host_all_said();
    for (int k = 0; k < 20; ++k) b.step();
    EXPECT_EQ(host_said("lost the device on \"" + peer.name() + "\": the connection was closed by 127.0.0.1 port " +
                   std::to_string(port)),
              1)
        << host_all_said();

    // The peer comes back on its port: the block connects within a try or two.
    NetPeer back;
    // Built by hand because NetPeer::start lets the system pick the port, and this one must be the
    // old port.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // Without this the bind could be refused while the old connection's end still waits out its
    // time on the port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // The bind is the condition itself, tried again between steps. step_until returns at the first
    // success, so a bound socket is not bound twice.
    ASSERT_TRUE(step_until(b, [&] { return bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0; }))
        << std::strerror(errno);
    ASSERT_EQ(listen(fd, 4), 0);
    // Hands the socket to the peer, which accepts on it and closes it when the test ends.
    back.listener = fd;
    const auto start = Clock::now();
    bool accepted = false;
    // Steps and short waits alternate: the block has to be stepped to try again, and a long wait
    // here would hold it still.
    while (!accepted && Clock::now() - start < milliseconds(2000)) {
        b.step();
        accepted = back.accept_line(5);
    }
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(step_until(b, [&] { return b.status[0] == 1.0; }));
    EXPECT_EQ(host_said("is back"), 1) << host_all_said();
    ASSERT_TRUE(back.send_bytes(kFrame66));
    EXPECT_TRUE(step_until(b, [&] { return b.outputs[0] == 66; }));
    b.call(5);
}

TEST_P(NetBlock, UdpPeerNotListeningIsDownOnceAndUpWhenItAnswers) {
    NetPeer peer;
    ASSERT_TRUE(peer.start(true));
    const uint16_t port = peer.port;
    const std::string name = peer.name();
    // Leaves a port known to have been free, with nobody on it.
    peer.gone();
    TestBlock b(korvane_ipar(name, 1, threaded(), "b", "b", 1), 1, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    b.inputs[0] = 65;
    // UDP has no handshake, so a missing listener can only show after a frame has been sent and
    // the system has reported it refused.
    ASSERT_TRUE(step_until(b, [&] { return b.status[0] == 0.0; })) << host_all_said();
    for (int k = 0; k < 20; ++k) b.step();
    EXPECT_EQ(host_said("nothing answers on \"" + name + "\": nothing listens at 127.0.0.1 port " + std::to_string(port)), 1)
        << host_all_said();

    // The peer listens again on its port and answers the next frame.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    NetPeer back;
    // Set by hand since start was not called; receive and send_bytes choose their socket calls by
    // it.
    back.datagram = true;
    back.conn = fd;
    std::string got;
    // The frame is collected across tries of 5 ms, with a step between them so that the block
    // keeps sending. Receiving also records where to send the answer.
    ASSERT_TRUE(step_until(b, [&] {
        got += back.receive(6, 5);
        return got.size() >= 6;
    }));
    ASSERT_TRUE(back.send_bytes(kFrame66));
    EXPECT_TRUE(step_until(b, [&] { return b.outputs[0] == 66 && b.status[0] == 1.0; })) << host_all_said();
    EXPECT_EQ(host_said("answers again"), 1) << host_all_said();
    b.call(5);
}

TEST_P(NetBlock, UdpDatagramsFromAStrangerAreNeverTaken) {
    NetPeer peer;
    ASSERT_TRUE(peer.start(true));
    // Fixing the block's own port with "@" lets the test aim at it without having received
    // anything from it.
    const uint16_t local = unused_port(true);
    ASSERT_NE(local, 0);
    TestBlock b(korvane_ipar(peer.name() + "@" + std::to_string(local), 1, threaded(), "b", "b", 1), 1, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;

    // A second sender on the same machine aims at the block's local port.
    NetPeer stranger;
    ASSERT_TRUE(stranger.start(true));
    // send_bytes over UDP sends to `from`, which receive normally fills; here the target is
    // written in directly.
    auto *to = reinterpret_cast<sockaddr_in *>(&stranger.from);
    to->sin_family = AF_INET;
    to->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to->sin_port = htons(local);
    stranger.from_size = sizeof(sockaddr_in);
    for (int k = 0; k < 20; ++k) {
        ASSERT_TRUE(stranger.send_bytes(kFrame66));
        b.step();
        std::this_thread::sleep_for(milliseconds(2));
    }
    // Both are checked: the value did not reach the output, and the frame was not even counted.
    EXPECT_EQ(b.outputs[0], 0.0);
    EXPECT_EQ(b.status[1], 0.0) << "a stranger's frame was accepted";

    // The named peer's datagrams to the same port are taken.
    *to = sockaddr_in{};
    // The same frame to the same port from the right sender shows that the port was open, so the
    // zeros above come from the sender's address.
    auto *mine = reinterpret_cast<sockaddr_in *>(&peer.from);
    mine->sin_family = AF_INET;
    mine->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    mine->sin_port = htons(local);
    peer.from_size = sizeof(sockaddr_in);
    ASSERT_TRUE(peer.send_bytes(kFrame66));
    EXPECT_TRUE(step_until(b, [&] { return b.outputs[0] == 66; }));
    b.call(5);
}

TEST_P(NetBlock, StepsStayShortUnderAFloodingPeer) {
    NetPeer peer;
    ASSERT_TRUE(peer.start(false));
    TestBlock b(korvane_ipar(peer.name(), 1, threaded(), "b", "b", 1), 1, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    ASSERT_TRUE(peer.accept_line());
    std::atomic<bool> stop{false};
    // The burst alternates 100 pieces of garbage with 100 good frames, so the block must find
    // frames again and again. Until the join below no ASSERT may be used: it would leave the test
    // with the thread still running, which ends the program.
    std::thread flood([&] {
        std::string burst;
        for (int k = 0; k < 200; ++k) burst += k % 2 ? kFrame66 : "garbage<<>>";
        // Never blocking: the test ends the block, which stops reading.
        while (!stop.load())
            if (::send(peer.conn, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
                std::this_thread::sleep_for(milliseconds(1));
    });
    auto longest = Clock::duration::zero();
    for (int k = 0; k < 200; ++k) {
        const auto start = Clock::now();
        b.step();
        // Only the step is timed, not the sleep after it.
        longest = std::max(longest, Clock::now() - start);
        std::this_thread::sleep_for(milliseconds(1));
    }
    stop = true;
    flood.join();
    // A step that read until the peer paused would never end.
    EXPECT_LT(longest, milliseconds(2000));
    EXPECT_GT(b.status[1], 0.0) << "no frame of the flood was accepted";
    b.call(5);
}

TEST_P(NetBlock, NamesAreLookedUpAtInitialisation) {
    NetPeer peer;
    ASSERT_TRUE(peer.start(false));
    TestBlock b(korvane_ipar("tcp:localhost:" + std::to_string(peer.port), 1, threaded(), "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // localhost may be ::1 first, where nothing listens: then it is said.
    if (host_said("cannot open") == 0) {
        // EXPECT rather than ASSERT, so the block is still ended when no connection comes.
        EXPECT_TRUE(peer.accept_line());
    }
    b.call(5);
}

// A peer that reads nothing is a stall, as on a serial line: said once,
// frames dropped and counted, and said again when it reads.
TEST_P(NetBlock, PeerThatTakesNothingIsAStallSaidOnce) {
    NetPeer peer;
    ASSERT_TRUE(peer.start(false));
    const int small = 2048;
    // Set on the listener before the block connects, as an accepted socket takes its buffer size
    // from there.
    setsockopt(peer.listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // 24 "d" and one "w" make the 25 inputs given below; a long frame fills the small buffers
    // sooner.
    const std::string format = std::string(24, 'd') + "w";
    TestBlock b(korvane_ipar(peer.name(), 1, threaded(), format, "b", 1), 25, 2);
    b.with_status_port();
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    ASSERT_TRUE(peer.accept_line());
    const int fd = static_cast<int>(static_cast<BlockState *>(b.work_slot)->port.handle);
    // The sending side is shrunk as well, or its buffer would swallow many frames before the stall
    // showed.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Longer than step_until allows, because the stall is declared only after 2 s without
    // progress.
    const auto deadline = Clock::now() + milliseconds(10000);
    while (b.status[0] != 0.5 && Clock::now() < deadline) {
        b.step();
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_EQ(b.status[0], 0.5) << host_all_said();
    for (int k = 0; k < 20; ++k) b.step();
    EXPECT_EQ(host_said("the device on \"" + peer.name() + "\" takes no data (nothing was taken for 2 s by 127.0.0.1"), 1)
        << host_all_said();
    EXPECT_GT(b.status[4], 0.0) << "no frame was counted unsent";

    // The peer reads again: the link flows, and that is said with the count.
    std::atomic<bool> stop{false};
    // Reads and drops what comes, 10 ms at a time, so that it notices `stop` soon. The check below
    // is an EXPECT so that the join is reached.
    std::thread reader([&] {
        while (!stop.load()) peer.receive(1 << 20, 10);
    });
    EXPECT_TRUE(step_until(b, [&] { return b.status[0] == 1.0; })) << host_all_said();
    // Further steps, to show that the recovery is not said again.
    for (int k = 0; k < 5; ++k) b.step();
    stop = true;
    reader.join();
    EXPECT_EQ(host_said("takes data again;"), 1) << host_all_said();
    b.call(5);
}

// Nagle's delay would hold a frame until the peer acknowledged the one
// before it, which a peer with delayed acknowledgements does 40 ms late.
TEST_P(NetBlock, TcpLineSendsEachFrameAtOnce) {
    NetPeer peer;
    ASSERT_TRUE(peer.start(false));
    TestBlock b(korvane_ipar(peer.name(), 1, threaded(), "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    const int fd = static_cast<int>(static_cast<BlockState *>(b.work_slot)->port.handle);
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
    // Any nonzero value means the option is on. Reading it from the socket does not depend on
    // timing, unlike the 40 ms check above.
    EXPECT_NE(nodelay, 0);
    b.call(5);
}

// Runs each NetBlock test twice, named "direct" for 0 and "threaded" for 1.
INSTANTIATE_TEST_SUITE_P(Modes, NetBlock, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param ? "threaded" : "direct");
                         });

}  // namespace
