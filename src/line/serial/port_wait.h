// SPDX-License-Identifier: BSD-3-Clause
// Waiting for a port to have input, beside a wake-up that another thread can
// give: what lets a worker sleep while the line is quiet. One backend file
// per platform: port_wait_posix.cpp (poll) and port_wait_win32.cpp (an
// overlapped WaitCommEvent for received characters and
// WaitForMultipleObjects).
#pragma once

#include <cstdint>

#include "line/serial/port.h"

enum ComPortWaitResult : int32_t {
    kComPortWaitTimedOut = 0,
    kComPortWaitInput = 1,    // the port has input waiting
    kComPortWaitWoken = 2,    // the wake-up is ready (it stays so; the caller clears it)
    kComPortWaitNoPort = -1,  // the port cannot be waited on: not open, hung up or failed
};

// What waiting keeps from one wait to the next: on Windows the wait for
// received characters stays pending between waits, with its record and
// event here. Owned by the one thread that waits. Opaque.
struct ComPortWaiter {
    alignas(8) uint8_t pending_wait[48];
    std::intptr_t event;
    int32_t pending;   // 1 while a wait for characters is pending on `port_handle`
    int32_t polling;   // 1 once the driver has shown it cannot tell of received characters
    // Set by the owner after opening: 1 when a port that cannot be waited on
    // ends the wait at once (the caller then reads the port and finds why);
    // 0, the worker's, leaves it out of the wait.
    int32_t hangup_ends_wait;
    ComPortHandle port_handle;
};

// Makes a waiter, not waiting. 0, or -1 with the system's reason in `error`.
int32_t ComPortWaiterOpen(ComPortWaiter *waiter, int32_t *error);
// Ends a pending wait and releases the waiter: before the port it waited on
// is closed, on the thread that waited.
void ComPortWaiterClose(ComPortWaiter *waiter);

// Waits until the port has input, `wake` is ready, or `timeout_ms` has
// passed, whichever comes first. `wake` is what a wait is made on (an
// eventfd on POSIX, an event HANDLE on Windows). A port that cannot be
// waited on (or a null `port`) is left out of the wait rather than ending
// it, so a caller that waits again at once does not spin: the wait is then
// for the wake-up alone, and kComPortWaitNoPort is returned unless it was
// woken (at once, for a waiter with hangup_ends_wait). Never reads or writes the port and leaves its record as it is.
int32_t ComPortWaitInput(const ComPort *port, ComPortWaiter *waiter, std::intptr_t wake, int32_t timeout_ms);
