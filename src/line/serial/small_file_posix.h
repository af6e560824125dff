// SPDX-License-Identifier: BSD-3-Clause
// Reading the kernel's small files (/proc, sysfs attributes) whole, with a
// buffer of the caller's.
#pragma once

#include <cstddef>

// Reads the file at `path` into `text` (at most size - 1 bytes, then a NUL).
// false when it cannot be read.
bool small_file_read(const char *path, char *text, std::size_t size);
