// SPDX-License-Identifier: BSD-3-Clause
// One table of cases that every line meets, run against each kind: a serial
// port (a pseudo-terminal), TCP and UDP (sockets on the loopback interface)
// and the loopback. A new line is tested by adding its row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fifo/fifo.h"
#include "line/line.h"
#include "net_peer.h"
#include "pty_pair.h"

namespace {

using std::chrono::milliseconds;

// The far end of a line, as the test plays it.
class Peer {
  public:
    // Virtual because the fixture owns the peer through a `std::unique_ptr<Peer>`: deleting it
    // must reach the derived destructor, which for the pty closes the descriptors.
    virtual ~Peer() = default;
    // `SetUp` calls this before `name()`, since the name can depend on what was just created, as
    // the pty's path does.
    virtual bool start() = 0;
    virtual std::string name() const = 0;
    // After the line opened: whatever the far end must do to take it.
    virtual bool take_line(const ComPort &) { return true; }
    // A false result also means that the far end has no way to send. `ReadTakesWhatThePeerSent`
    // then takes its loopback branch instead of failing.
    virtual bool send(const std::string &bytes) = 0;
    virtual std::string receive(size_t want) = 0;
    // false when the line has no far end to lose.
    virtual bool go_away() = 0;
    // The fault step a line that lost its peer shows.
    virtual int32_t gone_step() const { return kComPortLost; }
};

class PtyPeer : public Peer {
    Pty pty;

  public:
    ~PtyPeer() override { pty_close(&pty); }
    bool start() override { return pty_open(&pty); }
    std::string name() const override { return pty.slave_path; }
    bool send(const std::string &b) override { return fd_write_all(pty.master, b); }
    std::string receive(size_t want) override { return fd_read_for(pty.master, want, milliseconds(500)); }
    // The destructor calls `pty_close` on the same pair again, so that function has to bear a
    // second call.
    bool go_away() override {
        pty_close(&pty);
        return true;
    }
};

class SocketPeer : public Peer {
    NetPeer net;
    bool udp;

  public:
    explicit SocketPeer(bool datagram) : udp(datagram) {}
    bool start() override { return net.start(udp); }
    std::string name() const override { return net.name(); }
    bool take_line(const ComPort &line) override {
        // TCP has a connection to accept. UDP has none, so the peer must be told where to send
        // before its first datagram.
        if (!udp) return net.accept_line();
        // The line's own address, where the peer's datagrams go.
        net.from_size = sizeof net.from;
        // `getsockname` reads `from_size` as the room available and overwrites it with the real
        // length, hence the assignment just before. It needs the line's open handle, so this can't
        // run before `ops->open`.
        return getsockname(static_cast<int>(line.handle), reinterpret_cast<sockaddr *>(&net.from), &net.from_size) == 0;
    }
    bool send(const std::string &b) override { return net.send_bytes(b); }
    std::string receive(size_t want) override { return net.receive(want, 500); }
    bool go_away() override {
        net.gone();
        return true;
    }
    // The two socket kinds fail differently: TCP loses a connection, while UDP has none to lose
    // and shows up as unanswered datagrams.
    int32_t gone_step() const override { return udp ? kComPortUnanswered : kComPortLost; }
};

// The loopback's far end is its own queue: what is written is there.
class LoopPeer : public Peer {
  public:
    // `SetUp` hands this queue's address to `line_target_init`, so the peer must live as long as
    // the line uses it.
    SerialFIFO queue;
    bool start() override {
        SerialFIFOInit(&queue);
        return true;
    }
    std::string name() const override { return "mirror"; }
    bool send(const std::string &) override { return false; }
    std::string receive(size_t want) override {
        std::string got;
        // Nothing waits here: the loop stops at the first empty read, so the result may be shorter
        // than `want`.
        uint8_t b;
        while (got.size() < want && fifo_read(&queue, &b) == 0) got.push_back(static_cast<char>(b));
        return got;
    }
    bool go_away() override { return false; }
};

// One line under test. `make` returns a new object that the fixture's `unique_ptr` takes over, and
// `ops` is the table the peer's name must lead to.
struct LineRow {
    const char *name;
    const LineOps *ops;
    Peer *(*make)();
};

// GoogleTest finds this by argument lookup and prints the row's name in failure messages instead
// of the struct's raw bytes.
void PrintTo(const LineRow &r, std::ostream *os) { *os << r.name; }

class LineContract : public ::testing::TestWithParam<LineRow> {
  protected:
    std::unique_ptr<Peer> peer;
    std::string port_name;
    LineTarget target{};
    ComPort port{};
    const LineOps *ops = nullptr;

    void SetUp() override {
        peer.reset(GetParam().make());
        ASSERT_TRUE(peer->start()) << "the far end of the line cannot be made here";
        port_name = peer->name();
        // Null for the other peers, which then pass no queue to `line_target_init`.
        auto *loop = dynamic_cast<LoopPeer *>(peer.get());
        // The operations come from the name alone, not from the row, so that `open_line` can check
        // that the name was led to the right line.
        ops = line_target_init(&target, port_name.c_str(), 115200, loop ? &loop->queue : nullptr);
        ComPortReset(&port);
    }

    void TearDown() override { ops->discard(&port); }

    void open_line() {
        ASSERT_EQ(ops, GetParam().ops) << port_name << " leads to another line";
        // The order matters: `prepare` works on the target and port before `open`, and the peer
        // can take the line only once it has a handle.
        ASSERT_EQ(ops->prepare(&target, &port), 0) << port.fault.reason;
        ASSERT_EQ(ops->open(&port, &target, kLineConnectMs), 0) << port.fault.reason;
        ASSERT_TRUE(peer->take_line(port));
    }

    // Reads until `want` bytes or a failure, for at most a second.
    std::string read_line(size_t want, int32_t *last = nullptr) {
        std::string got;
        uint8_t buf[512];
        int32_t n = 0;
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(1000);
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            n = ops->read(&port, buf, sizeof buf);
            if (n < 0) break;
            got.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
            if (n == 0) std::this_thread::sleep_for(milliseconds(1));
        }
        // Tells why the loop ended: negative for a failed read, 0 when the last read found
        // nothing, positive when bytes came. The text may be longer than `want`, since one read
        // takes up to 512 bytes.
        if (last) *last = n;
        return got;
    }
};

TEST_P(LineContract, OpensWithNoFault) {
    open_line();
    EXPECT_NE(port.handle, kComPortInvalid);
    EXPECT_EQ(port.fault.step, kComPortFine);
    EXPECT_EQ(ops->writable(&port), 1);
}

TEST_P(LineContract, WriteReachesThePeerWhole) {
    open_line();
    const std::string frame = "<QfKT>";
    ASSERT_EQ(ops->write(&port, reinterpret_cast<const uint8_t *>(frame.data()), 6), 6) << port.fault.reason;
    EXPECT_EQ(peer->receive(6), frame);
}

TEST_P(LineContract, ReadOfNothingIsZeroAtOnce) {
    open_line();
    uint8_t buf[64];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ops->read(&port, buf, sizeof buf), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(50)) << "a read waited";
}

TEST_P(LineContract, ReadTakesWhatThePeerSent) {
    open_line();
    const std::string bytes = "<QfKT><AAAA>";
    if (!peer->send(bytes)) {
        // The loopback's far end is its own queue: what is written is read there.
        ASSERT_EQ(ops->write(&port, reinterpret_cast<const uint8_t *>(bytes.data()), 12), 12);
        EXPECT_EQ(peer->receive(12), bytes);
        uint8_t buf[16];
        // The peer has just emptied the queue, so the line must have no second copy to hand out.
        EXPECT_EQ(ops->read(&port, buf, sizeof buf), 0);
        return;
    }
    EXPECT_EQ(read_line(bytes.size()), bytes);
}

TEST_P(LineContract, PeerGoneIsAFaultSaidWithItsReason) {
    open_line();
    if (!peer->go_away()) GTEST_SKIP() << port_name << " has no far end that could go away";
    // A datagram line finds out when a datagram is refused.
    const uint8_t frame[] = {'<', 'Q', 'f', 'K', 'T', '>'};
    // The first write may succeed although the peer is gone. Reading for up to a second lets the
    // failure arrive, and a second write gives it another chance to show. Once a call fails no
    // further one is made, so `port.fault` is still that call's fault.
    int32_t wrote = ops->write(&port, frame, 6);
    int32_t last = 0;
    if (wrote >= 0) read_line(1, &last);
    if (wrote >= 0 && last >= 0) wrote = ops->write(&port, frame, 6);
    EXPECT_TRUE(wrote < 0 || last < 0) << "nothing failed after the peer went";
    EXPECT_EQ(port.fault.step, peer->gone_step());
    EXPECT_NE(port.fault.reason[0], '\0');
}

TEST_P(LineContract, DiscardLetsGoAtOnce) {
    open_line();
    const auto start = std::chrono::steady_clock::now();
    ops->discard(&port);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(100));
    EXPECT_EQ(port.handle, kComPortInvalid);
    uint8_t buf[8];
    EXPECT_EQ(ops->read(&port, buf, sizeof buf), -1);
    EXPECT_EQ(ops->writable(&port), -1);
    ops->discard(&port);   // a second one does nothing
}

TEST_P(LineContract, CloseSendsWhatIsLeftThenLetsGo) {
    open_line();
    const std::string rest = "<AAAA>";
    // The peer reads after `close` has returned, so the six bytes must have been handed over
    // before the handle was dropped.
    EXPECT_EQ(ops->close(&port, reinterpret_cast<const uint8_t *>(rest.data()), 6), 0);
    EXPECT_EQ(port.handle, kComPortInvalid);
    EXPECT_EQ(peer->receive(6), rest);
    // With nothing left to send, a null buffer with a count of 0 is accepted, even on a closed
    // port.
    EXPECT_EQ(ops->close(&port, nullptr, 0), 0) << "a second close does nothing";
}

// Calls that no caller means fail with their own reason, whatever an
// earlier fault said, on every line.
TEST_P(LineContract, MisuseIsRefusedWithItsReason) {
    open_line();
    const struct {
        const char *what;
        int32_t (*run)(const LineOps *, ComPort *, uint8_t *);
    } cases[] = {
        {"a negative count to write", [](const LineOps *o, ComPort *p, uint8_t *b) { return o->write(p, b, -1); }},
        {"bytes to write from no buffer",
         [](const LineOps *o, ComPort *p, uint8_t *) { return o->write(p, nullptr, 2); }},
        {"a read of nothing", [](const LineOps *o, ComPort *p, uint8_t *b) { return o->read(p, b, 0); }},
        {"a read into no buffer", [](const LineOps *o, ComPort *p, uint8_t *) { return o->read(p, nullptr, 4); }},
    };
    uint8_t bytes[4] = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Planted again for every case. Without it, the misuse fault left by the first case would
        // let later ones pass even if they set no fault of their own.
        port.fault = ComPortFault{kComPortStalled, 0, "it has taken nothing for 2000 ms"};
        EXPECT_EQ(c.run(ops, &port, bytes), -1);
        EXPECT_EQ(port.fault.step, kComPortMisused);
        EXPECT_STREQ(port.fault.reason, kComPortMisusedReason);
    }
    // The four refused calls must leave the line open, unlike a real loss.
    EXPECT_NE(port.handle, kComPortInvalid) << "a misuse let go of the line";
}

// The casts give each lambda the return type `Peer *`. Without them it would return, say, `PtyPeer
// *`, and would not convert to the `make` pointer type.
const LineRow kLines[] = {
    {"serial", &kLineSerialOps, [] { return static_cast<Peer *>(new PtyPeer); }},
    {"tcp", &kLineTcpOps, [] { return static_cast<Peer *>(new SocketPeer(false)); }},
    {"udp", &kLineUdpOps, [] { return static_cast<Peer *>(new SocketPeer(true)); }},
    {"loopback", &kLineLoopbackOps, [] { return static_cast<Peer *>(new LoopPeer); }},
};

// The row's name becomes the end of the test's name, as in
// `Lines/LineContract.OpensWithNoFault/tcp`, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Lines, LineContract, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineRow> &i) { return std::string(i.param.name); });

}  // namespace
