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
    }
    if (thread->task_end) thread->task_end(data);
}

void ScicosThreadRequestStop(ScicosThread *thread) {
    // Sequentially consistent: a task that announces it will wait and then
    // looks at the request (after a fence of its own) either sees it, or
    // announced early enough for the wake-up that follows to reach it. The
    // join publishes the rest.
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
