// SPDX-License-Identifier: BSD-3-Clause
// Worker threads on POSIX, with pthreads.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "worker/thread.h"

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "pthread_t must fit the handle field");

namespace {

void *thread_entry(void *arg) {
    SciosThreadingMainFunction(static_cast<ScicosThread *>(arg));
    return nullptr;
}

pthread_t handle_of(const ScicosThread *thread) {
    pthread_t t;
    std::memcpy(&t, &thread->handle, sizeof t);
    return t;
}

}  // namespace

int32_t CreateScicosThread(ScicosThread *thread, ScicosTask start, ScicosTask cyclic,
                           ScicosTask end, void *user_data) {
    // Everything the thread reads is in place before it exists; thread
    // creation orders these stores before its first step. The handle is
    // stored after the thread may have started: only the controlling thread
    // uses it.
    thread->stop = 0;
    thread->handle = 0;
    thread->task_start = start;
    thread->task_cyclic = cyclic;
    thread->task_end = end;
    thread->user_data = user_data;
    pthread_t t;
    if (pthread_create(&t, nullptr, thread_entry, thread) != 0) return -1;
    std::memcpy(&thread->handle, &t, sizeof t);
    return 0;
}

// Once per thread: a second join of the same thread is undefined, so the
// calling order allows either StopScicosThread or WaitForScicosThread.
void WaitForScicosThread(ScicosThread *thread) { pthread_join(handle_of(thread), nullptr); }

// The join has already released the thread's resources; the handle keeps its
// value, as on Windows.
void CloseScicosThread(ScicosThread *) {}

// A worker never sleeps: at a real-time priority it could starve the host's
// own threads, so on POSIX no priority is asked for.
void ScicosThreadRequestPriority() {}

void ScicosSleepMs(uint32_t milliseconds) {
    timespec t{static_cast<time_t>(milliseconds / 1000),
               static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}
