// SPDX-License-Identifier: BSD-3-Clause
// The loopback line ("mirror"): what is written arrives at once in the
// queue the line was given, the block's receive queue, so a read never has
// anything left to take. No device, no system call; it never fails.
#include "fifo/fifo.h"
#include "line/line.h"

namespace {

SerialFIFO *queue_of(const ComPort *port) {
    return port->handle == kComPortInvalid ? nullptr : reinterpret_cast<SerialFIFO *>(port->handle);
}

int32_t loopback_prepare(LineTarget *, ComPort *) { return 0; }

int32_t loopback_open(ComPort *port, const LineTarget *target, int32_t) {
    port->handle = reinterpret_cast<ComPortHandle>(target->loop);
    port->fault = ComPortFault{};
    return 0;
}

int32_t loopback_read(ComPort *port, uint8_t *buffer, int32_t most) {
    if (port->handle == kComPortInvalid) return -1;
    return line_read_misused(buffer, most) ? line_misused(port) : 0;
}

// What does not fit in the queue is lost, as characters a full device
// buffer drops: the receive path rejects the broken frame.
int32_t loopback_write(ComPort *port, const uint8_t *bytes, int32_t count) {
    if (port->handle == kComPortInvalid) return -1;
    if (line_write_misused(bytes, count)) return line_misused(port);
    return fifo_write_bytes(queue_of(port), bytes, count);
}

int32_t loopback_writable(ComPort *port) { return port->handle == kComPortInvalid ? -1 : 1; }

// Nothing ever waits on the line: the wait is for the wake-up alone, and
// its end is no failure.
int32_t loopback_wait_input(const ComPort *, ComPortWaiter *waiter, std::intptr_t wake, int32_t timeout_ms) {
    const int32_t woke = ComPortWaitInput(nullptr, waiter, wake, timeout_ms);
    return woke == kComPortWaitNoPort ? kComPortWaitTimedOut : woke;
}

int32_t loopback_close(ComPort *port, const uint8_t *pending, int32_t count) {
    if (port->handle != kComPortInvalid && count > 0) loopback_write(port, pending, count);
    port->handle = kComPortInvalid;
    return 0;
}

void loopback_discard(ComPort *port) { port->handle = kComPortInvalid; }

}  // namespace

const LineOps kLineLoopbackOps = {
    kLineLoopback, loopback_prepare, loopback_open, loopback_read, loopback_write, loopback_writable,
    loopback_wait_input, loopback_close, loopback_discard, 0, 0, queue_of,
};
