// SPDX-License-Identifier: BSD-3-Clause
#include "tool_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// "127.0.0.1:5000", "[::1]:5000": an address as port names write it.
std::string address_text(const sockaddr_storage &a) {
    char host[INET6_ADDRSTRLEN] = "?";
    // INET6_ADDRSTRLEN already counts the NUL. Two brackets, a colon and five port digits add 8
    // characters, within the 16 extra.
    char text[INET6_ADDRSTRLEN + 16];
    // Every family other than AF_INET6 is read as IPv4. Ports are stored in network byte order,
    // hence ntohs in both branches.
    if (a.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
        inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        std::snprintf(text, sizeof text, "[%s]:%d", host, ntohs(v6.sin6_port));
    } else {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
        inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        std::snprintf(text, sizeof text, "%s:%d", host, ntohs(v4.sin_port));
    }
    return text;
}

std::string quoted(const std::string &text) {
    std::string q(1, '"');
    q.append(text).push_back('"');
    return q;
}

int set_non_blocking(int fd) {
    // The current flags are read first so that setting O_NONBLOCK keeps the others. If either call
    // fails the result is -1, with errno left for the caller's message.
    const int flags = fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Errors that concern only the present client. tool_net_read and tool_net_write drop the client on
// these and carry on; other errors, apart from the ones they retry or ignore, come back as -1.
bool peer_gone(int error) {
    return error == ECONNRESET || error == EPIPE || error == ETIMEDOUT || error == EHOSTUNREACH ||
           error == ENETUNREACH;
}

// Closes the client that went away, in words after its address.
void drop_gone(ToolNet *net, int error) {
    if (error == ECONNRESET) {
        tool_net_drop(net, "reset the connection");
        return;
    }
    const std::string why = std::string("lost the connection: ") + std::strerror(error);
    tool_net_drop(net, why.c_str());
}

}  // namespace

int tool_port_parse(const char *text, int *port) {
    // strtol would skip spaces and take a sign, so " 80" and "+80" are stopped here by asking for
    // a digit first.
    if (text == nullptr || *text < '0' || *text > '9') return -1;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // errno catches numbers too large for a long, and the range test the rest, such as 65536. Port
    // 0 is allowed and leaves the choice to the system.
    if (errno != 0 || *end != '\0' || value < 0 || value > 65535) return -1;
    *port = static_cast<int>(value);
    return 0;
}

int tool_listen_parse(const char *text, int *port, std::string *why) {
    const std::string t = text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (t.rfind("tcp:", 0) != 0) {
        *why = quoted(t) + " is not tcp:PORT";
        return -1;
    }
    // Skips the four characters of "tcp:". With nothing after them the port text is empty and is
    // refused.
    if (tool_port_parse(t.c_str() + 4, port) != 0) {
        *why = quoted(t.substr(4)) + " is not a port number from 0 to 65535";
        return -1;
    }
    return 0;
}

int tool_bind_parse(const char *text, std::string *address, std::string *why) {
    std::string a = text;
    // Takes the brackets off, so "[::1]" becomes "::1". The size test comes first because front
    // and back must not be called on an empty string.
    if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
    in_addr v4;
    in6_addr v6;
    // The binary results serve only as a check. The address is handed on as text, without
    // brackets, which is the form tool_net_open parses again.
    if (inet_pton(AF_INET, a.c_str(), &v4) != 1 && inet_pton(AF_INET6, a.c_str(), &v6) != 1) {
        *why = quoted(text) + " is not a numeric IPv4 or IPv6 address";
        return -1;
    }
    *address = a;
    return 0;
}

int tool_net_open(const char *program, ToolNetKind kind, const std::string &address, int port, ToolNet *net) {
    net->kind = kind;
    net->program = program;
    // One zeroed buffer seen through both address types. The parse that succeeds decides the
    // family, and length must match that family for bind.
    sockaddr_storage local{};
    socklen_t length = 0;
    auto &v4 = reinterpret_cast<sockaddr_in &>(local);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(local);
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof v6;
    } else {
        std::fprintf(stderr, "%s: \"%s\" is not a numeric address\n", program, address.c_str());
        return -1;
    }
    const char *protocol = kind == ToolNetKind::Tcp ? "tcp" : "udp";
    // Used in the error messages, with the port as asked for; net->name gets the real one at the
    // end.
    const std::string wanted = std::string(protocol) + ":" + address_text(local);
    net->socket = ::socket(local.ss_family, (kind == ToolNetKind::Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (net->socket < 0) {
        std::fprintf(stderr, "%s: cannot make a socket for %s: %s\n", program, wanted.c_str(), std::strerror(errno));
        return -1;
    }
    // A restarted emulator gets its port back at once, though connections
    // of the one before still linger in TIME_WAIT.
    const int on = 1;
    // Socket options have to be set before bind to have an effect on it.
    if (kind == ToolNetKind::Tcp) setsockopt(net->socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // An IPv6 socket then takes IPv6 traffic only, so one bound to "::" leaves the same port free
    // for an IPv4 socket.
    if (local.ss_family == AF_INET6) setsockopt(net->socket, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    // The chain stops at the first failing step, so errno belongs to that step. UDP skips listen.
    // After a failure the socket stays in net->socket, and tool_net_close is what closes it.
    if (bind(net->socket, reinterpret_cast<sockaddr *>(&local), length) != 0 ||
        (kind == ToolNetKind::Tcp && listen(net->socket, 4) != 0) || set_non_blocking(net->socket) != 0) {
        std::fprintf(stderr, "%s: cannot listen on %s: %s\n", program, wanted.c_str(), std::strerror(errno));
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    // If port 0 was asked for, the system has picked one by now, and only getsockname can tell
    // which.
    if (getsockname(net->socket, reinterpret_cast<sockaddr *>(&bound), &bound_length) != 0) {
        std::fprintf(stderr, "%s: cannot read the port of %s: %s\n", program, wanted.c_str(), std::strerror(errno));
        return -1;
    }
    net->name = std::string(protocol) + ":" + address_text(bound);
    return 0;
}

int tool_net_accept(ToolNet *net) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so it is
    // asked for here.
    const int fd = accept4(net->socket, reinterpret_cast<sockaddr *>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // No waiting connection and a failed accept look the same to the caller: 0, with the present
    // client untouched.
    if (fd < 0) return 0;
    // There is one client at a time and the newest wins. The old one must go before client and
    // peer are overwritten, since tool_net_drop closes and names what they hold.
    if (net->client >= 0) tool_net_drop(net, "replaced by a new connection");
    // Each frame goes out as it is written, not held back for the
    // acknowledgement of the one before.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    net->client = fd;
    net->peer = from;
    net->peer_length = length;
    std::fprintf(stderr, "%s: connection from %s\n", net->program, address_text(from).c_str());
    std::fflush(stderr);
    return 1;
}

void tool_net_drop(ToolNet *net, const char *why) {
    if (net->client < 0) return;
    std::fprintf(stderr, "%s: %s %s\n", net->program, address_text(net->peer).c_str(), why);
    std::fflush(stderr);
    close(net->client);
    net->client = -1;
    // A length of 0 means there is no peer to write to; tool_net_write tests for it.
    net->peer_length = 0;
}

// For TCP this is -1 once the client has been dropped, so callers must expect a negative
// descriptor.
int tool_net_data_fd(const ToolNet &net) { return net.kind == ToolNetKind::Tcp ? net.client : net.socket; }

// A result of 0 means nothing to read now, not the end of the tool's work: a client that left is
// dropped here and also gives 0. Only -1 is a failure.
ssize_t tool_net_read(ToolNet *net, uint8_t *bytes, size_t n) {
    if (net->kind == ToolNetKind::Udp) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t got = recvfrom(net->socket, bytes, n, 0, reinterpret_cast<sockaddr *>(&from), &length);
        if (got >= 0) {
            // Each datagram, even an empty one, makes its sender the peer, so tool_net_write
            // answers whoever sent last.
            net->peer = from;
            net->peer_length = length;
            return got;
        }
        // An earlier answer met a closed port: nothing to read, and no failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED) return 0;
        return -1;
    }
    if (net->client < 0) return 0;
    const ssize_t got = read(net->client, bytes, n);
    if (got > 0) return got;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    // On a TCP stream a read of 0 bytes means the other side has finished sending.
    if (got == 0) {
        tool_net_drop(net, "closed the connection");
        return 0;
    }
    if (peer_gone(errno)) {
        drop_gone(net, errno);
        return 0;
    }
    return -1;
}

ssize_t tool_net_write(ToolNet *net, const uint8_t *bytes, size_t n, int wait_ms) {
    const int fd = tool_net_data_fd(*net);
    // Without a TCP client, or before a UDP peer is known, the bytes are discarded and 0 is
    // returned.
    if (fd < 0 || net->peer_length == 0) return 0;
    size_t done = 0;
    while (done < n) {
        // UDP sends all n bytes as one datagram. TCP may take only part: if 60 of 100 bytes go
        // out, the next round sends the 40 from offset 60. MSG_NOSIGNAL makes a closed connection
        // show up as EPIPE instead of SIGPIPE.
        const ssize_t w = net->kind == ToolNetKind::Udp
                              ? sendto(fd, bytes, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&net->peer),
                                       net->peer_length)
                              : send(fd, bytes + done, n - done, MSG_NOSIGNAL);
        if (w >= 0) {
            done += net->kind == ToolNetKind::Udp ? n : static_cast<size_t>(w);
            continue;
        }
        if (errno == EINTR) continue;
        // An ICMP refusal of an earlier datagram is reported on this call. It ends the write with
        // 0 bytes done, not with a failure.
        if (net->kind == ToolNetKind::Udp && errno == ECONNREFUSED) break;
        if (net->kind == ToolNetKind::Tcp && peer_gone(errno)) {
            drop_gone(net, errno);
            break;
        }
        // Any other error gives -1, even if part of the bytes has already been sent.
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        pollfd p{fd, POLLOUT, 0};
        // wait_ms limits each wait for room, not the whole call, so a write that goes out in
        // pieces can wait several times. On a timeout, or with wait_ms of 0 or less, the caller
        // gets a short count.
        if (wait_ms <= 0 || poll(&p, 1, wait_ms) <= 0) break;
    }
    return static_cast<ssize_t>(done);
}

// Says nothing on standard error, unlike tool_net_drop. Setting both descriptors to -1 makes a
// second call harmless, where closing again could hit a reused descriptor number.
void tool_net_close(ToolNet *net) {
    if (net->client >= 0) close(net->client);
    if (net->socket >= 0) close(net->socket);
    net->client = net->socket = -1;
    net->peer_length = 0;
}
