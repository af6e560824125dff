// SPDX-License-Identifier: BSD-3-Clause
// Nothing allocated per step: the program is linked with the C and C++
// allocators wrapped (see CMakeLists.txt), so every allocation made by the
// library's objects while the instances step is counted here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "pty_pair.h"
#include "test_host.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Visible: the wrapped names must resolve for every part of the program.
#define COUNTED __attribute__((visibility("default")))

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *p, size_t size);
COUNTED void *__wrap_malloc(size_t size) {
    // Relaxed: a plain count, read after the calls it counts on this thread.
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}
COUNTED void *__wrap_calloc(size_t count, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);  // relaxed: as above
    return __real_calloc(count, size);
}
COUNTED void *__wrap_realloc(void *p, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);  // relaxed: as above
    return __real_realloc(p, size);
}
void *__real__Znwm(size_t size);
void *__real__Znam(size_t size);
COUNTED void *__wrap__Znwm(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);  // relaxed: as above
    return __real__Znwm(size);
}
COUNTED void *__wrap__Znam(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);  // relaxed: as above
    return __real__Znam(size);
}
}

TEST(AllocationCounter, SeesAllocationsOfThisProgram) {
    // Through a volatile pointer, so that the compiler cannot drop the pairs.
    static void *volatile sink;
    const long before = allocations.load();
    sink = std::malloc(16);
    std::free(sink);
    sink = new int(3);
    delete static_cast<int *>(sink);
    EXPECT_EQ(allocations.load() - before, 2);
}

TEST(BlockAllocation, NothingAllocatedAfterInitialisation) {
    host_reset();
    TestBlock a(korvane_ipar("mirror", 9600, 0, "b_xwWdDfF", "b_xwWdDfF"), 7, 7);
    TestBlock b(korvane_ipar("mirror", 9600, 0, "", ""), 0, 0);
    TestBlock c(korvane_ipar("mirror", 9600, 0, std::string(98, 'b'), std::string(98, 'b')), 98, 98);
    a.call(4);
    b.call(4);
    c.call(4);
    ASSERT_EQ(host_counters().mallocs, 3);
    const long before = allocations.load();
    for (int i = 0; i < 5000; ++i) {
        for (size_t k = 0; k < a.inputs.size(); ++k) a.inputs[k] = i * 3.5 + static_cast<double>(k);
        for (size_t k = 0; k < c.inputs.size(); ++k) c.inputs[k] = i + static_cast<double>(k);
        a.step();
        b.step();
        c.step();
        for (int flag : {0, 3, 6, 9}) a.call(flag);
    }
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_EQ(host_counters().mallocs, 3);
    EXPECT_EQ(c.outputs[97], (4998 + 97) % 256);
    a.call(5);
    b.call(5);
    c.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

// The status output, and a link that is down with reopening on: its tries
// at opening the port again (every 500 ms) allocate nothing either.
TEST(BlockAllocation, StatusAndReopeningAllocateNothing) {
    host_reset();
    TestBlock mirror(korvane_ipar("mirror", 9600, 0, "bw", "bw", 1), 2, 3);
    TestBlock missing(korvane_ipar("/nonexistent/korvane-alloc", 9600, 0, "b", "b", 3), 1, 2);
    mirror.with_status_port();
    missing.with_status_port();
    mirror.call(4);
    missing.call(4);
    ASSERT_EQ(host_counters().mallocs, 2) << host_counters().error;
    const long before = allocations.load();
    const auto start = std::chrono::steady_clock::now();
    // Long enough for three tries.
    for (int i = 0; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1600); ++i) {
        mirror.inputs[0] = i % 256;
        mirror.step();
        missing.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_EQ(mirror.status[0], 1.0);
    EXPECT_EQ(missing.status[0], 0.0);
    mirror.call(5);
    missing.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

// Waiting for the answer, on a line where none comes: every wait runs out,
// on the line in direct mode and on the worker's hand-over in threaded mode,
// and allocates nothing.
TEST(BlockAllocation, WaitingForTheAnswerAllocatesNothing) {
    Pty pty;
    ASSERT_TRUE(pty_open(&pty));
    for (int threaded : {0, 1}) {
        host_reset();
        std::vector<int> ipar = korvane_ipar(pty.slave_path, 115200, threaded, "b", "b", 1 | 4);
        ipar.push_back(2);
        TestBlock b(ipar, 1, 2);
        b.with_status_port(7);
        b.call(4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        b.call(1);
        b.call(2);
        b.call(1);
        const long before = allocations.load();
        for (int i = 0; i < 20; ++i) {
            b.inputs[0] = i;
            b.call(2);
            b.call(1);
        }
        EXPECT_EQ(allocations.load() - before, 0) << "threaded " << threaded;
        EXPECT_EQ(b.status[6], 21) << "threaded " << threaded;
        b.call(5);
        EXPECT_EQ(host_counters().live, 0);
    }
    pty_close(&pty);
}
