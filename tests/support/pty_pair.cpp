// SPDX-License-Identifier: BSD-3-Clause
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

// Makes pseudo-terminal pairs for tests and moves bytes over their descriptors. Both descriptors
// stay in the Pty until they are closed, and -1 then marks a closed side, so closing twice does
// nothing. fd_read_for is built on fd_read_available, which does one poll and at most one read.
bool pty_open(Pty *pty) {
    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    termios t{};
    tcgetattr(slave, &t);
    // Without raw mode the terminal would echo input, hold it back until a newline and translate
    // some bytes.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // Programs started later with exec do not inherit these descriptors, so they cannot keep the
    // pair open after the test closes it.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    pty->master = master;
    pty->slave = slave;
    pty->slave_path = name;
    return true;
}

void pty_close_slave(Pty *pty) {
    if (pty->slave >= 0) close(pty->slave);
    pty->slave = -1;
}

void pty_close(Pty *pty) {
    pty_close_slave(pty);
    if (pty->master >= 0) close(pty->master);
    pty->master = -1;
}

bool fd_write_all(int fd, const void *bytes, size_t count) {
    const char *p = static_cast<const char *>(bytes);
    while (count > 0) {
        const ssize_t n = write(fd, p, count);
        if (n > 0) {
            p += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

size_t fd_read_available(int fd, std::string *out, std::chrono::milliseconds wait) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(wait.count())) <= 0 || !(pfd.revents & POLLIN)) return 0;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return 0;
    out->append(buf, static_cast<size_t>(n));
    return static_cast<size_t>(n);
}

std::string fd_read_for(int fd, size_t want, std::chrono::milliseconds timeout) {
    std::string text;
    auto last = std::chrono::steady_clock::now();
    // The timeout limits silence, not total time: with 100 ms, a byte every 50 ms keeps the loop
    // going until want is reached.
    while (text.size() < want && std::chrono::steady_clock::now() - last < timeout) {
        if (fd_read_available(fd, &text, std::chrono::milliseconds(10)) > 0)
            last = std::chrono::steady_clock::now();
    }
    return text;
}
