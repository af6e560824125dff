// SPDX-License-Identifier: BSD-3-Clause
// The port operations on a POSIX terminal device (termios). The handle is
// the file descriptor.
//
// What can block and for how long: reads never wait (the descriptor stays
// non-blocking). A write waits while the device accepts its bytes and while
// they leave the driver, but gives up once the device has taken nothing for
// kComPortStallMs; a device that has gone away (EIO, hang-up) fails at once.
// The close waits for queued output within its bound (port.h).
#include "line/serial/port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "line/serial/latency.h"
#include "line/serial/small_file_posix.h"
#include "line/serial/speed_linux.h"
#include "line/serial/termios_settings.h"

namespace {

// Longest single wait inside a write, so that the stall clock is looked at.
constexpr int kWaitSliceMs = 50;

// Character devices that are never a line to a device, by number: the
// virtual consoles (major 4 below the serial ports' minors), /dev/tty,
// /dev/console, and /dev/ptmx, which makes a new pseudo-terminal at each
// open.
constexpr unsigned kConsoleMajor = 4;
constexpr unsigned kConsoleMinors = 64;
constexpr unsigned kTtyAuxMajor = 5;
constexpr unsigned kTtyMinor = 0;
constexpr unsigned kSystemConsoleMinor = 1;
constexpr unsigned kPtmxMinor = 2;
// Where sysfs lists the kernel's consoles and every terminal's number.
constexpr const char *kTtyClass = "/sys/class/tty";

static_assert(sizeof(ComPortSaved::settings) >= 44, "a termios2 record fits the saved settings");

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

int fd_of(const ComPort *port) {
    return port->handle >= 0 && port->handle <= INT_MAX ? static_cast<int>(port->handle) : -1;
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

void fault(ComPort *port, ComPortStep step, int code, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

void fault(ComPort *port, ComPortStep step, int code, const char *format, ...) {
    port->fault.step = step;
    port->fault.code = code;
    va_list args;
    va_start(args, format);
    std::vsnprintf(port->fault.reason, sizeof port->fault.reason, format, args);
    va_end(args);
}

// The system's words for errno `code`.
void system_fault(ComPort *port, ComPortStep step, int code) {
    char text[kComPortReasonSize];
    // GNU strerror_r may return its own static text instead of filling ours.
    const char *words = strerror_r(code, text, sizeof text);
    fault(port, step, code, "%s", words);
}

// Closes a descriptor that never became the port's handle.
int refuse(ComPort *port, int fd) {
    if (fd >= 0) close(fd);
    port->handle = kComPortInvalid;
    return -1;
}

// The controlling terminal's device number, or 0 when there is none. Read
// from the kernel's own status line, so that nothing is opened for it.
dev_t controlling_terminal() {
    char text[1024];
    if (!small_file_read("/proc/self/stat", text, sizeof text)) return 0;
    // After the command name in parentheses: state, ppid, pgrp, session, tty_nr.
    const char *p = std::strrchr(text, ')');
    if (!p) return 0;
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    unsigned tty_nr = 0;
    if (std::sscanf(p + 1, " %c %d %d %d %u", &state, &ppid, &pgrp, &session, &tty_nr) != 5) return 0;
    const unsigned major_nr = (tty_nr >> 8) & 0xfff;
    const unsigned minor_nr = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
    return tty_nr ? makedev(major_nr, minor_nr) : 0;
}

// A program started in a session of its own (setsid) on a terminal has no
// controlling terminal, yet reads and writes that terminal.
bool standard_terminal(dev_t device) {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st{};
        if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device && isatty(fd)) return true;
    }
    return false;
}

// One of the kernel's consoles (a serial console, ttyS0 on many servers and
// boards): `tty_class`/console/active names them ("tty0 ttyS0"), and
// `tty_class`/NAME/dev holds each one's number ("4:64").
bool kernel_console(dev_t device, const char *tty_class) {
    char path[256];
    char active[256];
    if (std::snprintf(path, sizeof path, "%s/console/active", tty_class) >= static_cast<int>(sizeof path) ||
        !small_file_read(path, active, sizeof active))
        return false;
    char *rest = active;
    while (const char *name = strsep(&rest, " \t\n")) {
        if (name[0] == '\0' || name[0] == '.' || std::strchr(name, '/')) continue;
        char number[32];
        unsigned major_nr = 0, minor_nr = 0;
        if (std::snprintf(path, sizeof path, "%s/%s/dev", tty_class, name) < static_cast<int>(sizeof path) &&
            small_file_read(path, number, sizeof number) &&
            std::sscanf(number, "%u:%u", &major_nr, &minor_nr) == 2 && makedev(major_nr, minor_nr) == device)
            return true;
    }
    return false;
}

int refuse_console(ComPort *port, int fd, const char *reason) {
    fault(port, kComPortConsole, 0, "%s", reason);
    return refuse(port, fd);
}

constexpr tcflag_t kCharacterSizes[] = {CS5, CS6, CS7, CS8};

tcflag_t character_size(int data_bits) { return kCharacterSizes[data_bits - kLineDataBitsMin]; }

// Unix 98 pseudo-terminal slaves: majors 136 to 143.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajors = 8;

bool pseudo_terminal(uint64_t device) {
    const unsigned maj = major(static_cast<dev_t>(device));
    return maj >= kPtySlaveMajorFirst && maj < kPtySlaveMajorFirst + kPtySlaveMajors;
}

// What the driver is asked for and should hold for `line`. A
// pseudo-terminal's driver makes every character 8 bits without parity
// whatever it is asked (and some refuse being asked), as no wire carries
// its bytes; the program at its other end takes the framing from its user.
LineSettings expected_on(const LineSettings &line, uint64_t device) {
    LineSettings expected = line;
    if (pseudo_terminal(device)) {
        expected.data_bits = 8;
        expected.parity = kLineParityNone;
    }
    return expected;
}

bool speed_close_to(uint32_t got, uint32_t wanted) {
    const uint64_t diff = got > wanted ? got - wanted : wanted - got;
    return diff * 100 <= static_cast<uint64_t>(wanted) * kComPortSpeedTolerancePercent;
}

// 0 when the line runs raw with the framing and handshake of `line` at
// `speed`; otherwise -1 with the fault set.
int configure(ComPort *port, int fd, uint32_t speed, const LineSettings &line) {
    // Speed 0 would mean "hang up" to the driver, not a line speed.
    if (speed == 0) {
        fault(port, kComPortSpeed, 0, "0 bit/s is no line speed");
        return -1;
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        system_fault(port, kComPortSettings, errno);
        return -1;
    }
    const LineSettings asked = expected_on(line, port->device);
    termios_apply(&t, asked);
    const StandardSpeed *standard = standard_speed(speed);
    if (standard && (cfsetospeed(&t, standard->code) != 0 || cfsetispeed(&t, standard->code) != 0)) {
        system_fault(port, kComPortSpeed, errno);
        return -1;
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        system_fault(port, kComPortSettings, errno);
        return -1;
    }
    if (!standard && line_speed_set(fd, speed) != 0) {
        const int code = errno;
        char text[kComPortReasonSize];
        fault(port, kComPortSpeed, code, "the driver refused %u bit/s (%s)", speed,
              strerror_r(code, text, sizeof text));
        return -1;
    }
    // tcsetattr succeeds when any one of the changes took, so what the
    // driver kept is read back.
    termios kept{};
    const char *lost = tcgetattr(fd, &kept) != 0 ? "the settings" : termios_settings_lost(kept, asked);
    if (lost[0] != '\0') {
        char text[kLineSettingsTextSize];
        line_settings_text(line, text);
        fault(port, kComPortSettings, 0, "the driver did not keep %s of the line setting %s", lost, text);
        return -1;
    }
    uint32_t output = 0, input = 0;
    if (line_speed_get(fd, &output, &input) != 0 || !speed_close_to(output, speed) ||
        !speed_close_to(input, speed)) {
        fault(port, kComPortSpeed, 0,
              "the driver cannot make %u bit/s within %d %% (it makes %u bit/s out, %u bit/s in)", speed,
              kComPortSpeedTolerancePercent, output, input);
        return -1;
    }
    return 0;
}

// The device is gone when the driver says the line hung up.
bool hung_up(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// What an earlier fault said is no longer the reason.
int no_device(ComPort *port) {
    fault(port, kComPortLost, 0, "%s", kComPortNoDeviceReason);
    return -1;
}

int misused(ComPort *port) {
    fault(port, kComPortMisused, 0, "%s", kComPortMisusedReason);
    return -1;
}

void lost(ComPort *port, int code) {
    if (code)
        system_fault(port, kComPortLost, code);
    else
        fault(port, kComPortLost, 0, "the line hung up");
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
    return now - clock->since >= kComPortStallMs;
}

int give_up_stalled(ComPort *port) {
    fault(port, kComPortStalled, 0, "it has taken nothing for %d ms", kComPortStallMs);
    return -1;
}

// Waits for room in the driver's output buffer. 0 when there may be room,
// -1 when the device has gone away or has taken nothing for kComPortStallMs.
int wait_writable(ComPort *port, int fd, StallClock *clock) {
    pollfd p{fd, POLLOUT, 0};
    const int r = poll(&p, 1, kWaitSliceMs);
    if (r < 0 && errno != EINTR) {
        lost(port, errno);
        return -1;
    }
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        lost(port, 0);
        return -1;
    }
    if (r == 0) {
        // A slow line drains its buffer without making room for a while.
        int queued = 0;
        if (ioctl_int(fd, TIOCOUTQ, &queued) == 0 && queued < clock->queued) stall_progress(clock);
        clock->queued = queued;
    }
    // Also after a "writable" that the next write does not bear out.
    return stalled(clock) ? give_up_stalled(port) : 0;
}

// Sleeps while the line puts out `queued` bytes at `speed`: the drain looks
// again when they should have gone, not a fixed tick later. At most
// kWaitSliceMs, so that the stall clock is looked at.
void wait_wire_time(int queued, uint32_t speed, int32_t character_bits) {
    constexpr long long kSliceNs = static_cast<long long>(kWaitSliceMs) * 1000000;
    long long ns = speed > 0 ? static_cast<long long>(queued) * character_bits * 1000000000LL / speed : kSliceNs;
    if (ns > kSliceNs) ns = kSliceNs;
    // Not less than the time of one byte at the fastest usual speeds.
    if (ns < 10000) ns = 10000;
    timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&t, nullptr);
}

// Returns once the driver has sent everything: 0, or -1 when the device
// stopped sending. tcdrain alone can wait for ever on a device that takes
// nothing, so it is called only once the driver's queue is empty and only
// the hardware's own small buffer is left.
int drain(ComPort *port, int fd, StallClock *clock) {
    clock->queued = INT_MAX;
    for (;;) {
        int queued = 0;
        if (ioctl_int(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        if (queued < clock->queued) stall_progress(clock);
        clock->queued = queued;
        if (stalled(clock)) return give_up_stalled(port);
        wait_wire_time(queued, port->speed, port->character_bits);
    }
    int r;
    do r = tcdrain(fd);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        lost(port, errno);
        return -1;
    }
    return 0;
}

int queued_output(int fd) {
    int queued = 0;
    return ioctl_int(fd, TIOCOUTQ, &queued) == 0 && queued > 0 ? queued : 0;
}

// Puts `bytes` into the driver by `deadline`: the count it took.
int32_t write_by(int fd, const uint8_t *bytes, int32_t count, long long deadline) {
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        const long long left = deadline - now_ms();
        if (left <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs)) > 0 &&
            (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
            break;
    }
    return done;
}

}  // namespace

void termios_apply(termios *t, const LineSettings &line) {
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | INPCK | IGNPAR | IMAXBEL | IUCLC);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    t->c_cflag |= character_size(line.data_bits) | CREAD | CLOCAL;
    // A character whose parity is wrong reads as a 0 byte (INPCK without
    // IGNPAR or PARMRK), which no frame holds, so it is rejected, never
    // taken as some other character.
    if (line.parity != kLineParityNone) {
        t->c_cflag |= PARENB | (line.parity == kLineParityOdd ? PARODD : 0);
        t->c_iflag |= INPCK;
    }
    if (line.stop_bits == 2) t->c_cflag |= CSTOPB;
    if (line.flow == kLineFlowRtsCts) t->c_cflag |= CRTSCTS;
    // The frames are text: XON and XOFF never occur in them.
    if (line.flow == kLineFlowXonXoff) t->c_iflag |= IXON | IXOFF;
    // An input speed of its own, left by whoever used the line before, would
    // outlive a standard speed set below; without one it follows the output.
    t->c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
}

const char *termios_settings_lost(const termios &t, const LineSettings &line) {
    const tcflag_t iflag_off = IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK;
    const tcflag_t lflag_off = ECHO | ICANON | ISIG | IEXTEN;
    if ((t.c_iflag & iflag_off) != 0 || (t.c_oflag & OPOST) != 0 || (t.c_lflag & lflag_off) != 0 ||
        (t.c_cflag & HUPCL) != 0 || (t.c_cflag & (CREAD | CLOCAL)) != (CREAD | CLOCAL))
        return "raw settings";
    if ((t.c_cflag & CSIZE) != character_size(line.data_bits)) return "the data bits";
    const bool parity = line.parity != kLineParityNone;
    if (((t.c_cflag & PARENB) != 0) != parity || (parity && ((t.c_cflag & PARODD) != 0) !=
                                                                (line.parity == kLineParityOdd)))
        return "the parity";
    if (((t.c_cflag & CSTOPB) != 0) != (line.stop_bits == 2)) return "the stop bits";
    if (((t.c_cflag & CRTSCTS) != 0) != (line.flow == kLineFlowRtsCts)) return "the RTS/CTS handshake";
    const tcflag_t xonxoff = t.c_iflag & (IXON | IXOFF);
    if (xonxoff != (line.flow == kLineFlowXonXoff ? (IXON | IXOFF) : 0)) return "the XON/XOFF handshake";
    return "";
}

void ComPortReset(ComPort *port) {
    std::memset(port, 0, sizeof *port);
    port->handle = kComPortInvalid;
}

const char *ComPortConsoleReason(uint64_t device, const char *tty_class) {
    const dev_t number = static_cast<dev_t>(device);
    const unsigned maj = major(number), min = minor(number);
    const char *const kConsole = "it is a console or the controlling terminal, never a line to a device";
    if (maj == kConsoleMajor && min < kConsoleMinors) return kConsole;
    if (maj == kTtyAuxMajor && (min == kTtyMinor || min == kSystemConsoleMinor)) return kConsole;
    if (maj == kTtyAuxMajor && min == kPtmxMinor)
        return "it is the pseudo-terminal multiplexer, which makes a new pseudo-terminal at each open, never a "
               "line to a device";
    const dev_t own = controlling_terminal();
    if (own != 0 && own == number) return kConsole;
    if (standard_terminal(number))
        return "it is the terminal of this program's standard input, output or error, never a line to a device";
    if (kernel_console(number, tty_class)) return "it is a console of the kernel, never a line to a device";
    return nullptr;
}

int32_t ComPortOpen(ComPort *port, const char *name, uint32_t speed, const LineSettings &line) {
    port->fault = ComPortFault{};
    if (strnlen(name, kComPortNameMax + 1) > static_cast<size_t>(kComPortNameMax)) {
        fault(port, kComPortNameTooLong, 0, "the name is longer than %d characters", kComPortNameMax);
        return -1;
    }
    port->saved.valid = 0;
    port->device = 0;
    port->node = 0;
    port->latency = ComPortLatency{};
    // A bare name ("ttyUSB0") is a device in /dev; a path is used as it is.
    char path[100];
    std::snprintf(path, sizeof path, name[0] == '/' ? "%s" : "/dev/%s", name);

    // A console is not even opened: an open can be enough to change it.
    struct stat named{};
    if (stat(path, &named) == 0 && S_ISCHR(named.st_mode)) {
        if (const char *reason = ComPortConsoleReason(named.st_rdev, kTtyClass)) {
            port->device = named.st_rdev;
            return refuse_console(port, -1, reason);
        }
    }
    int fd;
    do fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        if (S_ISCHR(named.st_mode)) port->device = named.st_rdev;
        // A terminal in exclusive use turns away everyone but root.
        if (code == EBUSY)
            fault(port, kComPortHeld, code, "the device is in exclusive use by another program");
        else
            system_fault(port, kComPortCannotOpen, code);
        return refuse(port, -1);
    }
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) port->device = st.st_rdev;
    // Not a terminal: never written to.
    termios probe{};
    if (port->device == 0 || tcgetattr(fd, &probe) != 0) {
        fault(port, kComPortNotTerminal, 0, "it is not a serial device (not a terminal)");
        return refuse(port, fd);
    }
    // The name may have come to mean another device since it was looked at.
    if (const char *reason = ComPortConsoleReason(port->device, kTtyClass)) return refuse_console(port, fd, reason);
    // Exclusive mode does not keep root out, so it is asked about before
    // anything is changed. Then the lock, which other programs take too.
    int excl = 0;
    if ((ioctl_int(fd, TIOCGEXCL, &excl) == 0 && excl != 0) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fault(port, kComPortHeld, 0, "the device is in exclusive use by another program");
        return refuse(port, fd);
    }
    if (line_settings_save(fd, port->saved.settings) != 0) {
        system_fault(port, kComPortSettings, errno);
        return refuse(port, fd);
    }
    port->saved.valid = 1;
    ioctl(fd, TIOCEXCL);
    if (configure(port, fd, speed, line) != 0) {
        // Left as found, and never used.
        line_settings_restore(fd, port->saved.settings);
        port->saved.valid = 0;
        ioctl(fd, TIOCNXCL);
        return refuse(port, fd);
    }
    // After the settings: a driver raises DTR and RTS again when a line
    // leaves speed 0. Devices without modem lines (pseudo-terminals) refuse
    // this; so be it.
    // With RTS/CTS the driver drives RTS itself.
    int lines = TIOCM_DTR | (line.flow == kLineFlowRtsCts ? 0 : TIOCM_RTS);
    ioctl(fd, TIOCMBIC, &lines);
    port->handle = fd;
    port->speed = speed;
    port->character_bits = line_settings_character_bits(line);
    // The number sysfs lists the device under is the one its name leads to
    // (on a real device, the descriptor's own too).
    port->node = S_ISCHR(named.st_mode) ? named.st_rdev : st.st_rdev;
    return 0;
}

int32_t ComPortWrite(ComPort *port, const uint8_t *bytes, int32_t count) {
    const int fd = fd_of(port);
    if (fd < 0) return no_device(port);
    if (count < 0 || (count > 0 && !bytes)) return misused(port);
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
            if (wait_writable(port, fd, &clock) != 0) return -1;
            continue;
        }
        lost(port, errno);
        return -1;
    }
    stall_progress(&clock);
    return drain(port, fd, &clock) == 0 ? count : -1;
}

int32_t ComPortWritable(ComPort *port) {
    const int fd = fd_of(port);
    if (fd < 0) return no_device(port);
    pollfd p{fd, POLLOUT, 0};
    const int r = poll(&p, 1, 0);
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        lost(port, 0);
        return -1;
    }
    return r > 0 && (p.revents & POLLOUT) ? 1 : 0;
}

int32_t ComPortRead(ComPort *port, uint8_t *buffer, int32_t most) {
    const int fd = fd_of(port);
    if (fd < 0) return no_device(port);
    if (most <= 0 || !buffer) return misused(port);
    for (;;) {
        const ssize_t n = read(fd, buffer, static_cast<size_t>(most));
        if (n > 0) return static_cast<int32_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            lost(port, errno);
            return -1;
        }
        // A line that hung up reads as empty too; the driver's poll tells.
        if (hung_up(fd)) {
            lost(port, 0);
            return -1;
        }
        return 0;
    }
}

int32_t ComPortClose(ComPort *port, const uint8_t *pending, int32_t count) {
    const int fd = fd_of(port);
    if (fd < 0) return 0;
    if (count < 0 || !pending) count = 0;
    const long long deadline = now_ms() + ComPortCloseBoundMs(queued_output(fd) + count, port->speed, port->character_bits);
    int32_t result = write_by(fd, pending, count, deadline) == count ? 0 : -1;
    while (queued_output(fd) > 0 && now_ms() < deadline) poll(nullptr, 0, 1);
    // Whatever is still queued would hold the system's close for up to its
    // own long wait; a pseudo-terminal reports nothing queued and keeps
    // what its other side has not read yet.
    if (queued_output(fd) > 0) {
        tcflush(fd, TCOFLUSH);
        result = -1;
    } else {
        // The hardware's own small buffer, before the settings change under
        // its last characters; with the driver's queue empty and no
        // handshake it drains in a few character times.
        int r;
        do r = tcdrain(fd);
        while (r != 0 && errno == EINTR);
    }
    if (port->saved.valid) line_settings_restore(fd, port->saved.settings);
    port->saved.valid = 0;
    latency_restore(port, fd);
    ioctl(fd, TIOCNXCL);
    close(fd);
    port->handle = kComPortInvalid;
    return result;
}

void ComPortDiscard(ComPort *port) {
    const int fd = fd_of(port);
    if (fd < 0) return;
    tcflush(fd, TCOFLUSH);
    if (port->saved.valid) line_settings_restore(fd, port->saved.settings);
    port->saved.valid = 0;
    latency_restore(port, fd);
    ioctl(fd, TIOCNXCL);
    close(fd);
    port->handle = kComPortInvalid;
}
