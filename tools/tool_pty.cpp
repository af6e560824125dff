// SPDX-License-Identifier: BSD-3-Clause
#include "tool_pty.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Builds the terminal pair an emulator serves, optionally publishes it under a symbolic link, and
// tracks which programs hold the slave. tool_pty_open fills the ToolPty that the later calls
// share; tool_pty_openers then drains its inotify queue to keep the opener count current, and
// tool_pty_close undoes whatever was set up. Descriptors are stored as soon as they exist, so a
// failed open still leaves them for tool_pty_close to release.
int tool_make_raw(int fd, speed_t speed) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return -1;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (speed != B0 && (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)) return -1;
    return tcsetattr(fd, TCSANOW, &t);
}

namespace {

// lstat looks at the link itself, so a dangling link is found and replaced too. If lstat fails for
// any reason, symlink decides and reports the error.
int make_link(const char *program, const std::string &target, const std::string &link) {
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "%s: %s exists and is not a symbolic link; not replaced\n", program, link.c_str());
            return -1;
        }
        if (unlink(link.c_str()) != 0) {
            std::fprintf(stderr, "%s: cannot replace %s: %s\n", program, link.c_str(), std::strerror(errno));
            return -1;
        }
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", program, link.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

int tool_pty_open(const char *program, const std::string &link, ToolPty *pty) {
    char name[256];
    if (openpty(&pty->master, &pty->slave, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "%s: cannot create a pseudo-terminal: %s\n", program, std::strerror(errno));
        return -1;
    }
    pty->slave_path = name;
    const int flags = fcntl(pty->master, F_GETFL);
    if (tool_make_raw(pty->slave, B0) != 0 || flags < 0 || fcntl(pty->master, F_SETFL, flags | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "%s: cannot configure %s: %s\n", program, name, std::strerror(errno));
        return -1;
    }
    if (!link.empty()) {
        if (make_link(program, pty->slave_path, link) != 0) return -1;
        // Recorded only once the link is made, so that tool_pty_close never considers a path we
        // were refused.
        pty->link = link;
    }
    pty->program = program;
    // Our own slave descriptor was opened before the watch exists, so it is not counted in
    // `openers`.
    pty->watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (pty->watch >= 0 && inotify_add_watch(pty->watch, name, IN_OPEN | IN_CLOSE) < 0) {
        close(pty->watch);
        pty->watch = -1;
    }
    if (pty->watch < 0)
        std::fprintf(stderr, "%s: cannot watch %s for opens and closes (%s); exclusive mode that a program "
                     "leaves set on it stays set\n", program, name, std::strerror(errno));
    return 0;
}

int tool_pty_openers(ToolPty *pty) {
    if (pty->watch < 0) return 0;
    int opens = 0;
    bool closed = false;
    alignas(inotify_event) char events[4096];
    ssize_t n;
    // The watch is non-blocking: the loop ends when the queue is empty instead of waiting for the
    // next event.
    while ((n = read(pty->watch, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const inotify_event *e = reinterpret_cast<const inotify_event *>(events + at);
            if ((e->mask & IN_OPEN) != 0) {
                ++pty->openers;
                ++opens;
            }
            // A close whose open was never counted must not take the count below zero.
            if ((e->mask & IN_CLOSE) != 0 && pty->openers > 0) {
                --pty->openers;
                closed = true;
            }
            // Records vary in size: `len` bytes of name may follow the fixed header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    int exclusive = 0;
    // Judged after the whole batch: open, close, open from zero leaves `openers` at 1, so the mode
    // is left alone and 2 is returned. Our open slave descriptor lets the ioctls work even while
    // exclusive mode bars new opens.
    if (closed && pty->openers == 0 && ioctl(pty->slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        ioctl(pty->slave, TIOCNXCL);
        std::fprintf(stderr, "%s: the program that had %s left it in exclusive use when it ended; cleared, so "
                     "that it opens again\n", pty->program, pty->slave_path.c_str());
    }
    return opens;
}

void tool_pty_close(ToolPty *pty) {
    if (!pty->link.empty()) {
        char target[4096];
        // readlink adds no terminator, hence the byte kept free for it.
        const ssize_t n = readlink(pty->link.c_str(), target, sizeof target - 1);
        if (n >= 0) {
            target[n] = '\0';
            if (pty->slave_path == target) unlink(pty->link.c_str());
        }
        pty->link.clear();
    }
    if (pty->watch >= 0) close(pty->watch);
    if (pty->slave >= 0) close(pty->slave);
    if (pty->master >= 0) close(pty->master);
    // With the descriptors at -1 and the link cleared, a second call does nothing.
    pty->master = pty->slave = pty->watch = -1;
}
