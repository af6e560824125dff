// SPDX-License-Identifier: BSD-3-Clause
// The TCP client line: a non-blocking connection to the peer the name looked
// up at initialisation, with TCP_NODELAY so that a frame never waits for
// the acknowledgement of the one before it. A connection that fails, or
// that the peer ends, closes the socket; reopening connects afresh.
#include "line/net.h"

namespace {

int32_t tcp_open(ComPort *port, const LineTarget *target, int32_t wait_ms) {
    int32_t r = port->handle != kComPortInvalid && net_state(port)->connecting
                    ? kLineOpenPending
                    : net_connect(port, target, false);
    if (r == kLineOpenPending) r = net_connect_wait(port, wait_ms);
    return r;
}

int32_t tcp_read(ComPort *port, uint8_t *buffer, int32_t most) { return net_recv(port, buffer, most); }

int32_t tcp_write(ComPort *port, const uint8_t *bytes, int32_t count) { return net_send(port, bytes, count); }

void tcp_discard(ComPort *port) { net_close(port, true); }

}  // namespace

const LineOps kLineTcpOps = {
    kLineTcp, net_prepare, tcp_open, tcp_read, tcp_write, net_writable, net_wait_input, net_send_and_close, tcp_discard, 0, 1, nullptr,
};
