// SPDX-License-Identifier: BSD-3-Clause
// A small runner for one background thread: a start task once, a cycle task
// back to back until a stop request or a failure, an end task once.
// thread.cpp holds the course; thread_posix.cpp and thread_win32.cpp make
// the thread.
#pragma once

#include <cstdint>

// 0 for success, anything else for failure.
using ScicosTask = int32_t (*)(void *user_data);

struct ScicosThread {
    int32_t stop;            // stop request, shared: 0 runs the cycles
    std::uintptr_t handle;   // the platform's thread handle; controlling thread only
    ScicosTask task_start;   // each task may be null, and is then skipped
    ScicosTask task_cyclic;
    ScicosTask task_end;
    void *user_data;
};

// Fills the record and starts the thread. 0 when it runs; -1 when no thread
// could be made (nothing runs, and the record must not be stopped or closed).
int32_t CreateScicosThread(ScicosThread *thread, ScicosTask start, ScicosTask cyclic,
                           ScicosTask end, void *user_data);
// Asks the thread to stop and returns once it has ended.
void StopScicosThread(ScicosThread *thread);
// The first half of StopScicosThread: asks, and returns at once. A caller
// whose cycle task may be waiting wakes it after this, then waits.
void ScicosThreadRequestStop(ScicosThread *thread);
// On the thread, inside a task: whether a stop has been asked for.
bool ScicosThreadStopRequested(ScicosThread *thread);
// Returns once the thread has ended; no time limit.
void WaitForScicosThread(ScicosThread *thread);
// Releases the thread handle, once, after the thread has ended.
void CloseScicosThread(ScicosThread *thread);

// The thread's body, run by the backend's entry point on the new thread.
void SciosThreadingMainFunction(ScicosThread *thread);

// Backend: the priority request made at the top of the body.
void ScicosThreadRequestPriority();
// Backend: pauses the calling thread.
void ScicosSleepMs(uint32_t milliseconds);
