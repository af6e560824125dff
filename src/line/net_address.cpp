// SPDX-License-Identifier: BSD-3-Clause
// Address work of the network lines, the same on every platform.
#include <cstdio>
#include <cstring>

#include "line/net.h"
#include "line/net_sockets.h"

namespace {

// Only the family is read through this view in this file; the other fields are copied out with
// memcpy, so the byte array is never used as a sockaddr_in directly.
const sockaddr *peer_of(const LineTarget *target) { return reinterpret_cast<const sockaddr *>(target->address); }

template <class Address>
void keep(LineTarget *target, const Address &a) {
    // A larger record would run past the array in the memcpy below, so it is refused at compile
    // time.
    static_assert(sizeof a <= sizeof target->address, "the address fits the target");
    std::memcpy(target->address, &a, sizeof a);
    // A size other than 0 is what net_begin takes as proof that an address was found.
    target->address_size = static_cast<int32_t>(sizeof a);
}

}  // namespace

const sockaddr *net_begin(ComPort *port, const LineTarget *target, bool datagram) {
    NetState *st = net_state(port);
    *st = NetState{};
    // The target must be stored before the size check below, because net_fault takes the peer's
    // words from this state.
    st->target = target;
    st->datagram = datagram ? 1 : 0;
    port->device = 0;
    port->speed = 0;
    port->fault = ComPortFault{};
    if (target->address_size == 0) {
        net_fault(port, kComPortCannotOpen, 0, "no address was found at initialisation for");
        return nullptr;
    }
    return peer_of(target);
}

int32_t net_failed(ComPort *port, int code, bool refused) {
    const bool datagram = net_state(port)->datagram != 0;
    if (datagram && refused) {
        net_fault(port, kComPortUnanswered, code, "nothing listens at");
        return -1;
    }
    net_fault(port, kComPortLost, code, "the connection failed to");
    // Closing comes after net_fault. A datagram socket is kept even for this fault, so a later
    // send or receive can still use it.
    if (!datagram) net_close(port, false);
    return -1;
}

bool net_fill_numeric(LineTarget *target) {
    const auto port = htons(target->name.port);
    sockaddr_in v4{};
    if (inet_pton(AF_INET, target->name.host, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = port;
        keep(target, v4);
        return true;
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, target->name.host, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = port;
        keep(target, v6);
        return true;
    }
    return false;
}

bool net_take_address(LineTarget *target, const addrinfo *found) {
    for (const addrinfo *a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen == sizeof(sockaddr_in)) {
            sockaddr_in v4;
            std::memcpy(&v4, a->ai_addr, sizeof v4);
            // The lookup was made without a service, so its results carry no port and the target's
            // is put in, in network byte order.
            v4.sin_port = htons(target->name.port);
            keep(target, v4);
            return true;
        }
        if (a->ai_family == AF_INET6 && a->ai_addrlen == sizeof(sockaddr_in6)) {
            sockaddr_in6 v6;
            std::memcpy(&v6, a->ai_addr, sizeof v6);
            v6.sin6_port = htons(target->name.port);
            keep(target, v6);
            return true;
        }
    }
    return false;
}

// The address must already be filled in: a family other than AF_INET is read as IPv6. net_fault
// later quotes the text written here.
void net_describe(LineTarget *target) {
    char text[INET6_ADDRSTRLEN] = "?";
    sockaddr_in v4;
    sockaddr_in6 v6;
    if (peer_of(target)->sa_family == AF_INET) {
        std::memcpy(&v4, target->address, sizeof v4);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else {
        std::memcpy(&v6, target->address, sizeof v6);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    std::snprintf(target->address_text, sizeof target->address_text, "%s port %u", text,
                  static_cast<unsigned>(target->name.port));
}

// The IPv6 record is the larger one and serves as storage for both families. The caller must pass
// bind the returned size, not the size of the record, since an IPv4 address fills only its start.
int net_local_address(const LineTarget *target, sockaddr_in6 *local) {
    *local = sockaddr_in6{};
    if (peer_of(target)->sa_family == AF_INET6) {
        local->sin6_family = AF_INET6;
        local->sin6_addr = in6addr_any;
        local->sin6_port = htons(target->name.local_port);
        return sizeof(sockaddr_in6);
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    v4.sin_port = htons(target->name.local_port);
    std::memcpy(local, &v4, sizeof v4);
    return sizeof(sockaddr_in);
}
