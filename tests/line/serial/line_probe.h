// SPDX-License-Identifier: BSD-3-Clause
// The device-side view of a terminal's line speed, read with the kernel's own
// termios2 record (apart from <termios.h>, whose record clashes with it).
#pragma once

#include <cstdint>

struct LineSpeed {
    uint32_t output;      // bits per second the driver reports
    uint32_t input;
    bool other_rate;      // the rate is given as a number, not a B constant
};

// Reads the speeds of the terminal on `fd`. False when they cannot be read.
bool line_probe(int fd, LineSpeed *speed);
