// SPDX-License-Identifier: BSD-3-Clause
// The socket operations of the network lines on Windows (Winsock, started
// once). The handle is the SOCKET, non-blocking from its start; its event,
// in the port record's io_event, is set by WSAEventSelect when input or the
// end of the connection arrives, for the worker's WaitForMultipleObjects.
#include "line/net_sockets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/net.h"
#include "line/serial/port_win32.h"

namespace {

// Bounds each wait inside net_send, so that the stall clock is looked at between waits.
constexpr DWORD kWaitSliceMs = 50;

SOCKET socket_of(const ComPort *port) {
    return port->handle == kComPortInvalid ? INVALID_SOCKET : static_cast<SOCKET>(port->handle);
}

WSAEVENT event_of(const ComPort *port) { return reinterpret_cast<WSAEVENT>(port->io_event); }

// Also clears up a half-made connection: the event is closed only if one was stored, and a second
// call finds nothing to close. The fault and the target are left as they are.
void close_socket(ComPort *port) {
    const SOCKET s = socket_of(port);
    if (s != INVALID_SOCKET) closesocket(s);
    if (port->io_event != 0) WSACloseEvent(event_of(port));
    port->io_event = 0;
    port->handle = kComPortInvalid;
    net_state(port)->connecting = 0;
}

// Winsock, once per process; the library never ends it, as the host may
// outlive any one simulation. 0, or the reason it did not start.
int started() {
    // The static's initialiser runs once even when several threads arrive together. A failure is
    // kept too, so later calls return the same code without trying again.
    static const int result = [] {
        WSADATA data;
        // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before
        // Winsock has started.
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return result;
}

// A refused datagram (ICMP port unreachable) shows as a reset.
int32_t failed(ComPort *port, int code) {
    // For a stream the flag changes nothing: net_failed heeds it only on datagram sockets, so a
    // reset TCP connection is lost and closed.
    return net_failed(port, code, code == WSAECONNRESET || code == WSAECONNREFUSED);
}

// A lookup on a thread of its own, so that it can be given kLineConnectMs:
// the thread and the waiter share the request, and the last to let go of it
// frees it.
struct Lookup {
    volatile LONG holders;
    // Has no lock: the waiter reads it, and `found`, only after the thread has ended.
    int result;
    LineTarget found;   // a copy of the target, whose address the lookup fills
};

void let_go(Lookup *l) {
    // InterlockedDecrement gives the count after the decrement, so 0 marks the last holder. free
    // matches the calloc in lookup.
    if (InterlockedDecrement(&l->holders) == 0) std::free(l);
}

// Touches only the shared request, because the waiter may have timed out and its target may no
// longer be waiting for an answer.
DWORD WINAPI run_lookup(void *p) {
    auto *l = static_cast<Lookup *>(p);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = l->found.name.kind == kLineUdp ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo *found = nullptr;
    l->result = getaddrinfo(l->found.name.host, nullptr, &hints, &found);
    if (l->result == 0) {
        // A lookup can succeed and still hold no address of a usable family and size; that becomes
        // an error of its own.
        l->result = net_take_address(&l->found, found) ? 0 : WSAEAFNOSUPPORT;
        freeaddrinfo(found);
    }
    let_go(l);
    return 0;
}

int lookup(LineTarget *target) {
    auto *l = static_cast<Lookup *>(std::calloc(1, sizeof(Lookup)));
    if (!l) return WSA_NOT_ENOUGH_MEMORY;
    // Both shares are counted before the thread starts, so the request outlives whichever side
    // finishes first.
    l->holders = 2;
    l->found = *target;
    HANDLE thread = CreateThread(nullptr, 0, run_lookup, l, 0, nullptr);
    if (!thread) {
        const int code = static_cast<int>(GetLastError());
        // Freed directly: the count is still 2 but no thread exists to give up its share, so
        // let_go would leave the request behind.
        std::free(l);
        return code;
    }
    // The thread's handle is signalled only when the thread has ended, so its results are then
    // complete. After a timeout they may still be being written and must not be read.
    const bool ended = WaitForSingleObject(thread, kLineConnectMs) == WAIT_OBJECT_0;
    // Closes only this reference; a thread still in the resolver runs on and frees the request
    // itself.
    CloseHandle(thread);
    int result = WSAETIMEDOUT;
    if (ended) {
        result = l->result;
        if (result == 0) {
            std::memcpy(target->address, l->found.address, sizeof target->address);
            target->address_size = l->found.address_size;
        }
    }
    let_go(l);
    return result;
}

// select() on one socket for `ms`: whether it became writable, and whether
// it failed.
void wait_writable(SOCKET s, DWORD ms, bool *writable, bool *failed_now) {
    // Winsock reports a failed non-blocking connect in the exception set, not the writable one, so
    // both are watched. select overwrites the sets, which is why they are built anew on each call.
    fd_set w, e;
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(s, &w);
    FD_SET(s, &e);
    // The remainder is in microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval t{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    const int r = select(0, nullptr, &w, &e, &t);
    *writable = r > 0 && FD_ISSET(s, &w);
    *failed_now = r > 0 && FD_ISSET(s, &e);
}

}  // namespace

// The 64-bit count does not wrap after some 49 days as the 32-bit one does, so deadlines can be
// compared directly.
int64_t net_now_ms() { return static_cast<int64_t>(GetTickCount64()); }

void net_fault(ComPort *port, int32_t step, int code, const char *what) {
    const LineTarget *t = net_state(port)->target;
    port->fault.step = step;
    port->fault.code = code;
    char reason[100] = "";
    if (code != 0) {
        char text[96];
        port_win32_reason(static_cast<DWORD>(code), text, sizeof text);
        std::snprintf(reason, sizeof reason, ": %s", text);
    }
    std::snprintf(port->fault.reason, sizeof port->fault.reason, "%s %s%s", what, t ? t->address_text : "the peer",
                  reason);
}

int32_t net_prepare(LineTarget *target, ComPort *port) {
    net_state(port)->target = target;
    // Must come before the lookup and any socket, which fail until Winsock has started.
    if (const int code = started()) {
        net_fault(port, kComPortCannotOpen, code, "cannot start the network for");
        return -1;
    }
    if (!net_fill_numeric(target)) {
        const int code = lookup(target);
        if (code != 0) {
            char text[96];
            // This code is also what lookup gives when its own wait runs out, so it gets words of
            // its own instead of the system's.
            if (code == WSAETIMEDOUT)
                std::snprintf(text, sizeof text, "no answer from the name service within 2 s");
            else
                port_win32_reason(static_cast<DWORD>(code), text, sizeof text);
            port->fault.step = kComPortCannotOpen;
            port->fault.code = code;
            std::snprintf(port->fault.reason, sizeof port->fault.reason, "cannot find the host %s: %s",
                          target->name.host, text);
            return -1;
        }
    }
    net_describe(target);
    return 0;
}

// The order matters: each resource is stored in the port as soon as it exists, so that
// close_socket can release whatever was made when a later step fails. Success leaves the socket
// and its event open.
int32_t net_connect(ComPort *port, const LineTarget *target, bool datagram) {
    NetState *st = net_state(port);
    const sockaddr *peer = net_begin(port, target, datagram);
    if (!peer) return -1;
    const SOCKET s = socket(peer->sa_family, datagram ? SOCK_DGRAM : SOCK_STREAM, datagram ? IPPROTO_UDP : IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        net_fault(port, kComPortCannotOpen, WSAGetLastError(), "cannot make a socket for");
        return -1;
    }
    port->handle = static_cast<ComPortHandle>(s);
    // This kind of event stays set until it is reset, which net_wait_input does once it has seen
    // it.
    WSAEVENT ev = WSACreateEvent();
    if (ev == WSA_INVALID_EVENT) {
        net_fault(port, kComPortCannotOpen, WSAGetLastError(), "cannot make a socket for");
        close_socket(port);
        return -1;
    }
    port->io_event = reinterpret_cast<std::intptr_t>(ev);
    // Also makes the socket non-blocking.
    if (WSAEventSelect(s, ev, FD_READ | FD_CLOSE) != 0) {
        net_fault(port, kComPortCannotOpen, WSAGetLastError(), "cannot make a socket for");
        close_socket(port);
        return -1;
    }
    if (datagram && target->name.local_port != 0) {
        sockaddr_in6 local;
        const int size = net_local_address(target, &local);
        if (bind(s, reinterpret_cast<const sockaddr *>(&local), size) != 0) {
            // Read before close_socket, whose own calls could replace the last error.
            const int code = WSAGetLastError();
            close_socket(port);
            char text[96];
            port_win32_reason(static_cast<DWORD>(code), text, sizeof text);
            port->fault.step = kComPortCannotOpen;
            port->fault.code = code;
            std::snprintf(port->fault.reason, sizeof port->fault.reason, "cannot take the local port %u: %s",
                          static_cast<unsigned>(target->name.local_port), text);
            return -1;
        }
    }
    if (!datagram) {
        const BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    }
    // A datagram connect only records the peer and finishes at once. A stream normally reports
    // WSAEWOULDBLOCK, and net_connect_wait follows it with select, as the event is not set up to
    // tell of a connection made.
    if (connect(s, peer, target->address_size) == 0) return 0;
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK && !datagram) {
        st->connecting = 1;
        st->connect_deadline_ms = net_now_ms() + kLineConnectMs;
        return kLineOpenPending;
    }
    net_fault(port, kComPortCannotOpen, code, "cannot connect to");
    close_socket(port);
    return -1;
}

int32_t net_connect_wait(ComPort *port, int32_t wait_ms) {
    NetState *st = net_state(port);
    const SOCKET s = socket_of(port);
    if (s == INVALID_SOCKET || !st->connecting) return s == INVALID_SOCKET ? -1 : 0;
    int64_t left = st->connect_deadline_ms - net_now_ms();
    if (left < 0) left = 0;
    bool writable = false;
    bool failed_now = false;
    // The wait is cut to what is left before the deadline: wait_ms 500 with 120 ms left waits 120.
    // With nothing left it still looks once.
    wait_writable(s, static_cast<DWORD>(wait_ms < left ? wait_ms : left), &writable, &failed_now);
    if (writable || failed_now) {
        int error = 0;
        int size = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0)
            error = WSAGetLastError();
        // Both conditions are needed: a socket in the exception set may show no error code, and
        // the fault below then uses WSAECONNREFUSED so that it still has a reason.
        if (error == 0 && writable) {
            st->connecting = 0;
            return 0;
        }
        net_fault(port, kComPortCannotOpen, error != 0 ? error : WSAECONNREFUSED, "cannot connect to");
        close_socket(port);
        return -1;
    }
    if (net_now_ms() < st->connect_deadline_ms) return kLineOpenPending;
    net_fault(port, kComPortCannotOpen, 0, "no connection within 2 s to");
    close_socket(port);
    return -1;
}

int32_t net_recv(ComPort *port, uint8_t *buffer, int32_t most) {
    const SOCKET s = socket_of(port);
    if (s == INVALID_SOCKET) return -1;
    if (line_read_misused(buffer, most)) return line_misused(port);
    // Receiving also lets Winsock signal FD_READ again if more input is queued, so bytes left
    // behind by a small buffer are not forgotten.
    const int n = recv(s, reinterpret_cast<char *>(buffer), most, 0);
    if (n > 0) return n;
    if (n == 0) {
        // An empty datagram is no end of anything, whereas 0 on a stream means the peer has closed
        // its side.
        if (net_state(port)->datagram) return 0;
        net_fault(port, kComPortLost, 0, "the connection was closed by");
        close_socket(port);
        return -1;
    }
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return 0;
    // A datagram longer than the buffer: its start is taken, the rest lost.
    if (code == WSAEMSGSIZE) return most;
    return failed(port, code);
}

int32_t net_send(ComPort *port, const uint8_t *bytes, int32_t count) {
    const SOCKET s = socket_of(port);
    if (s == INVALID_SOCKET) return -1;
    if (line_write_misused(bytes, count)) return line_misused(port);
    int32_t done = 0;
    int64_t since = -1;
    while (done < count) {
        const int n = send(s, reinterpret_cast<const char *>(bytes + done), count - done, 0);
        if (n > 0) {
            done += n;
            since = -1;
            continue;
        }
        // A send that took 0 bytes is treated like a full socket, so it too falls under the stall
        // clock.
        const int code = n < 0 ? WSAGetLastError() : WSAEWOULDBLOCK;
        if (code != WSAEWOULDBLOCK) return failed(port, code);
        const int64_t now = net_now_ms();
        // Counts from the first refusal since the last progress; any bytes taken set it back to
        // -1.
        if (since < 0) since = now;
        if (now - since >= kComPortStallMs) {
            net_fault(port, kComPortStalled, 0, "nothing was taken for 2 s by");
            return -1;
        }
        bool writable = false;
        bool failed_now = false;
        // Neither answer is used, since the next send reports room or the error itself.
        wait_writable(s, kWaitSliceMs, &writable, &failed_now);
    }
    return done;
}

int32_t net_writable(ComPort *port) {
    const SOCKET s = socket_of(port);
    if (s == INVALID_SOCKET) return -1;
    bool writable = false;
    bool failed_now = false;
    wait_writable(s, 0, &writable, &failed_now);
    if (failed_now) return -1;
    return writable ? 1 : 0;
}

int32_t net_wait_input(const ComPort *port, ComPortWaiter *, std::intptr_t wake, int32_t timeout_ms) {
    // A negative timeout becomes 0; cast directly, -1 would turn into INFINITE and the wait might
    // never end.
    const DWORD timeout = timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : 0;
    const HANDLE woken = reinterpret_cast<HANDLE>(wake);
    const SOCKET s = socket_of(port);
    if (s == INVALID_SOCKET || port->io_event == 0)
        return WaitForSingleObject(woken, timeout) == WAIT_OBJECT_0 ? kComPortWaitWoken : kComPortWaitTimedOut;
    // Input that came before the event was last reset raises no new event.
    u_long queued = 0;
    if (ioctlsocket(s, FIONREAD, &queued) == 0 && queued > 0) return kComPortWaitInput;
    const HANDLE handles[2] = {woken, event_of(port)};
    // With both handles set the lowest index is returned, so the wake-up goes before input; the
    // event stays set for the next wait.
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, timeout);
    if (r == WAIT_OBJECT_0) return kComPortWaitWoken;
    if (r == WAIT_OBJECT_0 + 1) {
        WSANETWORKEVENTS events;
        // Called for its side effect: it clears the recorded events and resets the event in one
        // step. Without it the event would stay set and later waits would return at once with
        // nothing to read.
        WSAEnumNetworkEvents(s, event_of(port), &events);
        return kComPortWaitInput;
    }
    return kComPortWaitTimedOut;
}

void net_close(ComPort *port, bool drop) {
    const SOCKET s = socket_of(port);
    if (s != INVALID_SOCKET && drop && !net_state(port)->datagram) {
        // Zero linger time turns the close into a reset that discards unsent data; without it the
        // system goes on sending after closesocket.
        const linger reset{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&reset), sizeof reset);
    }
    close_socket(port);
}
