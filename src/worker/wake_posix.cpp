// SPDX-License-Identifier: BSD-3-Clause
// The wake-up on Linux: an eventfd, whose count stays non-zero (readable)
// from the first signal until a read takes it.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "worker/wake.h"

namespace {

int fd_of(const WorkerWake *wake) {
    return wake->handle >= 0 && wake->handle <= INT_MAX ? static_cast<int>(wake->handle) : -1;
}

}  // namespace

int32_t WorkerWakeOpen(WorkerWake *wake, int32_t *error) {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    wake->handle = fd >= 0 ? fd : kWorkerWakeInvalid;
    if (fd < 0 && error) *error = errno;
    return fd >= 0 ? 0 : -1;
}

void WorkerWakeSignal(WorkerWake *wake) {
    const int fd = fd_of(wake);
    if (fd < 0) return;
    const uint64_t one = 1;
    // EAGAIN only at a count near 2^64: it is ready all the same.
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

int32_t WorkerWakeWait(WorkerWake *wake, int32_t timeout_ms) {
    pollfd p{fd_of(wake), POLLIN, 0};
    // A signal cuts the wait short; the caller looks again.
    return poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

void WorkerWakeClear(WorkerWake *wake) {
    const int fd = fd_of(wake);
    if (fd < 0) return;
    uint64_t count;
    // Non-blocking: EAGAIN when it was not ready.
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void WorkerWakeClose(WorkerWake *wake) {
    const int fd = fd_of(wake);
    if (fd >= 0) close(fd);
    wake->handle = kWorkerWakeInvalid;
}
