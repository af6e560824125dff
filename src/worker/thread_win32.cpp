// SPDX-License-Identifier: BSD-3-Clause
// Worker threads on Windows, with kernel32's threads.
#include <windows.h>

#include "worker/thread.h"

static_assert(sizeof(HANDLE) <= sizeof(std::uintptr_t), "a HANDLE fits the handle field");

namespace {

// A value outside those Windows documents: the request may be refused,
// which changes nothing in the course of the thread.
constexpr int kRequestedPriority = 31;

DWORD WINAPI thread_entry(LPVOID arg) {
    SciosThreadingMainFunction(static_cast<ScicosThread *>(arg));
    return 0;
}

HANDLE handle_of(const ScicosThread *thread) { return reinterpret_cast<HANDLE>(thread->handle); }

}  // namespace

int32_t CreateScicosThread(ScicosThread *thread, ScicosTask start, ScicosTask cyclic,
                           ScicosTask end, void *user_data) {
    // Everything the thread reads is in place before it exists; thread
    // creation orders these stores before its first step.
    thread->stop = 0;
    thread->task_start = start;
    thread->task_cyclic = cyclic;
    thread->task_end = end;
    thread->user_data = user_data;
    // Suspended, so that the record holds its handle before the thread runs.
    HANDLE h = CreateThread(nullptr, 0, thread_entry, thread, CREATE_SUSPENDED, nullptr);
    thread->handle = reinterpret_cast<std::uintptr_t>(h);
    // The host's process goes on: the caller reports the failure instead.
    if (h == nullptr) return -1;
    ResumeThread(h);
    return 0;
}

void WaitForScicosThread(ScicosThread *thread) {
    HANDLE handles[1] = {handle_of(thread)};
    WaitForMultipleObjects(1, handles, TRUE, INFINITE);
}

// The handle keeps its value.
void CloseScicosThread(ScicosThread *thread) { CloseHandle(handle_of(thread)); }

void ScicosThreadRequestPriority() { SetThreadPriority(GetCurrentThread(), kRequestedPriority); }

void ScicosSleepMs(uint32_t milliseconds) { Sleep(milliseconds); }
