// The port operations on a POSIX terminal device (termios). The handle is
// the file descriptor.
//
// What can block and for how long: reads never wait (the descriptor stays
// non-blocking). A write waits while the device accepts its bytes and while
// they leave the driver, but gives up once the device has taken nothing for
// kStallMs; a device that has gone away (EIO, hang-up) fails at once.
#include "serial/port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "serial/speed_linux.h"

namespace {

// A write gives up when the device has taken no byte for this long. Far
// longer than one character takes at any usable speed (0.2 s at 50 bit/s).
constexpr int kStallMs = 2000;
// Longest single wait inside a write, so that the stall clock is looked at.
constexpr int kWaitSliceMs = 50;
// A driver may make only the nearest rate it can; a serial line still works
// when the two ends differ by a few percent, so up to 3 % counts as done.
constexpr uint64_t kSpeedTolerancePercent = 3;

struct StandardSpeed {
    uint32_t rate;
    speed_t code;
};

constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

const StandardSpeed *standard_speed(uint32_t rate) {
    for (const StandardSpeed &s : kStandardSpeeds)
        if (s.rate == rate) return &s;
    return nullptr;
}

int fd_of(ComPortHandle handle) {
    return handle >= 0 && handle <= INT_MAX ? static_cast<int>(handle) : -1;
}

long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int ioctl_int(int fd, unsigned long request, int *value) {
    int r;
    do r = ioctl(fd, request, value);
    while (r != 0 && errno == EINTR);
    return r;
}

// Closes a descriptor that never became the port's handle.
int refuse(ComPortHandle *port, int fd) {
    if (fd >= 0) close(fd);
    *port = kComPortInvalid;
    return -1;
}

void make_raw(termios *t) {
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | INPCK | IMAXBEL | IUCLC);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    t->c_cflag |= CS8 | CREAD | CLOCAL;
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
}

// tcsetattr succeeds when any one of the changes took, so what the driver
// kept is read back.
bool settings_held(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    const tcflag_t iflag_off = IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK;
    const tcflag_t lflag_off = ECHO | ICANON | ISIG | IEXTEN;
    const tcflag_t cflag_off = PARENB | CSTOPB | CRTSCTS | HUPCL;
    return (t.c_iflag & iflag_off) == 0 && (t.c_oflag & OPOST) == 0 && (t.c_lflag & lflag_off) == 0 &&
           (t.c_cflag & CSIZE) == CS8 && (t.c_cflag & cflag_off) == 0 &&
           (t.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL);
}

bool speed_close_to(uint32_t got, uint32_t wanted) {
    const uint64_t diff = got > wanted ? got - wanted : wanted - got;
    return diff * 100 <= static_cast<uint64_t>(wanted) * kSpeedTolerancePercent;
}

bool speed_held(int fd, uint32_t speed) {
    uint32_t output = 0, input = 0;
    if (line_speed_get(fd, &output, &input) != 0) return false;
    return speed_close_to(output, speed) && speed_close_to(input, speed);
}

int configure(int fd, uint32_t speed) {
    // Speed 0 would mean "hang up" to the driver, not a line speed.
    if (speed == 0) return -1;
    termios t{};
    if (tcgetattr(fd, &t) != 0) return -1;
    make_raw(&t);
    const StandardSpeed *standard = standard_speed(speed);
    if (standard && (cfsetospeed(&t, standard->code) != 0 || cfsetispeed(&t, standard->code) != 0))
        return -1;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return -1;
    if (!standard && line_speed_set(fd, speed) != 0) return -1;
    return settings_held(fd) && speed_held(fd, speed) ? 0 : -1;
}

// Watches a write that has to wait: progress is any byte the device takes.
struct StallClock {
    long long since;   // ms when the wait without progress began; -1: none yet
    int queued;        // bytes the driver still held at the last look
};

void stall_progress(StallClock *clock) { clock->since = -1; }

bool stalled(StallClock *clock) {
    const long long now = now_ms();
    if (clock->since < 0) clock->since = now;
    return now - clock->since >= kStallMs;
}

// Waits for room in the driver's output buffer. 0 when there may be room,
// -1 when the device has gone away or has taken nothing for kStallMs.
int wait_writable(int fd, StallClock *clock) {
    pollfd p{fd, POLLOUT, 0};
    const int r = poll(&p, 1, kWaitSliceMs);
    if (r < 0 && errno != EINTR) return -1;
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
    if (r == 0) {
        // A slow line drains its buffer without making room for a while.
        int queued = 0;
        if (ioctl_int(fd, TIOCOUTQ, &queued) == 0 && queued < clock->queued) stall_progress(clock);
        clock->queued = queued;
    }
    // Also after a "writable" that the next write does not bear out.
    return stalled(clock) ? -1 : 0;
}

// Returns once the driver has sent everything: 0, or -1 when the device
// stopped sending. tcdrain alone can wait for ever on a device that takes
// nothing, so it is called only once the driver's queue is empty and only
// the hardware's own small buffer is left.
int drain(int fd, StallClock *clock) {
    clock->queued = INT_MAX;
    for (;;) {
        int queued = 0;
        if (ioctl_int(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        if (queued < clock->queued) stall_progress(clock);
        clock->queued = queued;
        if (stalled(clock)) return -1;
        poll(nullptr, 0, 1);
    }
    int r;
    do r = tcdrain(fd);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

}  // namespace

int32_t ComPortOpen(ComPortHandle *port, const char *name, uint32_t speed) {
    if (strnlen(name, kComPortNameMax + 1) > static_cast<size_t>(kComPortNameMax)) return -1;
    // A bare name ("ttyUSB0") is a device in /dev; a path is used as it is.
    char path[100];
    std::snprintf(path, sizeof path, name[0] == '/' ? "%s" : "/dev/%s", name);

    int fd;
    do fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return refuse(port, -1);
    // Not a terminal: never written to, refused like a missing device.
    termios probe{};
    if (tcgetattr(fd, &probe) != 0) return refuse(port, fd);
    // The lock first, so that a device in use elsewhere is left untouched.
    // TIOCEXCL alone does not keep out root; the lock does.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(port, fd);
    ioctl(fd, TIOCEXCL);
    *port = fd;
    const int configured = configure(fd, speed);
    // After the settings: a driver raises DTR and RTS again when a line
    // leaves speed 0. Devices without modem lines (pseudo-terminals) refuse
    // this; so be it.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
    return configured;
}

int32_t ComPortWrite(ComPortHandle *port, const uint8_t *bytes, int32_t count) {
    const int fd = fd_of(*port);
    if (fd < 0 || count < 0 || (count > 0 && !bytes)) return -1;
    StallClock clock{-1, INT_MAX};
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int32_t>(n);
            stall_progress(&clock);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN) {
            if (wait_writable(fd, &clock) != 0) return -1;
            continue;
        }
        return -1;
    }
    stall_progress(&clock);
    return drain(fd, &clock) == 0 ? count : -1;
}

int32_t ComPortRead(ComPortHandle *port, uint8_t *buffer, int32_t most) {
    const int fd = fd_of(*port);
    if (fd < 0 || most <= 0 || !buffer) return -1;
    for (;;) {
        const ssize_t n = read(fd, buffer, static_cast<size_t>(most));
        if (n > 0) return static_cast<int32_t>(n);
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

int32_t ComPortClose(ComPortHandle *port) {
    const int fd = fd_of(*port);
    if (fd < 0) return 0;
    ioctl(fd, TIOCNXCL);
    // A write that gave up left bytes queued; the close would wait for them.
    tcflush(fd, TCOFLUSH);
    close(fd);
    return 0;
}
