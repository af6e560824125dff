// SPDX-License-Identifier: BSD-3-Clause
#include "line/serial/small_file_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// One successful read supplies all the text, and only a signal repeats it. A zero size is refused
// first because size - 1 would wrap round.
bool small_file_read(const char *path, char *text, std::size_t size) {
    if (size == 0) return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n;
    do n = read(fd, text, size - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return false;
    text[n] = '\0';
    return true;
}
