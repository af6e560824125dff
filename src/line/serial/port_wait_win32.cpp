// SPDX-License-Identifier: BSD-3-Clause
// Waiting for input on Windows: an overlapped WaitCommEvent for received
// characters, on the waiter's own event, beside the wake-up in
// WaitForMultipleObjects. The wait for characters stays pending from one
// wait to the next (a new one would miss the characters of the old), and is
// ended only when the waiter is closed.
//
// A driver that ends the wait at once with no event (Wine's, on the
// pseudo-terminals it makes COM ports of) cannot tell of characters; the
// waiter then looks at the driver's input queue every millisecond instead,
// between waits for the wake-up.
#include <windows.h>

#include <cstring>

#include "line/serial/port_wait.h"

namespace {

struct PendingWait {
    OVERLAPPED overlapped;
    DWORD mask;   // written by the driver when the wait ends
};
static_assert(sizeof(PendingWait) <= sizeof(ComPortWaiter::pending_wait), "the pending wait fits the waiter");

// How long closing waits for a pending wait to end once it is asked to.
constexpr DWORD kEndWaitMs = 1000;
// How often a driver without character events is looked at.
constexpr DWORD kPollMs = 1;

PendingWait *pending_of(ComPortWaiter *w) { return reinterpret_cast<PendingWait *>(w->pending_wait); }
HANDLE event_of(const ComPortWaiter *w) { return reinterpret_cast<HANDLE>(w->event); }
HANDLE wake_of(std::intptr_t wake) { return reinterpret_cast<HANDLE>(wake); }
bool open_handle(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// A port that cannot be waited on: the wait is for the wake-up alone, or
// ends at once for a waiter with hangup_ends_wait.
int32_t wait_for_wake_alone(const ComPortWaiter *w, std::intptr_t wake, DWORD timeout_ms) {
    if (w->hangup_ends_wait) return kComPortWaitNoPort;
    return WaitForSingleObject(wake_of(wake), timeout_ms) == WAIT_OBJECT_0 ? kComPortWaitWoken : kComPortWaitNoPort;
}

// Characters in the driver's input queue; -1 when the device has failed.
long long queued_input(HANDLE h) {
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(h, &errors, &stat) ? static_cast<long long>(stat.cbInQue) : -1;
}

int32_t poll_input(const ComPortWaiter *w, HANDLE h, std::intptr_t wake, ULONGLONG deadline) {
    for (;;) {
        const long long queued = queued_input(h);
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (queued < 0) return wait_for_wake_alone(w, wake, left);
        if (queued > 0) return kComPortWaitInput;
        if (left == 0) return kComPortWaitTimedOut;
        if (WaitForSingleObject(wake_of(wake), left < kPollMs ? left : kPollMs) == WAIT_OBJECT_0)
            return kComPortWaitWoken;
    }
}

// Collects a wait that has ended: 0, or the system's reason it failed.
DWORD collect(ComPortWaiter *w, HANDLE port) {
    DWORD unused = 0;
    const BOOL ok = GetOverlappedResult(port, &pending_of(w)->overlapped, &unused, TRUE);
    w->pending = 0;
    return ok ? 0 : GetLastError();
}

// Ends a pending wait: asked to by a new mask (which ends it at once),
// cancelled if it has not ended within kEndWaitMs.
void end_pending(ComPortWaiter *w) {
    if (!w->pending) return;
    const HANDLE port = reinterpret_cast<HANDLE>(w->port_handle);
    SetCommMask(port, EV_RXCHAR);
    if (WaitForSingleObject(event_of(w), kEndWaitMs) != WAIT_OBJECT_0) CancelIoEx(port, &pending_of(w)->overlapped);
    // The driver is done with the record only once the wait has ended.
    collect(w, port);
}

// What a wait for characters that has ended says.
int32_t ended(ComPortWaiter *w, HANDLE h, DWORD error, std::intptr_t wake, ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    if (error == 0 && (pending_of(w)->mask & EV_RXCHAR)) return kComPortWaitInput;
    // Cancelled because the handle was closed under it: the caller looks,
    // and the next wait is made afresh. Cancelled on a handle that still
    // works (Wine's driver ends every wait so), it is a driver that cannot
    // tell, as below.
    if (error == ERROR_OPERATION_ABORTED && queued_input(h) < 0) return kComPortWaitInput;
    // A wait that failed on a device that is still there, or ended with no
    // event and nothing received: this driver cannot tell.
    const long long queued = queued_input(h);
    if (queued < 0) return wait_for_wake_alone(w, wake, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    if (queued > 0) return kComPortWaitInput;
    w->polling = 1;
    return poll_input(w, h, wake, deadline);
}

}  // namespace

int32_t ComPortWaiterOpen(ComPortWaiter *waiter, int32_t *error) {
    std::memset(waiter, 0, sizeof *waiter);
    waiter->port_handle = kComPortInvalid;
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    waiter->event = e ? reinterpret_cast<std::intptr_t>(e) : -1;
    if (!e && error) *error = static_cast<int32_t>(GetLastError());
    return e ? 0 : -1;
}

void ComPortWaiterClose(ComPortWaiter *waiter) {
    end_pending(waiter);
    if (waiter->event != -1 && waiter->event != 0) CloseHandle(event_of(waiter));
    waiter->event = -1;
}

int32_t ComPortWaitInput(const ComPort *port, ComPortWaiter *w, std::intptr_t wake, int32_t timeout_ms) {
    const DWORD timeout = timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : 0;
    const ULONGLONG deadline = GetTickCount64() + timeout;
    const HANDLE h = port ? reinterpret_cast<HANDLE>(port->handle) : INVALID_HANDLE_VALUE;
    // A wait left pending on a handle that is no longer the port's.
    if (w->pending && reinterpret_cast<HANDLE>(w->port_handle) != h) end_pending(w);
    if (!open_handle(h)) return wait_for_wake_alone(w, wake, timeout);
    if (w->polling) return poll_input(w, h, wake, deadline);
    PendingWait *p = pending_of(w);
    if (!w->pending) {
        if (!SetCommMask(h, EV_RXCHAR)) return wait_for_wake_alone(w, wake, timeout);
        std::memset(p, 0, sizeof *p);
        p->overlapped.hEvent = event_of(w);
        w->port_handle = port->handle;
        if (WaitCommEvent(h, &p->mask, &p->overlapped)) return ended(w, h, 0, wake, deadline);
        if (GetLastError() != ERROR_IO_PENDING) return wait_for_wake_alone(w, wake, timeout);
        w->pending = 1;
    }
    // Characters that came before the wait was made raise no event.
    const long long queued = queued_input(h);
    if (queued < 0) return wait_for_wake_alone(w, wake, timeout);
    if (queued > 0) return kComPortWaitInput;
    const HANDLE handles[2] = {wake_of(wake), event_of(w)};
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, timeout);
    if (r == WAIT_OBJECT_0) return kComPortWaitWoken;
    if (r == WAIT_OBJECT_0 + 1) return ended(w, h, collect(w, h), wake, deadline);
    return r == WAIT_TIMEOUT ? kComPortWaitTimedOut : wait_for_wake_alone(w, wake, timeout);
}
