// SPDX-License-Identifier: BSD-3-Clause
// Puts a terminal into the state a fresh one starts in, and worse: flow
// control, line editing, echo, signals, translation, 7 data bits with parity,
// hardware handshake, hang-up on close. A port must undo all of it.
#pragma once

#include <termios.h>

inline bool make_cooked(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    t.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP | BRKINT | INPCK;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CLOCAL);
    t.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
    cfsetospeed(&t, B1200);
    cfsetispeed(&t, B1200);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}
