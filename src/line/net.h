// SPDX-License-Identifier: BSD-3-Clause
// What the TCP and UDP lines (tcp.cpp, udp.cpp) ask of the platform's
// sockets: the name looked up once, a non-blocking socket connected to the
// peer, and sends, receives and waits that never wait beyond their bound.
// One file per platform: net_posix.cpp (BSD sockets) and net_win32.cpp
// (Winsock). No function here listens for connections.
#pragma once

#include <cstdint>

#include "line/line.h"

// What a socket line keeps between operations, in the port record's opaque
// space.
struct NetState {
    int64_t connect_deadline_ms;   // net_now_ms by which a connection under way must be made
    const LineTarget *target;      // the peer, for the words of a fault
    int32_t connecting;            // 1 while a TCP connection is under way
    int32_t datagram;              // 1 for a UDP socket
};
static_assert(sizeof(NetState) <= sizeof(ComPortSaved::settings), "a socket's state fits the port record");

inline NetState *net_state(ComPort *port) { return reinterpret_cast<NetState *>(port->saved.settings); }
inline const NetState *net_state(const ComPort *port) {
    return reinterpret_cast<const NetState *>(port->saved.settings);
}

// Monotonic milliseconds.
int64_t net_now_ms();

// Sets the fault: `step`, the system's `code` (0: none), and the words
// "<what> <peer address>", followed by the system's reason for `code`.
void net_fault(ComPort *port, int32_t step, int code, const char *what);

// What a failed send or receive means for the line: on a datagram socket
// that the peer's host `refused`, kComPortUnanswered (the socket stays);
// otherwise kComPortLost, and a stream is closed. -1.
int32_t net_failed(ComPort *port, int code, bool refused);

// Looks the target's host up, within kLineConnectMs: numeric addresses at
// once, names through the system's resolver. Fills the address and its
// text. 0, or -1 with the fault (kComPortCannotOpen) in `port`.
int32_t net_prepare(LineTarget *target, ComPort *port);

// Makes a non-blocking socket for the target (a datagram one, bound to the
// local port when the name gives one) and starts connecting it: 0 when
// connected, kLineOpenPending when under way, -1 with the fault (the socket
// is then closed).
int32_t net_connect(ComPort *port, const LineTarget *target, bool datagram);

// Waits at most `wait_ms` for a connection under way: 0 when made,
// kLineOpenPending when still under way, -1 with the fault.
int32_t net_connect_wait(ComPort *port, int32_t wait_ms);

// Takes what has arrived, at most `most` bytes (a datagram socket: one
// datagram): 1..most, 0 when nothing is waiting, -1 with the fault. A stream
// the peer ended, or one that failed, is closed (kComPortLost); a datagram
// refused by the peer's host is kComPortUnanswered, and the socket stays.
int32_t net_recv(ComPort *port, uint8_t *buffer, int32_t most);

// Sends all `count` bytes (a datagram socket: as one datagram): the count,
// or -1 with the fault, as net_recv; kComPortStalled when the socket took
// nothing for kComPortStallMs.
int32_t net_send(ComPort *port, const uint8_t *bytes, int32_t count);

// 1 when a send would not wait, 0 when it would, -1 without a socket.
int32_t net_writable(ComPort *port);

// Waits until the socket has input or a fault to tell, `wake` is ready, or
// `timeout_ms` has passed (port_wait.h's results).
int32_t net_wait_input(const ComPort *port, ComPortWaiter *waiter, std::intptr_t wake, int32_t timeout_ms);

// Closes the socket: what the system still holds to send goes out after
// (`drop`: is thrown away, and a stream reset). Without one it does nothing.
void net_close(ComPort *port, bool drop);

// The lines' close: what is left is handed to the system, which sends it
// after the socket is closed. 0, or -1 when it could not be handed over.
inline int32_t net_send_and_close(ComPort *port, const uint8_t *pending, int32_t count) {
    const int32_t sent = count > 0 && port->handle != kComPortInvalid ? net_send(port, pending, count) : 0;
    net_close(port, false);
    return sent < 0 ? -1 : 0;
}
