// SPDX-License-Identifier: BSD-3-Clause
// Waiting for input on a COM port beside a wake-up, and a threaded block's
// worker that sleeps on it, against the echo device (see com_ports.h).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "com_ports.h"
#include "port_record.h"
#include "line/serial/port.h"
#include "line/serial/port_wait.h"
#include "worker/wake.h"

#include "test_host.h"

#include "block/link_threaded.h"
#include "block/state.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// What a lost wake-up would cost at least: the worker's own limit is a second.
constexpr auto kLostWakeUp = milliseconds(500);

class PortWait : public ::testing::Test {
protected:
    ComPort port = closed_port();
    ComPortWaiter waiter{};
    WorkerWake wake{kWorkerWakeInvalid};

    void SetUp() override {
        ASSERT_EQ(ComPortOpen(&port, com_port("KORVANE_COM_ECHO").c_str(), 115200), 0);
        ASSERT_EQ(ComPortWaiterOpen(&waiter, nullptr), 0);
        ASSERT_EQ(WorkerWakeOpen(&wake, nullptr), 0);
        // Whatever is still on its way from an earlier user of the device:
        // read until the line has been quiet for a while.
        uint8_t scrap[240];
        for (auto quiet_since = Clock::now(); Clock::now() - quiet_since < milliseconds(50);) {
            if (ComPortRead(&port, scrap, sizeof scrap) > 0) quiet_since = Clock::now();
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    void TearDown() override {
        ComPortWaiterClose(&waiter);
        ComPortClose(&port, nullptr, 0);
        WorkerWakeClose(&wake);
    }
    int32_t wait(int32_t timeout_ms) { return ComPortWaitInput(&port, &waiter, wake.handle, timeout_ms); }

    // A quiet line times out; a wait left ready by characters already read
    // may end once more first, and a driver that cannot tell of characters
    // may end the first few before the waiter knows it.
    bool quiet() {
        int32_t r = 99;
        for (int i = 0; i < 6; ++i)
            if ((r = wait(20)) == kComPortWaitTimedOut) return true;
        ADD_FAILURE() << "the last wait gave " << r;
        return false;
    }
};

TEST_F(PortWait, CharactersFromTheDeviceEndTheWait) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(quiet()) << "round " << i << ": the wait ends on a quiet line";
        const uint8_t frame[6] = {'<', 'Q', 'f', 'K', 'T', '>'};
        ASSERT_EQ(ComPortWrite(&port, frame, 6), 6);
        std::string got;
        const auto deadline = Clock::now() + milliseconds(5000);
        while (got.size() < 6 && Clock::now() < deadline) {
            const auto start = Clock::now();
            const int32_t r = wait(5000);
            ASSERT_EQ(r, kComPortWaitInput) << "round " << i;
            EXPECT_LT(Clock::now() - start, kLostWakeUp) << "round " << i;
            uint8_t buffer[64];
            int32_t n;
            while ((n = ComPortRead(&port, buffer, sizeof buffer)) > 0) got.append(buffer, buffer + n);
        }
        EXPECT_EQ(got, "<QfKT>") << "round " << i;
    }
}

TEST_F(PortWait, TheWakeUpEndsTheWaitAndStaysUntilCleared) {
    ASSERT_TRUE(quiet());
    std::thread waker([&] {
        std::this_thread::sleep_for(milliseconds(50));
        WorkerWakeSignal(&wake);
    });
    const auto start = Clock::now();
    EXPECT_EQ(wait(5000), kComPortWaitWoken);
    EXPECT_LT(Clock::now() - start, kLostWakeUp);
    waker.join();
    // Given before the wait: not lost.
    EXPECT_EQ(wait(5000), kComPortWaitWoken);
    WorkerWakeClear(&wake);
    EXPECT_TRUE(quiet());
}

TEST(PortWaitWithoutDevice, WaitsForTheWakeUpAlone) {
    ComPort none = closed_port();
    ComPortWaiter waiter{};
    WorkerWake wake{kWorkerWakeInvalid};
    ASSERT_EQ(ComPortWaiterOpen(&waiter, nullptr), 0);
    ASSERT_EQ(WorkerWakeOpen(&wake, nullptr), 0);
    const auto start = Clock::now();
    EXPECT_EQ(ComPortWaitInput(&none, &waiter, wake.handle, 50), kComPortWaitNoPort);
    EXPECT_GE(Clock::now() - start, milliseconds(40)) << "a caller waiting again at once would spin";
    EXPECT_EQ(ComPortWaitInput(nullptr, &waiter, wake.handle, 50), kComPortWaitNoPort);
    WorkerWakeSignal(&wake);
    EXPECT_EQ(ComPortWaitInput(&none, &waiter, wake.handle, 5000), kComPortWaitWoken);
    ComPortWaiterClose(&waiter);
    WorkerWakeClose(&wake);
}

bool worker_asleep(BlockState *s) {
    // Relaxed: only the flag's value is wanted.
    return std::atomic_ref<int32_t>(worker_of(s)->sleeping).load(std::memory_order_relaxed) != 0;
}

// A threaded block's worker sleeps on the quiet port; each frame queued then
// goes out, its echo wakes the worker again, and ending wakes it at once.
TEST(SleepingWorkerOnComPort, FramesQueuedWhileItSleepsComeBackAndEndingIsPrompt) {
    host_reset();
    TestBlock b(korvane_ipar(com_port("KORVANE_COM_ECHO"), 115200, 1, "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    auto *s = static_cast<BlockState *>(b.work_slot);
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(poll_until([&] { return worker_asleep(s); })) << "frame " << i << ": the worker never slept";
        b.inputs[0] = 10 + i;
        b.call(2);
        EXPECT_TRUE(poll_until(
            [&] {
                b.call(1);
                return b.outputs[0] == b.inputs[0];
            },
            kLostWakeUp))
            << "frame " << i << ": its echo did not come back in time";
    }
    ASSERT_TRUE(poll_until([&] { return worker_asleep(s); }));
    const auto start = Clock::now();
    b.call(5);
    // The 300 ms pause after the worker has ended, and not the worker's own
    // second-long limit.
    EXPECT_LT(Clock::now() - start, milliseconds(800));
    EXPECT_EQ(host_counters().live, 0);
    EXPECT_EQ(host_counters().error, "");
}

}  // namespace
