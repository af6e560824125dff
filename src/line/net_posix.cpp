// SPDX-License-Identifier: BSD-3-Clause
// The socket operations of the network lines on POSIX. The handle is the
// socket's descriptor, non-blocking from its start; sends never raise
// SIGPIPE.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <new>
#include <climits>
#include <cstdio>
#include <cstring>

#include "line/net.h"
#include "line/net_sockets.h"

namespace {

// Longest single wait inside a send, so that the stall clock is looked at.
constexpr int kWaitSliceMs = 50;

// A handle that does not fit a descriptor becomes -1, so the callers need one test before any
// system call.
int fd_of(const ComPort *port) {
    return port->handle >= 0 && port->handle <= INT_MAX ? static_cast<int>(port->handle) : -1;
}

// May be called again on a closed port: the handle is then invalid and nothing is closed twice.
// The fault and the target stay, so the reason for the closing can still be read.
void close_fd(ComPort *port) {
    const int fd = fd_of(port);
    if (fd >= 0) close(fd);
    port->handle = kComPortInvalid;
    net_state(port)->connecting = 0;
}

int32_t failed(ComPort *port, int code) { return net_failed(port, code, code == ECONNREFUSED); }

// A lookup on a thread of its own, so that it can be given kLineConnectMs
// (the resolver itself has no time limit): the thread and the waiter share
// the request, and the last to let go of it frees it. At initialisation
// only.
struct Lookup {
    // Guards `ended`, `result` and `found` from the moment the thread starts.
    pthread_mutex_t lock;
    pthread_cond_t ended_cv;
    std::atomic<int> holders;
    // The condition waited for; it also covers a thread that finishes before the waiter begins to
    // wait.
    bool ended;
    int result;
    LineTarget found;   // a copy of the target, whose address the lookup fills
};

// fetch_sub gives the count before the decrement: the first holder sees 2 and leaves, the last
// sees 1 and frees. Call it only with the lock released, since it may destroy the mutex.
void let_go(Lookup *l) {
    if (l->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    pthread_cond_destroy(&l->ended_cv);
    pthread_mutex_destroy(&l->lock);
    delete l;
}

// Works on the request alone, never on the caller's target, because the waiter may have given up
// and returned by the time the resolver answers.
void *run_lookup(void *p) {
    auto *l = static_cast<Lookup *>(p);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = l->found.name.kind == kLineUdp ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo *found = nullptr;
    // Runs without the lock: a timed wait must take the mutex again before it returns, so holding
    // it here would defeat the time limit.
    int result = getaddrinfo(l->found.name.host, nullptr, &hints, &found);
    pthread_mutex_lock(&l->lock);
    if (result == 0) {
        result = net_take_address(&l->found, found) ? 0 : EAI_FAMILY;
        freeaddrinfo(found);
    }
    l->result = result;
    l->ended = true;
    pthread_cond_signal(&l->ended_cv);
    pthread_mutex_unlock(&l->lock);
    let_go(l);
    return nullptr;
}

int lookup(LineTarget *target) {
    auto *l = new (std::nothrow) Lookup;
    if (!l) return EAI_MEMORY;
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    // The deadline below is read from the same clock. With the default wall clock the two would
    // not match, and setting the system time could move the limit.
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_mutex_init(&l->lock, nullptr);
    pthread_cond_init(&l->ended_cv, &monotonic);
    pthread_condattr_destroy(&monotonic);
    // One share for the thread and one for this function, set before the thread exists so that
    // neither can free the request under the other.
    l->holders.store(2, std::memory_order_relaxed);
    l->ended = false;
    l->result = EAI_AGAIN;
    l->found = *target;
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    // Nobody joins the thread, so it must release its own resources when it ends, perhaps long
    // after this function has returned.
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &detached, run_lookup, l) == 0;
    pthread_attr_destroy(&detached);
    if (!started) {
        // No thread took its share, so the count drops to 1 and let_go frees the request at once.
        l->holders.store(1, std::memory_order_relaxed);
        let_go(l);
        return EAI_SYSTEM;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kLineConnectMs / 1000;
    deadline.tv_nsec += (kLineConnectMs % 1000) * 1000000L;
    // Nanoseconds must stay below one second or the timed wait fails at once. For example,
    // 700000000 plus 500 ms is 1200000000, carried to one second more and 200000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&l->lock);
    // A wake-up without a result goes back to waiting; a timeout or an error ends the loop.
    // `ended` is looked at once more below, so a result that came just at the deadline still
    // counts.
    while (!l->ended && pthread_cond_timedwait(&l->ended_cv, &l->lock, &deadline) == 0) {
    }
    const int result = l->ended ? l->result : EAI_AGAIN;
    if (result == 0) {
        std::memcpy(target->address, l->found.address, sizeof target->address);
        target->address_size = l->found.address_size;
    }
    pthread_mutex_unlock(&l->lock);
    let_go(l);
    return result;
}

// Gives 0 for a timeout and for a failed poll alike, so a signal can cut the wait short. poll also
// reports errors and hang-ups that were not asked for in `events`.
int wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, timeout_ms);
    return r > 0 ? p.revents : 0;
}

}  // namespace

int64_t net_now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // 12 s and 345678901 ns give 12345. The cast comes first so that the product is computed in 64
    // bits.
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Leaves the handle alone; closing is up to the caller. The target must be in the port's state for
// the peer to be named, and text too long for the reason is cut.
void net_fault(ComPort *port, int32_t step, int code, const char *what) {
    const LineTarget *t = net_state(port)->target;
    port->fault.step = step;
    port->fault.code = code;
    char reason[96] = "";
    if (code != 0) std::snprintf(reason, sizeof reason, ": %s", std::strerror(code));
    std::snprintf(port->fault.reason, sizeof port->fault.reason, "%s %s%s", what, t ? t->address_text : "the peer",
                  reason);
}

int32_t net_prepare(LineTarget *target, ComPort *port) {
    net_state(port)->target = target;
    if (!net_fill_numeric(target)) {
        const int r = lookup(target);
        if (r != 0) {
            // Written by hand rather than by net_fault: `r` is a resolver code, which strerror
            // would misread, and the address text is made only after a successful lookup.
            port->fault.step = kComPortCannotOpen;
            port->fault.code = r;
            std::snprintf(port->fault.reason, sizeof port->fault.reason, "cannot find the host %s: %s",
                          target->name.host,
                          r == EAI_AGAIN ? "no answer from the name service within 2 s" : gai_strerror(r));
            return -1;
        }
    }
    net_describe(target);
    return 0;
}

int32_t net_connect(ComPort *port, const LineTarget *target, bool datagram) {
    NetState *st = net_state(port);
    const sockaddr *peer = net_begin(port, target, datagram);
    if (!peer) return -1;
    // Both flags are given at creation, so there is no moment at which the socket could block or
    // be inherited by a program started from another thread.
    const int fd = socket(peer->sa_family, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        net_fault(port, kComPortCannotOpen, errno, "cannot make a socket for");
        return -1;
    }
    // Stored at once, so that close_fd can release the socket on the failure paths below.
    port->handle = fd;
    if (datagram && target->name.local_port != 0) {
        sockaddr_in6 local;
        const int size = net_local_address(target, &local);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&local), static_cast<socklen_t>(size)) != 0) {
            // Saved first, because close may change errno.
            const int code = errno;
            close_fd(port);
            port->fault.step = kComPortCannotOpen;
            port->fault.code = code;
            std::snprintf(port->fault.reason, sizeof port->fault.reason, "cannot take the local port %u: %s",
                          static_cast<unsigned>(target->name.local_port), std::strerror(code));
            return -1;
        }
    }
    if (!datagram) {
        const int on = 1;
        // Small writes go out at once instead of being held back to be joined with later ones.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // For a datagram socket this only fixes the peer, without any exchange: send and recv then
    // need no address, and a refusal by the peer's host can be reported.
    if (connect(fd, peer, static_cast<socklen_t>(target->address_size)) == 0) return 0;
    if (errno == EINPROGRESS && !datagram) {
        st->connecting = 1;
        st->connect_deadline_ms = net_now_ms() + kLineConnectMs;
        return kLineOpenPending;
    }
    net_fault(port, kComPortCannotOpen, errno, "cannot connect to");
    close_fd(port);
    return -1;
}

int32_t net_connect_wait(ComPort *port, int32_t wait_ms) {
    NetState *st = net_state(port);
    const int fd = fd_of(port);
    if (fd < 0 || !st->connecting) return fd < 0 ? -1 : 0;
    int64_t left = st->connect_deadline_ms - net_now_ms();
    if (left < 0) left = 0;
    // Waits for the shorter of the two limits: with wait_ms 500 and 120 ms left, 120. Past the
    // deadline it still polls once with 0, so a connection already made is not thrown away.
    const int revents = wait_for(fd, POLLOUT, static_cast<int>(wait_ms < left ? wait_ms : left));
    if (revents != 0) {
        int error = 0;
        socklen_t size = sizeof error;
        // A failed connection also ends the poll, so readiness alone proves nothing; SO_ERROR
        // tells success (0) from the reason of the failure.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error == 0) {
            st->connecting = 0;
            return 0;
        }
        net_fault(port, kComPortCannotOpen, error, "cannot connect to");
        close_fd(port);
        return -1;
    }
    if (net_now_ms() < st->connect_deadline_ms) return kLineOpenPending;
    net_fault(port, kComPortCannotOpen, 0, "no connection within 2 s to");
    close_fd(port);
    return -1;
}

int32_t net_recv(ComPort *port, uint8_t *buffer, int32_t most) {
    const int fd = fd_of(port);
    if (fd < 0) return -1;
    if (line_read_misused(buffer, most)) return line_misused(port);
    // Only a receive interrupted by a signal goes round again.
    for (;;) {
        const ssize_t n = recv(fd, buffer, static_cast<size_t>(most), 0);
        if (n > 0) return static_cast<int32_t>(n);
        if (n == 0) {
            // An empty datagram carries nothing; an ended stream is a peer gone.
            if (net_state(port)->datagram) return 0;
            net_fault(port, kComPortLost, 0, "the connection was closed by");
            close_fd(port);
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return failed(port, errno);
    }
}

int32_t net_send(ComPort *port, const uint8_t *bytes, int32_t count) {
    const int fd = fd_of(port);
    if (fd < 0) return -1;
    if (line_write_misused(bytes, count)) return line_misused(port);
    int32_t done = 0;
    int64_t since = -1;   // net_now_ms at which the socket last took nothing
    // A stream may take part of the bytes at a time, so `done` moves on and the rest is offered
    // again. A count of 0 sends nothing and returns 0.
    while (done < count) {
        const ssize_t n = send(fd, bytes + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<int32_t>(n);
            since = -1;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failed(port, errno);
        const int64_t now = net_now_ms();
        // The stall clock starts at the first refusal and is cleared by any progress, so a slow
        // peer that keeps taking bytes never stalls, however long the whole send lasts.
        if (since < 0) since = now;
        if (now - since >= kComPortStallMs) {
            net_fault(port, kComPortStalled, 0, "nothing was taken for 2 s by");
            return -1;
        }
        // The result is not needed: the next send tells whether there is room or an error.
        wait_for(fd, POLLOUT, kWaitSliceMs);
    }
    return done;
}

int32_t net_writable(ComPort *port) {
    const int fd = fd_of(port);
    if (fd < 0) return -1;
    const int revents = wait_for(fd, POLLOUT, 0);
    if (revents & (POLLHUP | POLLNVAL)) return -1;
    return (revents & POLLOUT) ? 1 : 0;
}

int32_t net_wait_input(const ComPort *port, ComPortWaiter *, std::intptr_t wake, int32_t timeout_ms) {
    const int wake_fd = wake >= 0 && wake <= INT_MAX ? static_cast<int>(wake) : -1;
    // Without a socket (a stream that ended is closed at once) the wait is
    // for the wake-up alone, and its end no failure.
    pollfd p[2] = {{wake_fd, POLLIN, 0}, {fd_of(port), POLLIN, 0}};
    // The wake-up comes first in the array so that the socket can be left out by count alone. poll
    // skips a negative descriptor, so an unusable `wake` leaves just the timeout.
    const int r = poll(p, p[1].fd >= 0 ? 2 : 1, timeout_ms);
    if (r <= 0) return kComPortWaitTimedOut;
    // When both are ready the wake-up is told first; the socket's input stays queued for the next
    // wait or read.
    if (p[0].revents & POLLIN) return kComPortWaitWoken;
    // Input, an ended stream or a refusal: the next read tells which.
    return kComPortWaitInput;
}

void net_close(ComPort *port, bool drop) {
    const int fd = fd_of(port);
    if (fd >= 0 && drop && !net_state(port)->datagram) {
        // Lingering for zero seconds makes close throw away unsent data and reset the connection,
        // instead of sending the rest in the background.
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close_fd(port);
}
