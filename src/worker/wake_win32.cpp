// SPDX-License-Identifier: BSD-3-Clause
// The wake-up on Windows: a manual-reset event, ready from the first signal
// until the worker resets it.
#include <windows.h>

#include "worker/wake.h"

static_assert(sizeof(HANDLE) == sizeof(std::intptr_t), "a HANDLE fits the wake-up's handle");

namespace {

// The invalid mark is -1, which as a HANDLE is Windows' pseudo-handle for the current process, so
// it is turned into null here and the callers have one test to make.
HANDLE event_of(const WorkerWake *wake) {
    return wake->handle == kWorkerWakeInvalid ? nullptr : reinterpret_cast<HANDLE>(wake->handle);
}

}  // namespace

int32_t WorkerWakeOpen(WorkerWake *wake, int32_t *error) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // CreateEventA reports failure as null, while the record marks it with -1; event_of makes the
    // reverse step.
    wake->handle = e ? reinterpret_cast<std::intptr_t>(e) : kWorkerWakeInvalid;
    if (!e && error) *error = static_cast<int32_t>(GetLastError());
    return e ? 0 : -1;
}

void WorkerWakeSignal(WorkerWake *wake) {
    if (HANDLE e = event_of(wake)) SetEvent(e);
}

int32_t WorkerWakeWait(WorkerWake *wake, int32_t timeout_ms) {
    // A negative time becomes 0: cast as it stands, -1 would be INFINITE and the wait might not
    // end.
    const DWORD timeout = timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : 0;
    HANDLE e = event_of(wake);
    if (!e) {
        Sleep(timeout);
        return 0;
    }
    return WaitForSingleObject(e, timeout) == WAIT_OBJECT_0 ? 1 : 0;
}

void WorkerWakeClear(WorkerWake *wake) {
    if (HANDLE e = event_of(wake)) ResetEvent(e);
}

void WorkerWakeClose(WorkerWake *wake) {
    if (HANDLE e = event_of(wake)) CloseHandle(e);
    wake->handle = kWorkerWakeInvalid;
}
