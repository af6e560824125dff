// SPDX-License-Identifier: BSD-3-Clause
// The course of a worker thread, the same on every platform.
#include <atomic>

#include "worker/thread.h"

void SciosThreadingMainFunction(ScicosThread *thread) {
    ScicosThreadRequestPriority();
    void *const data = thread->user_data;
    if (thread->task_start && thread->task_start(data) != 0) return;
    if (thread->task_cyclic) {
        std::atomic_ref<int32_t> stop(thread->stop);
        // Relaxed: the request carries no data; the wait that follows it
        // orders everything else.
        while (stop.load(std::memory_order_relaxed) == 0)
            if (thread->task_cyclic(data) != 0) return;
        // Acquire, once the request is seen: the end task may close what the
        // requester read until it asked (the line's handle), so that comes
        // before it.
        (void)stop.load(std::memory_order_acquire);
    }
    if (thread->task_end) thread->task_end(data);
}

void ScicosThreadRequestStop(ScicosThread *thread) {
    // Sequentially consistent, to be seen as soon as it can be by a task
    // that looks before it waits; a caller whose task waits gives its
    // wake-up after this, which is what ends the wait. The join publishes
    // the rest.
    std::atomic_ref<int32_t>(thread->stop).store(1, std::memory_order_seq_cst);
}

bool ScicosThreadStopRequested(ScicosThread *thread) {
    // Sequentially consistent: see ScicosThreadRequestStop.
    return std::atomic_ref<int32_t>(thread->stop).load(std::memory_order_seq_cst) != 0;
}

void StopScicosThread(ScicosThread *thread) {
    ScicosThreadRequestStop(thread);
    WaitForScicosThread(thread);
}
