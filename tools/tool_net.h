// SPDX-License-Identifier: BSD-3-Clause
// The network end a device emulator offers (korvane-device, korvane-avr):
// a TCP port that serves one client at a time, the newest, or a UDP port
// that answers whoever sent the last datagram. POSIX only.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Where a listening emulator is bound unless told otherwise: reachable from
// this machine only.
inline constexpr const char *kToolBindDefault = "127.0.0.1";

enum class ToolNetKind { Tcp, Udp };

struct ToolNet {
    ToolNetKind kind = ToolNetKind::Tcp;
    int socket = -1;            // TCP: the listening socket; UDP: the one socket
    int client = -1;            // TCP: the connection served, -1 while there is none
    sockaddr_storage peer{};    // TCP: the client; UDP: the last datagram's sender
    socklen_t peer_length = 0;  // 0: nobody yet (UDP), or no client (TCP)
    std::string name;           // "tcp:127.0.0.1:PORT": the block's name for this port
    const char *program = "";   // for messages
};

// Reads the value of --listen, "tcp:PORT". 0, or -1 with the reason in `why`.
int tool_listen_parse(const char *text, int *port, std::string *why);
// Reads a port number from 0 (any free port) to 65535. 0, or -1.
int tool_port_parse(const char *text, int *port);
// Reads the value of --bind: a numeric IPv4 or IPv6 address, the latter
// with or without brackets. 0, or -1 with the reason in `why`.
int tool_bind_parse(const char *text, std::string *address, std::string *why);

// Binds `address`:`port` (port 0: one the system picks) and, for TCP,
// listens. `net->name` then names the port actually bound. Failures are
// printed once, after `program` and a colon. 0, or -1 (close it in either
// case).
int tool_net_open(const char *program, ToolNetKind kind, const std::string &address, int port, ToolNet *net);

// TCP: takes the client waiting on the listening socket, closing the one
// served before, so that a program that reconnects is never locked out by
// its own earlier connection. 1 when a client was taken, 0 when none was
// waiting.
int tool_net_accept(ToolNet *net);

// TCP: closes the client served, saying why after its address.
void tool_net_drop(ToolNet *net, const char *why);

// The descriptor to read from and wait on for the peer's bytes: the client
// (TCP; -1 while there is none) or the socket (UDP).
int tool_net_data_fd(const ToolNet &net);

// Reads what the peer sent: a count, 0 when nothing is waiting, -1 when
// the TCP client is gone (then it is dropped and said) or the socket
// failed (errno kept). A UDP datagram is taken whole, up to `n` bytes.
ssize_t tool_net_read(ToolNet *net, uint8_t *bytes, size_t n);

// Writes `n` bytes to the peer (UDP: one datagram to the last sender, all
// or nothing), waiting at most `wait_ms` for room. Returns the count that
// went: less than `n` when there is nobody to send to or no room came;
// -1 when the socket failed (errno kept). A TCP client that went away is
// dropped and said, and counts as nobody.
ssize_t tool_net_write(ToolNet *net, const uint8_t *bytes, size_t n, int wait_ms);

void tool_net_close(ToolNet *net);
