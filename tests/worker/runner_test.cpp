// SPDX-License-Identifier: BSD-3-Clause
// The worker runner's course: which tasks run, how often, and when the
// controlling thread gets control back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <cstring>
#include <thread>

#include "pty_pair.h"
#include "worker/thread.h"

namespace {

// What the tasks saw. The plain counters are written by the worker and read
// by the test only after the wait has returned: ThreadSanitizer reports them
// if the wait does not order the worker's work before the caller's next step.
struct Course {
    ScicosThread *thread;
    int start_calls;
    int start_result;
    bool start_waits_for_stop;   // returns only once the stop request is set
    std::atomic<int> cycles;
    int fail_on_cycle;           // 0: never fails
    int end_calls;
    bool end_returned;
    int cycles_when_end_ran;
};

int32_t start_task(void *p) {
    auto *c = static_cast<Course *>(p);
    ++c->start_calls;
    if (c->start_waits_for_stop) {
        // Holds the worker before its first check until the test has asked
        // it to stop, so the request is certainly there at that check.
        std::atomic_ref<int32_t> stop(c->thread->stop);
        while (stop.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    }
    return c->start_result;
}

int32_t cyclic_task(void *p) {
    auto *c = static_cast<Course *>(p);
    const int call = c->cycles.fetch_add(1, std::memory_order_relaxed) + 1;
    return c->fail_on_cycle != 0 && call == c->fail_on_cycle ? 1 : 0;
}

int32_t end_task(void *p) {
    auto *c = static_cast<Course *>(p);
    ++c->end_calls;
    c->cycles_when_end_ran = c->cycles.load(std::memory_order_relaxed);
    // Long enough that a stop which does not wait returns before this does.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c->end_returned = true;
    return 7;  // ignored by the runner
}

enum class Ending { Stop, WaitAlone, StopWhenCycling };

struct CourseCase {
    const char *name;
    bool has_start, has_cyclic, has_end;
    int start_result;
    bool start_waits_for_stop;
    int fail_on_cycle;
    Ending ending;
    int start_calls;
    int cycles;          // exact count, or -1 for "at least one"
    int end_calls;
    int32_t stop_after;  // value of stop once the thread has ended
};

void PrintTo(const CourseCase &k, std::ostream *os) { *os << k.name; }

const CourseCase kCourses[] = {
    {"StartFails", true, true, true, 1, false, 0, Ending::Stop, 1, 0, 0, 1},
    {"CycleFailsOnThirdCall", true, true, true, 0, false, 3, Ending::WaitAlone, 1, 3, 0, 0},
    {"StopBeforeFirstCheck", true, true, true, 0, true, 0, Ending::Stop, 1, 0, 1, 1},
    {"StopWhileCycling", true, true, true, 0, false, 0, Ending::StopWhenCycling, 1, -1, 1, 1},
    {"NoTasksAtAll", false, false, false, 0, false, 0, Ending::WaitAlone, 0, 0, 0, 0},
    {"NoCycleTaskRunsEndWithoutStop", true, false, true, 0, false, 0, Ending::WaitAlone, 1, 0, 1, 0},
    {"NoStartTask", false, true, true, 0, false, 2, Ending::WaitAlone, 0, 2, 0, 0},
};

class WorkerCourse : public ::testing::TestWithParam<CourseCase> {};

TEST_P(WorkerCourse, RunsTheTasksTheCourseCalls) {
    const CourseCase &k = GetParam();
    ScicosThread thread;
    // The record lives in memory the host does not clear.
    std::memset(&thread, 0xA5, sizeof thread);
    thread.stop = 12345;
    Course c{};
    c.thread = &thread;
    c.start_result = k.start_result;
    c.start_waits_for_stop = k.start_waits_for_stop;
    c.fail_on_cycle = k.fail_on_cycle;

    ASSERT_EQ(CreateScicosThread(&thread, k.has_start ? start_task : nullptr,
                                 k.has_cyclic ? cyclic_task : nullptr,
                                 k.has_end ? end_task : nullptr, &c),
              0);
    EXPECT_EQ(std::atomic_ref<int32_t>(thread.stop).load(), 0) << "stop is cleared by creation";
    EXPECT_EQ(thread.user_data, &c);

    switch (k.ending) {
        case Ending::Stop:
            StopScicosThread(&thread);
            break;
        case Ending::WaitAlone:
            WaitForScicosThread(&thread);
            break;
        case Ending::StopWhenCycling:
            ASSERT_TRUE(wait_until([&] { return c.cycles.load() >= 5; }, std::chrono::seconds(20)));
            StopScicosThread(&thread);
            break;
    }
    const std::uintptr_t handle = thread.handle;
    CloseScicosThread(&thread);
    EXPECT_EQ(thread.handle, handle) << "closing leaves the handle's value in place";

    EXPECT_EQ(c.start_calls, k.start_calls);
    if (k.cycles >= 0)
        EXPECT_EQ(c.cycles.load(), k.cycles);
    else
        EXPECT_GE(c.cycles.load(), 5);
    EXPECT_EQ(c.end_calls, k.end_calls);
    if (k.end_calls > 0) {
        EXPECT_TRUE(c.end_returned) << "the wait returned before the end task did";
        EXPECT_EQ(c.cycles_when_end_ran, c.cycles.load()) << "a cycle ran after the end task";
    }
    EXPECT_EQ(std::atomic_ref<int32_t>(thread.stop).load(), k.stop_after);
}

INSTANTIATE_TEST_SUITE_P(Courses, WorkerCourse, ::testing::ValuesIn(kCourses),
                         [](const auto &info) { return std::string(info.param.name); });

// Several workers side by side keep to their own records.
TEST(WorkerRunner, WorkersKeepToTheirOwnRecords) {
    constexpr int kWorkers = 4;
    ScicosThread threads[kWorkers];
    Course courses[kWorkers]{};
    for (int i = 0; i < kWorkers; ++i) {
        courses[i].thread = &threads[i];
        courses[i].fail_on_cycle = 10 + i;
        ASSERT_EQ(CreateScicosThread(&threads[i], start_task, cyclic_task, end_task, &courses[i]), 0);
    }
    for (int i = 0; i < kWorkers; ++i) {
        WaitForScicosThread(&threads[i]);
        CloseScicosThread(&threads[i]);
        EXPECT_EQ(courses[i].cycles.load(), 10 + i);
        EXPECT_EQ(courses[i].start_calls, 1);
        EXPECT_EQ(courses[i].end_calls, 0);
    }
}

}  // namespace

#include "no_thread.h"

namespace {

int32_t record_call(void *p) {
    *static_cast<int *>(p) += 1;
    return 0;
}

// Where no thread can be made the caller hears of it, and no task runs.
TEST(WorkerRunner, CreationFailureIsReportedToTheCaller) {
    const int status = run_without_threads([] {
        ScicosThread thread;
        std::memset(&thread, 0xA5, sizeof thread);
        int calls = 0;
        if (CreateScicosThread(&thread, record_call, nullptr, record_call, &calls) != -1) return 1;
        if (calls != 0) return 2;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
