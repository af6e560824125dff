// SPDX-License-Identifier: BSD-3-Clause
// A wake-up a controlling thread gives to a worker that waits: once
// signalled it stays ready until the worker clears it, so a signal given
// before the worker starts to wait is not lost. wake_posix.cpp (an eventfd)
// and wake_win32.cpp (a manual-reset event) make it.
#pragma once

#include <cstdint>

struct WorkerWake {
    // What a wait is made on: an eventfd on POSIX, an event HANDLE on
    // Windows; kWorkerWakeInvalid when there is none.
    std::intptr_t handle;
};

inline constexpr std::intptr_t kWorkerWakeInvalid = -1;

// Makes the wake-up, not ready. 0, or -1 with the system's reason in
// `error` (errno, or GetLastError) and the handle invalid.
int32_t WorkerWakeOpen(WorkerWake *wake, int32_t *error);
// Any thread: makes it ready. Safe to repeat; never waits.
void WorkerWakeSignal(WorkerWake *wake);
// The waiting thread: waits until it is ready or `timeout_ms` has passed.
// 1 when ready (it stays so; the caller clears it), 0 when the time ran out
// or there is no wake-up to wait on (after the time, so that a caller that
// waits again does not spin).
int32_t WorkerWakeWait(WorkerWake *wake, int32_t timeout_ms);
// The waiting thread: makes it not ready again. Never waits.
void WorkerWakeClear(WorkerWake *wake);
// Once, after the worker has ended; the handle becomes invalid.
void WorkerWakeClose(WorkerWake *wake);
