// SPDX-License-Identifier: BSD-3-Clause
#include "line/serial/speed_linux.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace {

// A signal can interrupt the request before it is done; only that failure is tried again.
int ioctl_retry(int fd, unsigned long request, termios2 *t) {
    int r;
    do r = ioctl(fd, request, t);
    while (r != 0 && errno == EINTR);
    return r;
}

}  // namespace

int line_speed_set(int fd, uint32_t speed) {
    termios2 t{};
    if (ioctl_retry(fd, TCGETS2, &t) != 0) return -1;
    // The input speed has its own field, IBSHIFT bits above the output one. Both are cleared and
    // set to BOTHER, which makes the kernel take the numbers in c_ospeed and c_ispeed instead of a
    // B constant.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = speed;
    t.c_ispeed = speed;
    return ioctl_retry(fd, TCSETS2, &t) == 0 ? 0 : -1;
}

int line_speed_get(int fd, uint32_t *output, uint32_t *input) {
    termios2 t{};
    if (ioctl_retry(fd, TCGETS2, &t) != 0) return -1;
    *output = t.c_ospeed;
    *input = t.c_ispeed;
    return 0;
}

std::size_t line_settings_size() { return sizeof(termios2); }

int line_settings_save(int fd, uint8_t *record) {
    termios2 t{};
    if (ioctl_retry(fd, TCGETS2, &t) != 0) return -1;
    // Copied bytewise, since a uint8_t record need not be aligned for a termios2.
    std::memcpy(record, &t, sizeof t);
    return 0;
}

int line_settings_restore(int fd, const uint8_t *record) {
    termios2 t{};
    std::memcpy(&t, record, sizeof t);
    return ioctl_retry(fd, TCSETS2, &t) == 0 ? 0 : -1;
}
