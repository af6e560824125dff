// SPDX-License-Identifier: BSD-3-Clause
// Waiting for input on a POSIX terminal device, with poll beside the
// wake-up's descriptor.
#include <poll.h>

#include <cerrno>
#include <climits>

#include "line/serial/port_wait.h"

namespace {

int fd_of(std::intptr_t handle) { return handle >= 0 && handle <= INT_MAX ? static_cast<int>(handle) : -1; }

int32_t wait_for_wake_alone(pollfd *wake, int32_t timeout_ms) {
    const int r = poll(wake, 1, timeout_ms);
    return r > 0 && (wake->revents & POLLIN) ? kComPortWaitWoken : kComPortWaitNoPort;
}

}  // namespace

// poll needs nothing kept between waits.
int32_t ComPortWaiterOpen(ComPortWaiter *waiter, int32_t *) {
    *waiter = ComPortWaiter{};
    waiter->event = -1;
    waiter->port_handle = kComPortInvalid;
    return 0;
}

void ComPortWaiterClose(ComPortWaiter *) {}

int32_t ComPortWaitInput(const ComPort *port, ComPortWaiter *waiter, std::intptr_t wake, int32_t timeout_ms) {
    pollfd p[2] = {{fd_of(wake), POLLIN, 0}, {port ? fd_of(port->handle) : -1, POLLIN, 0}};
    const bool ends = waiter && waiter->hangup_ends_wait;
    if (p[1].fd < 0) return ends ? kComPortWaitNoPort : wait_for_wake_alone(&p[0], timeout_ms);
    const int r = poll(p, 2, timeout_ms);
    // A signal cuts the wait short; the caller looks again.
    if (r < 0) return errno == EINTR ? kComPortWaitTimedOut : wait_for_wake_alone(&p[0], timeout_ms);
    if (r == 0) return kComPortWaitTimedOut;
    if (p[0].revents & POLLIN) return kComPortWaitWoken;
    // A hung-up device stays "ready" for ever: waiting on it would spin.
    // Bytes it left before hanging up are read at the next cycle.
    if (p[1].revents & (POLLHUP | POLLERR | POLLNVAL))
        return ends ? kComPortWaitNoPort : wait_for_wake_alone(&p[0], timeout_ms);
    return kComPortWaitInput;
}
