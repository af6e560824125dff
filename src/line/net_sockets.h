// SPDX-License-Identifier: BSD-3-Clause
// The system's socket headers, which name the same records (sockaddr_in,
// sockaddr_in6, addrinfo) on every platform, and the address work the
// platforms' socket files share (net_address.cpp).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "line/line.h"

// The start of every connection: the socket's state made afresh and the
// port's fault cleared. The peer's address, or nullptr with the fault when
// the name found none at initialisation (it is not looked up again).
const sockaddr *net_begin(ComPort *port, const LineTarget *target, bool datagram);

// Fills the target's address from a numeric host (IPv4, or IPv6 without
// its brackets); false when the host is a name.
bool net_fill_numeric(LineTarget *target);

// Takes the first IPv4 or IPv6 address of a lookup's results, with the
// target's port; false when there is none.
bool net_take_address(LineTarget *target, const addrinfo *found);

// Writes the peer's address for messages: "127.0.0.1 port 5000".
void net_describe(LineTarget *target);

// The local address a UDP line binds for its @LOCALPORT: any address of the
// peer's family. Its size.
int net_local_address(const LineTarget *target, sockaddr_in6 *local);
