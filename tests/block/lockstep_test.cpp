// SPDX-License-Identifier: BSD-3-Clause
// Waiting for the answer: with a wait entry, each output update after a
// frame went out waits for a good frame it has not shown, at most the
// entry's ms, in both modes, against an echoing device on a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pty_pair.h"
#include "test_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStatusOption = 1;
constexpr int kWaitOption = 4;
constexpr int kLateRow = 6;   // the status column's row of late answers, from 0
constexpr int kLinkRow = 0;

// A device that answers every frame with the frame itself, `delay` after it
// has read it, one frame after the other.
struct EchoDevice {
    Pty pty;
    std::chrono::milliseconds delay{0};
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread thread;

    bool open(std::chrono::milliseconds answer_after) {
        delay = answer_after;
        if (!pty_open(&pty)) return false;
        thread = std::thread([this] { run(); });
        return true;
    }
    void run() {
        std::string pending;
        while (!stop.load(std::memory_order_relaxed)) {  // relaxed: a plain flag; joined after
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            char piece[256];
            const ssize_t n = read(pty.master, piece, sizeof piece);
            if (n <= 0) continue;
            pending.append(piece, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('>')) != std::string::npos) {
                const std::string frame = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                std::this_thread::sleep_for(delay);
                if (stop.load(std::memory_order_relaxed)) return;
                fd_write_all(pty.master, frame);
                answered.fetch_add(1, std::memory_order_relaxed);  // relaxed: a count read after the steps
            }
        }
    }
    void halt() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    ~EchoDevice() {
        halt();
        pty_close(&pty);
    }
};

std::vector<int> waiting_ipar(const std::string &port, int threaded, int wait_ms) {
    std::vector<int> v = korvane_ipar(port, 115200, threaded, "b", "b", kStatusOption | kWaitOption);
    v.push_back(wait_ms);
    return v;
}

template <class F>
std::chrono::milliseconds timed(F f) {
    const auto began = Clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
}

// threaded
class Lockstep : public ::testing::TestWithParam<int> {
protected:
    EchoDevice device;
    std::unique_ptr<TestBlock> block;

    // A block on the device's line, in the mode of the case, that waits
    // `wait_ms` for each answer; the device answers `answer_after` after it
    // has read a frame.
    void start(std::chrono::milliseconds answer_after, int wait_ms) {
        ASSERT_TRUE(device.open(answer_after));
        host_reset();
        block = std::make_unique<TestBlock>(waiting_ipar(device.pty.slave_path, GetParam(), wait_ms), 1, 2);
        block->with_status_port(7);
        block->call(4);
        ASSERT_NE(block->work_slot, nullptr) << host_counters().error;
    }
};

// Update k+1 shows the answer to frame k, every time, and nothing is late.
TEST_P(Lockstep, EveryUpdateShowsTheAnswerToTheFrameBefore) {
    ASSERT_NO_FATAL_FAILURE(start(std::chrono::milliseconds(3), 1000));
    TestBlock &b = *block;
    b.outputs[0] = -1;
    // Nothing went out yet: the first update does not wait.
    EXPECT_LT(timed([&] { b.call(1); }).count(), 500);
    EXPECT_EQ(b.outputs[0], -1);
    int wrong = 0;
    constexpr int kSteps = 60;
    for (int k = 1; k <= kSteps; ++k) {
        b.inputs[0] = k;
        b.call(2);
        b.call(1);
        wrong += b.outputs[0] == k ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(b.status[kLateRow], 0);
    EXPECT_EQ(b.status[1], kSteps);
    b.call(5);
    EXPECT_EQ(host_said("korvane:"), 0) << host_all_said();
    EXPECT_EQ(host_counters().live, 0);
}

// A device slower than the wait: each update returns when the wait runs
// out, the outputs keep their values, every late answer is counted and the
// first is said, once, with the wait.
TEST_P(Lockstep, SlowDeviceIsLateAndNoUpdateWaitsLonger) {
    constexpr int kWaitMs = 30;
    ASSERT_NO_FATAL_FAILURE(start(std::chrono::milliseconds(150), kWaitMs));
    TestBlock &b = *block;
    b.call(1);
    std::chrono::milliseconds longest{0};
    double late_before = 0;
    int kept = 0, late_updates = 0;
    for (int k = 1; k <= 12; ++k) {
        const double shown = b.outputs[0];
        b.inputs[0] = k;
        b.call(2);
        longest = std::max(longest, timed([&] { b.call(1); }));
        if (b.status[kLateRow] > late_before) {
            ++late_updates;
            kept += b.outputs[0] == shown ? 1 : 0;
        }
        late_before = b.status[kLateRow];
    }
    // A bound that catches a wait that does not end; the goal is T + 5 ms.
    EXPECT_LT(longest.count(), kWaitMs + 100);
    EXPECT_GE(late_updates, 6);
    EXPECT_EQ(kept, late_updates);
    EXPECT_EQ(b.status[kLinkRow], 1.0);
    EXPECT_EQ(host_said("within 30 ms"), 1) << host_all_said();
    b.call(5);
    EXPECT_EQ(host_said("came later than 30 ms"), 1) << host_all_said();
    EXPECT_EQ(host_counters().live, 0);
}

// The device goes away during the wait: the update returns then, not at
// the end of the wait, and the link is down, which no late answer counts.
TEST_P(Lockstep, WaitEndsWhenTheLinkGoesDown) {
    ASSERT_NO_FATAL_FAILURE(start(std::chrono::milliseconds(0), 10000));
    TestBlock &b = *block;
    b.call(1);
    b.inputs[0] = 1;
    b.call(2);
    b.call(1);
    ASSERT_EQ(b.outputs[0], 1);
    device.halt();
    pty_close_slave(&device.pty);
    b.inputs[0] = 2;
    b.call(2);
    std::thread vanish([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty_close(&device.pty);
    });
    const auto took = timed([&] { b.call(1); });
    vanish.join();
    // Well before the worker's longest idle wait (1 s) too.
    EXPECT_LT(took.count(), 800);
    EXPECT_EQ(b.status[kLinkRow], 0.0);
    EXPECT_EQ(b.status[kLateRow], 0);
    EXPECT_EQ(b.outputs[0], 1);
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Lockstep, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? std::string("threaded") : std::string("direct"); });

// The loopback answers in the same step: a wait changes nothing there.
TEST(LockstepMirror, AnswersAtOnce) {
    for (int threaded : {0, 1}) {
        host_reset();
        TestBlock b(waiting_ipar("mirror", threaded, 10000), 1, 2);
        b.with_status_port(7);
        b.call(4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        const auto took = timed([&] {
            b.call(1);
            for (int k = 1; k <= 20; ++k) {
                b.inputs[0] = k;
                b.call(2);
                b.call(1);
            }
        });
        EXPECT_LT(took.count(), 5000) << "threaded " << threaded;
        EXPECT_EQ(b.status[kLateRow], 0) << "threaded " << threaded;
        b.call(5);
        EXPECT_EQ(host_counters().live, 0);
    }
}

}  // namespace
