// SPDX-License-Identifier: BSD-3-Clause
// The runner on Windows threads: what the kernel32 backend adds to the
// common course.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "worker/thread.h"

namespace {

// Passed to the tasks as their user data and read by the test thread too, hence the atomics. The
// plain record pointer is set before the thread is created and then left alone.
struct Seen {
    std::atomic<DWORD> thread_id{0};        // of the thread running the tasks
    std::atomic<DWORD> handle_thread_id{0}; // of the thread the record's handle names
    // -100 is no Windows thread priority, so a start task that never ran cannot pass for
    // THREAD_PRIORITY_NORMAL, which is 0.
    std::atomic<int> priority{-100};
    std::atomic<int> cycles{0};
    std::atomic<int> ends{0};
    ScicosThread *record = nullptr;
};

int32_t note_start(void *p) {
    auto *s = static_cast<Seen *>(p);
    s->thread_id = GetCurrentThreadId();
    s->handle_thread_id = GetThreadId(reinterpret_cast<HANDLE>(s->record->handle));
    s->priority = GetThreadPriority(GetCurrentThread());
    return 0;
}

int32_t third_cycle_fails(void *p) {
    auto *s = static_cast<Seen *>(p);
    return ++s->cycles == 3 ? 1 : 0;
}

int32_t count_cycle(void *p) {
    ++static_cast<Seen *>(p)->cycles;
    return 0;
}

int32_t count_end(void *p) {
    ++static_cast<Seen *>(p)->ends;
    return 0;
}

HANDLE handle_of(const ScicosThread &t) { return reinterpret_cast<HANDLE>(t.handle); }

}  // namespace

TEST(WorkerThreadWin32, RecordHoldsTheThreadsHandleBeforeItsFirstStep) {
    Seen seen;
    ScicosThread t;
    // A start task that ran before the handle was stored would find 0 here; GetThreadId then fails
    // with 0, which is no thread's ID.
    t.handle = 0;
    seen.record = &t;
    ASSERT_EQ(CreateScicosThread(&t, note_start, nullptr, nullptr, &seen), 0);
    WaitForScicosThread(&t);
    EXPECT_NE(seen.thread_id.load(), GetCurrentThreadId());
    EXPECT_EQ(seen.handle_thread_id.load(), seen.thread_id.load());
    CloseScicosThread(&t);
}

TEST(WorkerThreadWin32, RefusedPriorityRequestLeavesOrdinaryPriority) {
    Seen seen;
    ScicosThread t;
    seen.record = &t;
    ASSERT_EQ(CreateScicosThread(&t, note_start, count_cycle, count_end, &seen), 0);
    // The start task runs before the first look at stop, so even an immediate stop leaves the
    // priority filled in and the end task run once.
    StopScicosThread(&t);
    EXPECT_EQ(seen.priority.load(), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(seen.ends.load(), 1);
    CloseScicosThread(&t);
}

TEST(WorkerThreadWin32, StopReturnsOnlyOnceTheThreadHasEnded) {
    Seen seen;
    ScicosThread t;
    seen.record = &t;
    ASSERT_EQ(CreateScicosThread(&t, nullptr, count_cycle, count_end, &seen), 0);
    StopScicosThread(&t);
    // A zero timeout only looks: a thread still running would give WAIT_TIMEOUT, so this fails if
    // the stop returned too early.
    EXPECT_EQ(WaitForSingleObject(handle_of(t), 0), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeThread(handle_of(t), &code));
    EXPECT_NE(code, STILL_ACTIVE);
    EXPECT_EQ(t.stop, 1);
    CloseScicosThread(&t);
}

TEST(WorkerThreadWin32, WaitReturnsForAThreadThatEndedByItself) {
    Seen seen;
    ScicosThread t;
    seen.record = &t;
    ASSERT_EQ(CreateScicosThread(&t, nullptr, third_cycle_fails, count_end, &seen), 0);
    WaitForScicosThread(&t);
    EXPECT_EQ(seen.cycles.load(), 3);
    // The third cycle's result of 1 ends the worker without its end task, and stop stays 0 because
    // nobody asked for it.
    EXPECT_EQ(seen.ends.load(), 0);
    EXPECT_EQ(t.stop, 0);
    // A later stop finds it ended and returns at once.
    StopScicosThread(&t);
    CloseScicosThread(&t);
}

TEST(WorkerThreadWin32, CloseReleasesTheHandleAndKeepsItsValue) {
    Seen seen;
    ScicosThread t;
    seen.record = &t;
    ASSERT_EQ(CreateScicosThread(&t, nullptr, nullptr, nullptr, &seen), 0);
    WaitForScicosThread(&t);
    const std::uintptr_t before = t.handle;
    DWORD flags = 0;
    // Shows the handle open before the close, so that the failure of the same call below can be
    // put down to CloseScicosThread.
    ASSERT_TRUE(GetHandleInformation(handle_of(t), &flags));
    CloseScicosThread(&t);
    EXPECT_EQ(t.handle, before);
    EXPECT_FALSE(GetHandleInformation(handle_of(t), &flags));
}
