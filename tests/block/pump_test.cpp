// SPDX-License-Identifier: BSD-3-Clause
// The worker's pump tasks, one cycle at a time, against a real
// pseudo-terminal: the task opens the slave by its path, the test plays the
// device on the master.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "block/link_threaded.h"
#include "block/state.h"
#include "korvane.h"
#include "pty_pair.h"

namespace {

using std::chrono::milliseconds;

// A state as initialisation leaves it, before the worker starts.
std::unique_ptr<BlockState> make_state(const std::string &port) {
    auto s = std::make_unique<BlockState>();
    std::memset(s.get(), 0xA5, sizeof(BlockState));
    std::snprintf(s->port_name, sizeof s->port_name, "%s", port.c_str());
    s->baud_rate = 115200;
    s->threaded = 1;
    ComPortReset(&s->port);
    SerialFIFOInit(&s->tx_fifo);
    SerialFIFOInit(&s->rx_fifo);
    s->line = line_target_init(&s->target, s->port_name, 115200, &s->rx_fifo);
    // Frames of one "b" byte; the link's receive side as link_open leaves it.
    std::snprintf(s->out_format, sizeof s->out_format, "b");
    s->out_count = 1;
    s->out_size = 1;
    s->out_places[0] = FieldPlace{0, 0, 1, 0};
    s->link.counters = LinkCounters{};
    LinkWorker *w = worker_of(s.get());
    w->handed = LinkNewest{};
    w->handed.back = 0;
    w->handed.front = 1;
    w->handed.middle = 2;
    w->tally = FrameTally{};
    binarysource_init(&w->decoder, w->payload, kPayloadBuffer);
    return s;
}

// The worker's newest good frame handed over since the last look: its first
// payload byte, or -1 when none was.
int handed_over(BlockState *s) {
    LinkNewest &h = worker_of(s)->handed;
    std::atomic_ref<int32_t> middle(h.middle);
    // Acquire: as the output update takes it.
    if ((middle.load(std::memory_order_acquire) & kLinkNewestFresh) == 0) return -1;
    h.front = middle.exchange(h.front, std::memory_order_acq_rel) & kLinkNewestSlot;
    return h.body[h.front][0];
}

// Bytes that tell their position apart, so order and loss both show.
std::string pattern(size_t n, unsigned seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (i * 7 + seed) % 90);
    return s;
}

int queue(SerialFIFO *fifo, const std::string &bytes) {
    int taken = 0;
    for (char c : bytes) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (SerialFIFOWrite(fifo, &b) == 0) ++taken;
    }
    return taken;
}

std::string drain(SerialFIFO *fifo) {
    std::string out;
    uint8_t b;
    while (SerialFIFORead(fifo, &b) == 0) out.push_back(static_cast<char>(b));
    return out;
}

int waiting_on(int fd) {
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// What reached the master after one cycle: everything until the line has
// been quiet for a while (the pseudo-terminal hands bytes on asynchronously).
std::string line_after_cycle(int master) { return fd_read_for(master, 1 << 16, milliseconds(80)); }

class PumpOnLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty_open(&pty));
        state = make_state(pty.slave_path);
        ASSERT_EQ(TaskStart(state.get()), 0);
        ASSERT_NE(state->port.handle, kComPortInvalid) << "the start task did not open " << pty.slave_path;
    }
    void TearDown() override {
        if (state) {
            EXPECT_EQ(TaskEnd(state.get()), 0);
        }
        pty_close(&pty);
    }
    Pty pty;
    std::unique_ptr<BlockState> state;
};

struct SendCase {
    const char *name;
    size_t queued;
    std::vector<size_t> writes;  // what each cycle puts on the line
};

void PrintTo(const SendCase &k, std::ostream *os) { *os << k.name; }

const SendCase kSends[] = {
    {"TwoFramesOf138", 276, {200, 76}},
    {"Exactly200", 200, {200}},
    {"Nothing", 0, {}},
    {"One", 1, {1}},
    {"450", 450, {200, 200, 50}},
    {"QueueFull", 4095, {200, 200, 200, 200, 200, 200, 200, 200, 200, 200,
                         200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 95}},
};

class PumpSend : public PumpOnLine, public ::testing::WithParamInterface<SendCase> {};

TEST_P(PumpSend, EachCycleWritesAtMost200InOrder) {
    const SendCase &k = GetParam();
    const std::string bytes = pattern(k.queued);
    ASSERT_EQ(queue(&state->tx_fifo, bytes), static_cast<int>(k.queued));
    size_t sent = 0;
    for (size_t cycle = 0; cycle < k.writes.size(); ++cycle) {
        ASSERT_EQ(TaskCyclic(state.get()), 0);
        const std::string got = line_after_cycle(pty.master);
        ASSERT_EQ(got.size(), k.writes[cycle]) << "cycle " << cycle;
        EXPECT_EQ(got, bytes.substr(sent, k.writes[cycle])) << "cycle " << cycle;
        sent += got.size();
    }
    EXPECT_EQ(sent, k.queued);
    // The queue is empty now: a further cycle puts nothing on the line.
    ASSERT_EQ(TaskCyclic(state.get()), 0);
    EXPECT_EQ(line_after_cycle(pty.master), "");
    EXPECT_EQ(drain(&state->tx_fifo), "");
}

INSTANTIATE_TEST_SUITE_P(Chunks, PumpSend, ::testing::ValuesIn(kSends),
                         [](const auto &info) { return std::string(info.param.name); });

struct ReceiveCase {
    const char *name;
    size_t already_queued;  // in rx_fifo before the cycle
    size_t on_line;
};

void PrintTo(const ReceiveCase &k, std::ostream *os) { *os << k.name; }

const ReceiveCase kReceives[] = {
    {"500InPiecesOf240", 0, 500},
    {"Exactly240", 0, 240},
    {"One", 0, 1},
    {"ManyPieces", 0, 3000},
    // The worker judges what it reads itself: a full rx_fifo (the
    // loopback's queue) costs the line nothing.
    {"QueueFullDropsNothing", 4000, 500},
};

class PumpReceive : public PumpOnLine, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(PumpReceive, OneCycleTakesAllThatWaits) {
    const ReceiveCase &k = GetParam();
    const std::string before = pattern(k.already_queued, 3);
    ASSERT_EQ(queue(&state->rx_fifo, before), static_cast<int>(k.already_queued));
    const std::string line = pattern(k.on_line, 11);
    ASSERT_TRUE(fd_write_all(pty.master, line));
    // All of it waits on the slave before the cycle, nothing arrives later.
    ASSERT_TRUE(wait_until([&] { return waiting_on(pty.slave) == static_cast<int>(k.on_line); },
                           milliseconds(5000)));
    ASSERT_EQ(TaskCyclic(state.get()), 0);
    EXPECT_EQ(waiting_on(pty.slave), 0) << "the cycle left bytes on the line";
    EXPECT_EQ(state->link.counters.bytes_received, k.on_line) << "every byte read is judged";
    EXPECT_EQ(drain(&state->rx_fifo), before) << "the worker no longer queues what it read";
    // Nothing went out: the queue to the line was empty.
    EXPECT_EQ(line_after_cycle(pty.master), "");
}

INSTANTIATE_TEST_SUITE_P(Pieces, PumpReceive, ::testing::ValuesIn(kReceives),
                         [](const auto &info) { return std::string(info.param.name); });

// Many frames in one cycle: every one judged, and the newest good one handed
// over; a damaged last frame leaves the one before it.
TEST_F(PumpOnLine, OneCycleHandsOverTheNewestGoodFrame) {
    // "b" frames of 65, 66 and 67; the last with its CRC damaged.
    const std::string line = "<QfKT><Qmmh><Q+Cw><Q+Cx>";
    ASSERT_TRUE(fd_write_all(pty.master, line));
    ASSERT_TRUE(wait_until([&] { return waiting_on(pty.slave) == static_cast<int>(line.size()); },
                           milliseconds(5000)));
    ASSERT_EQ(TaskCyclic(state.get()), 0);
    EXPECT_EQ(worker_of(state.get())->tally.accepted, 3u);
    EXPECT_EQ(state->link.counters.frames_rejected, 1u);
    EXPECT_EQ(handed_over(state.get()), 67);
    EXPECT_EQ(handed_over(state.get()), -1) << "handed over once";
}

// The send step comes first and the receive step after it, in one cycle.
TEST_F(PumpOnLine, OneCycleSendsAndReceives) {
    ASSERT_EQ(queue(&state->tx_fifo, "<QfKT>"), 6);
    ASSERT_TRUE(fd_write_all(pty.master, "<QfKT>"));
    ASSERT_TRUE(wait_until([&] { return waiting_on(pty.slave) == 6; }, milliseconds(5000)));
    ASSERT_EQ(TaskCyclic(state.get()), 0);
    EXPECT_EQ(handed_over(state.get()), 65);
    EXPECT_EQ(line_after_cycle(pty.master), "<QfKT>");
}

// The end task closes the port: once the test lets go of its own slave
// descriptor the master sees the hang-up.
TEST_F(PumpOnLine, EndTaskClosesThePort) {
    pty_close_slave(&pty);
    pollfd p{pty.master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 0), 0) << "the port is not open";
    ASSERT_EQ(TaskEnd(state.get()), 0);
    state.reset();
    ASSERT_TRUE(wait_until([&] { return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP); },
                           milliseconds(5000)));
}

// A port that does not open leaves the worker running: every cycle takes its
// chunk from the queue and loses it.
TEST(PumpWithoutDevice, CyclesGoOnAndLoseTheirChunks) {
    auto s = make_state("/dev/korvane-no-such-device");
    ASSERT_EQ(TaskStart(s.get()), 0);
    ASSERT_EQ(queue(&s->tx_fifo, pattern(276)), 276);
    ASSERT_EQ(TaskCyclic(s.get()), 0);
    EXPECT_EQ(drain(&s->tx_fifo), pattern(276).substr(200));
    ASSERT_EQ(TaskCyclic(s.get()), 0);
    EXPECT_EQ(drain(&s->rx_fifo), "");
    EXPECT_EQ(TaskEnd(s.get()), 0);
}

// On the loopback the tasks touch no device: the queues are joined end to
// end, through the line, in the cycle's pieces.
TEST(PumpMirror, MovesTheSendQueueIntoTheReceiveQueue) {
    auto s = make_state("mirror");
    ASSERT_EQ(TaskStart(s.get()), 0);

    const std::string bytes = pattern(1000);
    ASSERT_EQ(queue(&s->tx_fifo, bytes), 1000);
    for (int cycle = 0; cycle < 5; ++cycle) ASSERT_EQ(TaskCyclic(s.get()), 0);
    EXPECT_EQ(drain(&s->tx_fifo), "");
    EXPECT_EQ(drain(&s->rx_fifo), bytes) << "all of it within five cycles of 200, in order";

    // A byte that finds the receive queue full is dropped.
    ASSERT_EQ(queue(&s->rx_fifo, pattern(4000, 1)), 4000);
    ASSERT_EQ(queue(&s->tx_fifo, bytes), 1000);
    for (int cycle = 0; cycle < 5; ++cycle) ASSERT_EQ(TaskCyclic(s.get()), 0);
    EXPECT_EQ(drain(&s->tx_fifo), "");
    EXPECT_EQ(drain(&s->rx_fifo), pattern(4000, 1) + bytes.substr(0, 95));
    ASSERT_EQ(TaskEnd(s.get()), 0);
}

TEST(PumpIdle, TaskCyclicDoesNothingWhateverItIsGiven) {
    int anything = 42;
    EXPECT_EQ(TaskCyclicc(nullptr), 0);
    EXPECT_EQ(TaskCyclicc(&anything), 0);
    EXPECT_EQ(anything, 42);
}

}  // namespace
