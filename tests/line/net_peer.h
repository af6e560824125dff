// SPDX-License-Identifier: BSD-3-Clause
// The far end of a network line in the tests: a TCP listener or a UDP socket
// on the loopback interface, on a port the system picks, played by the test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

struct NetPeer {
    int listener = -1;   // TCP: the test's listening socket
    int conn = -1;       // TCP: the accepted connection; UDP: the bound socket
    bool datagram = false;
    int family = AF_INET;
    uint16_t port = 0;

    // Binds 127.0.0.1 (or [::1]) on port 0 and reads the port back.
    bool start(bool udp, bool v6 = false) {
        datagram = udp;
        family = v6 ? AF_INET6 : AF_INET;
        const int fd = socket(family, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        if (fd < 0) return false;
        // So that a test may listen on the port again while the old
        // connection's end waits out its time.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage a{};
        socklen_t size = bind_any_port(&a);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), size) != 0 || (!udp && listen(fd, 4) != 0)) {
            close(fd);
            return false;
        }
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size);
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
        (udp ? conn : listener) = fd;
        return true;
    }

    std::string name() const {
        const std::string host = family == AF_INET6 ? "[::1]" : "127.0.0.1";
        return std::string(datagram ? "udp:" : "tcp:") + host + ":" + std::to_string(port);
    }

    // TCP: takes the line's connection, waiting at most `ms`.
    bool accept_line(int ms = 2000) {
        if (datagram) return true;
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        conn = accept(listener, nullptr, nullptr);
        return conn >= 0;
    }

    // UDP: the address the last datagram came from, answered by send_bytes.
    sockaddr_storage from{};
    socklen_t from_size = 0;

    bool send_bytes(const std::string &bytes) {
        if (datagram)
            return sendto(conn, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&from), from_size) ==
                   static_cast<ssize_t>(bytes.size());
        return ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // What arrives until `want` bytes have come or `ms` has passed.
    std::string receive(size_t want, int ms = 1000) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p{conn, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[2048];
            from_size = sizeof from;
            const ssize_t n = datagram ? recvfrom(conn, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_size)
                                       : recv(conn, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    // The peer goes away: the connection and the listener, or the UDP socket.
    void gone() {
        if (conn >= 0) close(conn);
        if (listener >= 0) close(listener);
        conn = listener = -1;
    }

    ~NetPeer() { gone(); }

  private:
    socklen_t bind_any_port(sockaddr_storage *a) const {
        if (family == AF_INET6) {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(a);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            return sizeof(sockaddr_in6);
        }
        auto *v4 = reinterpret_cast<sockaddr_in *>(a);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof(sockaddr_in);
    }
};
