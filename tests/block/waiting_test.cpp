// SPDX-License-Identifier: BSD-3-Clause
// A threaded instance's worker sleeps while the line is quiet: on a real
// pseudo-terminal, what wakes it (a queued frame, input from the device, the
// stop request) must reach it at once, never at the sleep's own limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// First: it declares korvane_fnc, which needs the engine's block record.
#include "test_host.h"

#include "block/link_threaded.h"
#include "block/state.h"
#include "pty_pair.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// What a lost wake-up would cost: the worker's sleep ends on its own only at
// its limit. Half of it is a lost wake-up, not a slow machine: a machine at a
// load of 25 on 15 cores, under ThreadSanitizer, held a wake-up up for 40 ms.
// How soon a woken worker acts is a figure of bench_worker, beside its goal.
constexpr auto kLostWakeUp = milliseconds(kLinkIdleWaitMs / 2);

BlockState *state_of(TestBlock &b) { return static_cast<BlockState *>(b.work_slot); }

bool worker_says_asleep(BlockState *s) {
    // Relaxed: only the flag's value is wanted.
    return std::atomic_ref<int32_t>(worker_of(s)->sleeping).load(std::memory_order_relaxed) != 0;
}

// Spins (no sleep of our own, so the moment is not missed) until the worker
// has said it will sleep; then, for `settle`, lets it get into its wait.
bool until_asleep(BlockState *s, microseconds settle) {
    const auto deadline = Clock::now() + milliseconds(5000);
    while (!worker_says_asleep(s))
        if (Clock::now() > deadline) return false;
    if (settle.count() > 0) std::this_thread::sleep_for(settle);
    return true;
}

// Characters the worker has read from the line and judged.
uint32_t judged(BlockState *s) {
    // Relaxed: a count wanted whole.
    return std::atomic_ref<uint32_t>(s->link.counters.bytes_received).load(std::memory_order_relaxed);
}

// Waits on the master for `want` characters; returns what came.
std::string read_line(int master, size_t want, milliseconds limit) {
    std::string got;
    const auto deadline = Clock::now() + limit;
    char buf[512];
    while (got.size() < want) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left < 0) break;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

class WaitingWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        host_reset();
        ASSERT_TRUE(pty_open(&pty));
        block = std::make_unique<TestBlock>(korvane_ipar(pty.slave_path, 115200, 1, "b", "b"), 1, 1);
        block->call(4);
        ASSERT_NE(block->work_slot, nullptr) << host_counters().error;
        s = state_of(*block);
        ASSERT_TRUE(wait_until([&] { return link_status(s) == kLinkUp; }, milliseconds(5000)));
    }
    void TearDown() override {
        if (block) block->call(5);
        EXPECT_EQ(host_counters().live, 0);
        EXPECT_EQ(host_counters().error, "");
        pty_close(&pty);
    }
    Pty pty;
    std::unique_ptr<TestBlock> block;
    BlockState *s = nullptr;
};

// Each frame is queued the moment the worker has said it will sleep, or a
// little later when it is inside its wait: either way it goes out at once.
TEST_F(WaitingWorker, AFrameQueuedWhileItSleepsGoesOutAtOnce) {
    constexpr int kRepetitions = 1000;
    const microseconds settles[] = {microseconds(0), microseconds(50), microseconds(300)};
    std::vector<Clock::duration> times;
    for (int i = 0; i < kRepetitions; ++i) {
        ASSERT_TRUE(until_asleep(s, settles[i % 3])) << "repetition " << i;
        block->inputs[0] = i % 256;
        const auto queued = Clock::now();
        block->call(2);
        const std::string got = read_line(pty.master, 6, kLostWakeUp);
        const auto took = Clock::now() - queued;
        ASSERT_EQ(got.size(), 6u) << "repetition " << i << ": the frame did not go out; lost wake-up";
        times.push_back(took);
    }
    std::sort(times.begin(), times.end());
    const auto us = [](Clock::duration d) { return std::chrono::duration_cast<microseconds>(d).count(); };
    std::printf("frames queued while the worker slept: out after median %lld us, slowest %lld us\n",
                static_cast<long long>(us(times[times.size() / 2])), static_cast<long long>(us(times.back())));
}

// Bytes from the device wake the sleeping worker, which reads and judges them.
TEST_F(WaitingWorker, InputWhileItSleepsReachesTheReceiveQueue) {
    constexpr int kRepetitions = 300;
    const std::string frame = "<QfKT>";
    for (int i = 0; i < kRepetitions; ++i) {
        ASSERT_TRUE(until_asleep(s, microseconds(i % 2 ? 200 : 0))) << "repetition " << i;
        const uint32_t before = judged(s);
        ASSERT_TRUE(fd_write_all(pty.master, frame));
        const auto deadline = Clock::now() + kLostWakeUp;
        while (judged(s) - before < 6 && Clock::now() < deadline) {
        }
        ASSERT_EQ(judged(s) - before, 6u) << "repetition " << i << ": the input did not arrive; lost wake-up";
    }
    // And the receive path finds it there.
    ASSERT_TRUE(until_asleep(s, microseconds(0)));
    ASSERT_TRUE(fd_write_all(pty.master, frame));
    ASSERT_TRUE(wait_until(
        [&] {
            block->call(1);
            return block->outputs[0] == 65;
        },
        kLostWakeUp));
}

// A worker asleep on a quiet line stays asleep: it does not cycle.
TEST_F(WaitingWorker, AQuietLineKeepsItAsleep) {
    ASSERT_TRUE(until_asleep(s, microseconds(0)));
    const LinkCounters before = link_counters(s);
    int awake = 0;
    for (int i = 0; i < 1000; ++i) {
        if (!worker_says_asleep(s)) ++awake;
        std::this_thread::sleep_for(microseconds(100));
    }
    // Its own limit may end one sleep in the window.
    EXPECT_LE(awake, 2);
    EXPECT_EQ(link_counters(s).bytes_sent, before.bytes_sent);
    EXPECT_EQ(link_counters(s).bytes_received, before.bytes_received);
}

// The stop request ends a sleeping worker at once: the device sees the port
// close right after ending begins, not after the worker's own limit.
TEST(WaitingWorkerStop, EndingWakesASleepingWorker) {
    constexpr int kRepetitions = 5;
    std::vector<long long> closed_us;
    for (int i = 0; i < kRepetitions; ++i) {
        host_reset();
        Pty pty;
        ASSERT_TRUE(pty_open(&pty));
        TestBlock b(korvane_ipar(pty.slave_path, 115200, 1, "b", "b"), 1, 1);
        b.call(4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        BlockState *s = state_of(b);
        ASSERT_TRUE(wait_until([&] { return link_status(s) == kLinkUp; }, milliseconds(5000)));
        ASSERT_TRUE(until_asleep(s, microseconds(i % 2 ? 500 : 0)));
        // Only the worker holds the slave now: its close hangs the line up.
        pty_close_slave(&pty);
        std::atomic<bool> ended{false};
        std::atomic<long long> closed_after_us{-1};
        const auto start = Clock::now();
        std::thread watch([&] {
            pollfd p{pty.master, POLLIN, 0};
            while (!ended.load()) {
                if (poll(&p, 1, 5) > 0 && (p.revents & POLLHUP)) {
                    closed_after_us = std::chrono::duration_cast<microseconds>(Clock::now() - start).count();
                    return;
                }
            }
        });
        b.call(5);
        ended = true;
        watch.join();
        ASSERT_GE(closed_after_us.load(), 0) << "repetition " << i << ": the port was not closed";
        // A lost wake-up waits for the worker's own limit.
        EXPECT_LT(closed_after_us.load(), std::chrono::duration_cast<microseconds>(kLostWakeUp).count())
            << "repetition " << i;
        closed_us.push_back(closed_after_us.load());
        EXPECT_EQ(host_counters().live, 0);
        pty_close(&pty);
    }
    std::sort(closed_us.begin(), closed_us.end());
    std::printf("endings of a sleeping worker: the port closed after median %lld us, slowest %lld us\n",
                closed_us[kRepetitions / 2], closed_us.back());
}

// A threaded instance on "mirror" has no port to wait on: its worker sleeps
// on the wake-up alone, and each frame comes back at once.
TEST(WaitingWorkerMirror, FramesQueuedWhileItSleepsComeBack) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 1, "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    BlockState *s = state_of(b);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(until_asleep(s, microseconds(i % 2 ? 100 : 0))) << "frame " << i;
        b.inputs[0] = i % 256;
        b.call(2);
        ASSERT_TRUE(wait_until(
            [&] {
                b.call(1);
                return b.outputs[0] == b.inputs[0];
            },
            kLostWakeUp))
            << "frame " << i << ": lost wake-up";
    }
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

}  // namespace
