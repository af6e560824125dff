// Line speeds outside the B-constant table, through the kernel's termios2
// records. Kept apart from port_posix.cpp because the kernel's termios
// headers clash with the C library's <termios.h>.
#pragma once

#include <cstdint>

// Sets the output and input speed of the terminal on `fd` to `speed` bits
// per second, leaving every other setting as it is. 0, or -1 when refused.
int line_speed_set(int fd, uint32_t speed);

// Reads back the output and input speeds the driver reports in bits per
// second (the rate it really makes, which may differ from the one asked
// for). 0, or -1 when they cannot be read.
int line_speed_get(int fd, uint32_t *output, uint32_t *input);
