// SPDX-License-Identifier: BSD-3-Clause
#include "line_probe.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

// Asks the terminal's driver for its current rates through TCGETS2, and leaves `speed` untouched
// when that fails.
bool line_probe(int fd, LineSpeed *speed) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    speed->output = t.c_ospeed;
    speed->input = t.c_ispeed;
    speed->other_rate = (t.c_cflag & CBAUD) == BOTHER;
    return true;
}
