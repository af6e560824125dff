// SPDX-License-Identifier: BSD-3-Clause
// Line speeds outside the B-constant table, and the whole of a terminal's
// settings, through the kernel's termios2 records. Kept apart from
// port_posix.cpp because the kernel's termios headers clash with the C
// library's <termios.h>.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets the output and input speed of the terminal on `fd` to `speed` bits
// per second, leaving every other setting as it is. 0, or -1 when refused.
int line_speed_set(int fd, uint32_t speed);

// Reads back the output and input speeds the driver reports in bits per
// second (the rate it really makes, which may differ from the one asked
// for). 0, or -1 when they cannot be read.
int line_speed_get(int fd, uint32_t *output, uint32_t *input);

// Bytes a saved copy of all the settings takes.
std::size_t line_settings_size();
// Copies all the settings of the terminal on `fd` (flags, control
// characters, speeds of any value) into `record`, which holds at least
// line_settings_size() bytes. 0, or -1 when they cannot be read.
int line_settings_save(int fd, uint8_t *record);
// Puts saved settings back at once. 0, or -1 when refused.
int line_settings_restore(int fd, const uint8_t *record);
