// SPDX-License-Identifier: BSD-3-Clause
// Threaded mode through korvane_fnc, as the engine drives it: a worker per
// instance owns the port, the device is a thread on the pseudo-terminal's
// master that sends back everything it receives.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// First: it declares korvane_fnc, which needs the engine's block record.
#include "test_host.h"

#include "no_thread.h"
#include "protocol/fields.h"
#include "protocol/frame.h"
#include "pty_pair.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The device: takes everything from the master, keeps it, and sends it back.
// When the line hangs up (the port was closed) it notes the moment and ends.
class EchoDevice {
  public:
    explicit EchoDevice(int master) : master_(master), thread_([this] { run(); }) {}
    ~EchoDevice() { stop(); }

    void stop() {
        running_.store(false);
        if (thread_.joinable()) thread_.join();
    }
    size_t received_count() const { return count_.load(); }
    std::string received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    bool hung_up() const { return hung_up_.load(); }
    Clock::time_point hang_up_time() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return hang_up_at_;
    }

  private:
    void run() {
        char buf[4096];
        while (running_.load()) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            if (p.revents & POLLIN) {
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        received_.append(buf, static_cast<size_t>(n));
                    }
                    count_.fetch_add(static_cast<size_t>(n));
                    if (!fd_write_all(master_, buf, static_cast<size_t>(n))) break;
                    continue;
                }
            }
            if (p.revents & (POLLHUP | POLLERR)) {
                std::lock_guard<std::mutex> lock(mutex_);
                hang_up_at_ = Clock::now();
                hung_up_.store(true);
                break;
            }
        }
    }

    int master_;
    std::atomic<bool> running_{true};
    std::atomic<size_t> count_{0};
    std::atomic<bool> hung_up_{false};
    mutable std::mutex mutex_;
    std::string received_;
    Clock::time_point hang_up_at_{};
    std::thread thread_;
};

// The frame the transmit path makes of `inputs` under `format`.
std::string frame_of(const std::string &format, std::vector<double> inputs) {
    std::vector<void *> ports;
    for (double &v : inputs) ports.push_back(&v);
    uint8_t payload[kPayloadBuffer];
    binarysource encoder;
    SerialFIFO fifo;
    SerialFIFOInit(&fifo);
    frame_send(format_buffer_flat(format.c_str()).frame(), ports.data(), payload, &encoder, &fifo);
    std::string out;
    uint8_t b;
    while (SerialFIFORead(&fifo, &b) == 0) out.push_back(static_cast<char>(b));
    return out;
}

// Output updates until every output holds what `want` says, or the deadline.
bool outputs_reach(TestBlock &b, const std::vector<double> &want, milliseconds deadline) {
    return wait_until(
        [&] {
            b.call(1);
            return b.outputs == want;
        },
        deadline);
}

// Values that differ from one frame to the next and fit every letter used.
// Written in place: the block's port pointers point into the vector.
void set_inputs(TestBlock &b, int frame) {
    for (size_t k = 0; k < b.inputs.size(); ++k)
        b.inputs[k] = static_cast<double>((frame * 31 + static_cast<int>(k) * 7) % 251);
}

struct RunCase {
    const char *name;
    std::string format;   // same letters both ways
    int lockstep_frames;  // each waits for its echo before the next
    int burst_frames;     // queued one after another, then the last is awaited
};

void PrintTo(const RunCase &k, std::ostream *os) { *os << k.name; }

const RunCase kRuns[] = {
    {"OneByte", "b", 2000, 600},
    {"Words", "wWdD", 1000, 150},
    // 98 payload bytes: frames of 138 characters, more than a chunk of 200
    // every second frame.
    {"LargestFrame", "DDDDDDDDDDDDDDDDDDDDDDDDbb", 300, 25},
};

class ThreadedMode : public ::testing::TestWithParam<RunCase> {};

TEST_P(ThreadedMode, EveryFrameReachesTheDeviceAndComesBack) {
    const RunCase &k = GetParam();
    const int ports = port_count(k.format);
    host_reset();
    Pty pty;
    ASSERT_TRUE(pty_open(&pty));
    EchoDevice device(pty.master);
    TestBlock b(korvane_ipar(pty.slave_path, 115200, 1, k.format, k.format), ports, ports);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;

    std::string expected;
    int frame = 0;
    for (int i = 0; i < k.lockstep_frames; ++i, ++frame) {
        set_inputs(b, frame);
        expected += frame_of(k.format, b.inputs);
        b.call(2);
        ASSERT_TRUE(outputs_reach(b, b.inputs, milliseconds(10000))) << "frame " << frame;
    }
    std::string burst;
    for (int i = 0; i < k.burst_frames; ++i, ++frame) {
        set_inputs(b, frame);
        burst += frame_of(k.format, b.inputs);
        b.call(2);
    }
    // Queued faster than any line takes it: it must fit the send queue.
    ASSERT_LE(burst.size(), 4095u);
    expected += burst;
    ASSERT_TRUE(wait_until([&] { return device.received_count() >= expected.size(); },
                           milliseconds(20000)));
    ASSERT_TRUE(outputs_reach(b, b.inputs, milliseconds(10000)));
    b.call(5);
    device.stop();
    EXPECT_EQ(device.received(), expected) << "characters were lost, added or reordered";
    EXPECT_EQ(b.work_slot, nullptr);
    EXPECT_EQ(host_counters().live, 0);
    EXPECT_EQ(host_counters().error, "");
    pty_close(&pty);
}

INSTANTIATE_TEST_SUITE_P(Runs, ThreadedMode, ::testing::ValuesIn(kRuns),
                         [](const auto &info) { return std::string(info.param.name); });

// A threaded instance on "mirror" opens nothing; its worker sends every frame
// straight back.
TEST(ThreadedMirror, OutputsFollowInputsWithoutADevice) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 1, "bw", "bw"), 2, 2);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    for (int i = 0; i < 500; ++i) {
        b.inputs[0] = i % 256;
        b.inputs[1] = i * 97 % 65536;
        b.call(2);
        ASSERT_TRUE(outputs_reach(b, b.inputs, milliseconds(10000))) << "frame " << i;
    }
    b.call(5);
    EXPECT_EQ(b.work_slot, nullptr);
    EXPECT_EQ(host_counters().live, 0);
}

// Two instances side by side: each worker serves its own line.
TEST(ThreadedMode, InstancesKeepToTheirOwnLines) {
    host_reset();
    Pty pa, pb;
    ASSERT_TRUE(pty_open(&pa));
    ASSERT_TRUE(pty_open(&pb));
    EchoDevice da(pa.master), db(pb.master);
    TestBlock a(korvane_ipar(pa.slave_path, 115200, 1, "b", "b"), 1, 1);
    TestBlock c(korvane_ipar(pb.slave_path, 115200, 1, "w", "w"), 1, 1);
    TestBlock m(korvane_ipar("mirror", 115200, 1, "b", "b"), 1, 1);
    a.call(4);
    c.call(4);
    m.call(4);
    ASSERT_NE(a.work_slot, nullptr);
    ASSERT_NE(c.work_slot, nullptr);
    ASSERT_NE(m.work_slot, nullptr);
    std::string expect_a, expect_c;
    for (int i = 1; i <= 200; ++i) {
        a.inputs[0] = i;
        c.inputs[0] = 1000 + i;
        m.inputs[0] = 255 - i;
        expect_a += frame_of("b", a.inputs);
        expect_c += frame_of("w", c.inputs);
        a.call(2);
        c.call(2);
        m.call(2);
        ASSERT_TRUE(outputs_reach(a, a.inputs, milliseconds(10000)));
        ASSERT_TRUE(outputs_reach(c, c.inputs, milliseconds(10000)));
        ASSERT_TRUE(outputs_reach(m, m.inputs, milliseconds(10000)));
    }
    a.call(5);
    c.call(5);
    m.call(5);
    da.stop();
    db.stop();
    EXPECT_EQ(da.received(), expect_a);
    EXPECT_EQ(db.received(), expect_c);
    EXPECT_EQ(host_counters().live, 0);
    pty_close(&pa);
    pty_close(&pb);
}

// Ends the instance on another thread and waits for it with a deadline, so
// that an ending that hangs fails the test instead of stalling the suite.
bool end_within(TestBlock &b, milliseconds deadline) {
    auto done = std::async(std::launch::async, [&b] { b.call(5); });
    if (done.wait_for(deadline) == std::future_status::ready) return true;
    ADD_FAILURE() << "ending did not return";
    std::fflush(nullptr);
    std::_Exit(1);  // the block still runs; nothing can be cleaned up
}

// The device goes away while the worker runs: the worker keeps cycling on a
// dead line and ending still returns.
TEST(ThreadedMode, EndingReturnsAfterTheDeviceVanished) {
    host_reset();
    Pty pty;
    ASSERT_TRUE(pty_open(&pty));
    auto device = std::make_unique<EchoDevice>(pty.master);
    TestBlock b(korvane_ipar(pty.slave_path, 115200, 1, "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    b.inputs[0] = 17;
    b.call(2);
    ASSERT_TRUE(outputs_reach(b, {17}, milliseconds(10000)));
    device.reset();
    pty_close(&pty);
    // Frames into a line that is no longer there: lost, outputs keep their value.
    for (int i = 0; i < 50; ++i) {
        b.inputs[0] = i;
        b.step();
    }
    EXPECT_EQ(b.outputs[0], 17);
    ASSERT_TRUE(end_within(b, milliseconds(30000)));
    EXPECT_EQ(b.work_slot, nullptr);
    EXPECT_EQ(host_counters().live, 0);
}

// Ending comes back only once the worker's end task has closed the port, and
// not before the pause after the worker's end has passed.
TEST(ThreadedMode, EndingWaitsForTheCloseAndThePause) {
    host_reset();
    Pty pty;
    ASSERT_TRUE(pty_open(&pty));
    EchoDevice device(pty.master);
    TestBlock b(korvane_ipar(pty.slave_path, 115200, 1, "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    b.inputs[0] = 99;
    b.call(2);
    ASSERT_TRUE(outputs_reach(b, {99}, milliseconds(10000)));
    // From here the block's own descriptor is the last one on the slave, so
    // the master hangs up when the worker closes it.
    pty_close_slave(&pty);
    ASSERT_FALSE(device.hung_up());
    const auto ending = Clock::now();
    b.call(5);
    const auto returned = Clock::now();
    ASSERT_TRUE(device.hung_up()) << "ending returned with the port still open";
    EXPECT_GE(returned - ending, milliseconds(300));
    // The device notices the hang-up a little after the close, which makes
    // this gap a little shorter than the pause the block makes.
    EXPECT_GE(returned - device.hang_up_time(), milliseconds(250));
    EXPECT_EQ(host_counters().live, 0);
    device.stop();
    pty_close(&pty);
}

// A port that cannot be opened leaves a threaded instance running: frames
// are lost, outputs keep their values, ending returns.
TEST(ThreadedMode, PortThatDoesNotOpenRunsOnQuietly) {
    const std::string names[] = {"/dev/korvane-no-such-device", "/dev/" + std::string(75, 'x')};
    for (const std::string &name : names) {
        host_reset();
        TestBlock b(korvane_ipar(name, 115200, 1, "b", "b"), 1, 1);
        b.outputs[0] = -3;
        b.call(4);
        ASSERT_NE(b.work_slot, nullptr) << name;
        for (int i = 0; i < 100; ++i) {
            b.inputs[0] = i;
            b.step();
        }
        EXPECT_EQ(b.outputs[0], -3) << name;
        b.call(5);
        EXPECT_EQ(host_counters().live, 0) << name;
        EXPECT_EQ(host_counters().error, "") << name;
    }
}

// When no worker can be made the engine hears of it and the simulation
// stops; the instance keeps no state, and later flags find none.
TEST(ThreadedMode, WorkerThatCannotStartIsReported) {
    const int status = run_without_threads([] {
        host_reset();
        TestBlock b(korvane_ipar("mirror", 9600, 1, "b", "b"), 1, 1);
        b.call(4);
        if (b.work_slot != nullptr) return 1;
        if (host_counters().error != "korvane: cannot start the worker thread") return 2;
        if (host_counters().live != 0) return 3;
        b.inputs[0] = 5;
        b.step();
        b.call(5);
        if (b.outputs[0] != 0) return 4;
        return host_counters().live == 0 ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
