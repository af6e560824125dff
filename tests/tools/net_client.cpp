// SPDX-License-Identifier: BSD-3-Clause
#include "net_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

// Opens plain sockets to ports named in the block's own notation, and starts the bridge that
// serves a device under such a name. The name bridge_start returns can go straight to net_connect,
// which gets the port number from net_port_of. net_wait_closed then watches the connected
// descriptor for the peer's end.
int net_port_of(const std::string &name) {
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos) return 0;
    return std::atoi(name.c_str() + colon + 1);
}

int net_connect(const std::string &name) {
    const bool udp = name.rfind("udp:", 0) == 0;
    if (!udp && name.rfind("tcp:", 0) != 0) {
        errno = EINVAL;
        return -1;
    }
    // The last colon ends the host, since an IPv6 address has colons of its own: "udp:[::1]:5000"
    // gives "[::1]" here and "::1" once the brackets are off.
    std::string host = name.substr(4, name.rfind(':') - 4);
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const int port = net_port_of(name);
    sockaddr_storage peer{};
    socklen_t length = 0;
    auto &v4 = reinterpret_cast<sockaddr_in &>(peer);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(peer);
    // Only numeric addresses parse, so a host name ends in EINVAL without a lookup.
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof v6;
    } else {
        errno = EINVAL;
        return -1;
    }
    const int fd = socket(peer.ss_family, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&peer), length) != 0) {
        // close() may change errno, and the caller is to see why connect() failed.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    const int on = 1;
    // Otherwise Nagle's algorithm could hold a small write back until earlier data is
    // acknowledged.
    if (!udp) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool net_wait_closed(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char bytes[256];
    for (;;) {
        const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        // Checked after the read, so even a zero timeout makes one attempt.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string bridge_start(Child *child, const std::string &device, int baud, std::string *why) {
    const std::string tag = "ser2net-bridge: listening on ";
    if (child_start(child, KORVANE_SER2NET_BRIDGE, {"0", device, std::to_string(baud)}) != 0) {
        *why = "cannot start " KORVANE_SER2NET_BRIDGE;
        return "";
    }
    const std::string line = child_read_line(child, std::chrono::seconds(15));
    // On any other first line the child is stopped here, and `why` gets that line and its error
    // output.
    if (line.rfind(tag, 0) == 0) return line.substr(tag.size());
    *why = line + child_stop(child, SIGTERM, std::chrono::seconds(5)).err;
    return "";
}
