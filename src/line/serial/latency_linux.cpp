// SPDX-License-Identifier: BSD-3-Clause
// The driver's latency on Linux. A USB serial adapter's driver holds what it
// receives until its latency timer runs out (16 ms by default on ftdi_sio),
// which caps a request/answer loop far below what the line could carry; the
// timer is an attribute in sysfs, found from the device's number. Other
// serial drivers take ASYNC_LOW_LATENCY through TIOCSSERIAL instead.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "line/serial/latency.h"
#include "line/serial/port.h"
#include "line/serial/small_file_posix.h"

namespace {

// The usb-serial port device holds the timer; /sys/dev/char leads from the
// tty's number to the tty, whose `device` is that port.
bool timer_path(uint64_t node, char *path, std::size_t size) {
    const dev_t number = static_cast<dev_t>(node);
    return std::snprintf(path, size, "/sys/dev/char/%u:%u/device/latency_timer", major(number), minor(number)) <
           static_cast<int>(size);
}

// The timer in ms, or -1 when there is none that can be read.
int read_timer(const char *path) {
    char text[16];
    if (!small_file_read(path, text, sizeof text)) return -1;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || value < 0 || value > 255) return -1;
    return static_cast<int>(value);
}

// Writes the timer as the shell would: the whole value, from the start.
bool write_timer(const char *path, int value) {
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    char text[8];
    const int length = std::snprintf(text, sizeof text, "%d", value);
    ssize_t n;
    do n = write(fd, text, static_cast<std::size_t>(length));
    while (n < 0 && errno == EINTR);
    close(fd);
    return n == length;
}

int fd_of(const ComPort *port) {
    return port->handle >= 0 && port->handle <= INT_MAX ? static_cast<int>(port->handle) : -1;
}

bool lower_timer(ComPort *port) {
    char path[96];
    if (port->node == 0 || !timer_path(port->node, path, sizeof path)) return false;
    const int was = read_timer(path);
    if (was < 0 || was <= kComPortLatencyTimerMs) return false;
    // A timer that cannot be written (no permission) stays as the driver has it.
    if (!write_timer(path, kComPortLatencyTimerMs) || read_timer(path) != kComPortLatencyTimerMs) return false;
    port->latency.timer_node = port->node;
    port->latency.timer_was = was;
    port->latency.timer_lowered = 1;
    return true;
}

bool set_async_low_latency(ComPort *port, int fd) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) return false;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &serial) != 0) return false;
    serial_struct kept{};
    if (ioctl(fd, TIOCGSERIAL, &kept) != 0 || (kept.flags & ASYNC_LOW_LATENCY) == 0) return false;
    port->latency.async_set = 1;
    return true;
}

}  // namespace

int32_t ComPortLowerLatency(ComPort *port) {
    const int fd = fd_of(port);
    if (fd < 0) return 0;
    const bool timer = lower_timer(port);
    const bool async = set_async_low_latency(port, fd);
    return timer || async ? 1 : 0;
}

void latency_restore(ComPort *port, int fd) {
    if (port->latency.async_set && fd >= 0) {
        serial_struct serial{};
        if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
            serial.flags &= ~ASYNC_LOW_LATENCY;
            ioctl(fd, TIOCSSERIAL, &serial);
        }
    }
    char path[96];
    // A device that went away has no timer left to put back.
    if (port->latency.timer_lowered && timer_path(port->latency.timer_node, path, sizeof path))
        write_timer(path, port->latency.timer_was);
    port->latency = ComPortLatency{};
}
