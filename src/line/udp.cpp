// SPDX-License-Identifier: BSD-3-Clause
// The UDP line: a connected datagram socket, so that the system takes
// datagrams from the named peer alone; one datagram per write. A refusal
// from the peer's host (nothing listens there) leaves the socket open: the
// peer may start listening, and its first datagram is then read as usual.
#include "line/net.h"

namespace {

int32_t udp_open(ComPort *port, const LineTarget *target, int32_t) { return net_connect(port, target, true); }

void udp_discard(ComPort *port) { net_close(port, true); }

}  // namespace

const LineOps kLineUdpOps = {
    kLineUdp, net_prepare, udp_open, net_recv, net_send, net_writable, net_wait_input, net_send_and_close, udp_discard, 1, 1, nullptr,
};
