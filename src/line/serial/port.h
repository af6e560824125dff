// SPDX-License-Identifier: BSD-3-Clause
// The four port operations. One backend file per platform implements them:
// port_posix.cpp (termios) and port_win32.cpp (kernel32).
//
// Results: 0 or a byte count for success, -1 for failure; every failure
// leaves what failed and the system's reason in the record's `fault`, for
// the one message the user sees (an operation on a port with no device:
// kComPortLost). No operation prints, throws or allocates.
#pragma once

#include <cstdint>

#include "line/serial/line_settings.h"

// An open device: a file descriptor on POSIX, a HANDLE on Windows. -1 is the
// invalid value on both (INVALID_HANDLE_VALUE is (HANDLE)-1).
using ComPortHandle = std::intptr_t;
inline constexpr ComPortHandle kComPortInvalid = -1;

// Longest port name that is tried at all.
inline constexpr int kComPortNameMax = 80;
// A write gives up when the device has taken no byte for this long. Far
// longer than one character takes at any usable speed (0.2 s at 50 bit/s).
inline constexpr int kComPortStallMs = 2000;
// A driver may make only the nearest rate it can; a serial line still works
// when the two ends differ by a few percent, so up to this counts as done.
inline constexpr int kComPortSpeedTolerancePercent = 3;
// Closing waits for queued output for its wire time plus this, ...
inline constexpr int kComPortCloseSlackMs = 100;
// ... and never longer than this.
inline constexpr int kComPortCloseMaxMs = 2000;

// What failed. The reason text says why in the system's words, or in ours
// where the system has none that a user could act on.
enum ComPortStep : int32_t {
    kComPortFine = 0,
    kComPortNameTooLong,    // not tried
    kComPortCannotOpen,     // missing, no permission, ...: code is the system's
    kComPortNotTerminal,    // opened, but no serial line: left untouched
    kComPortConsole,        // a console, this program's own terminal, /dev/ptmx: left untouched
    kComPortHeld,           // in exclusive use elsewhere: left untouched
    kComPortSettings,       // the driver refused or did not keep the line settings
    kComPortSpeed,          // the driver cannot make the speed within the tolerance
    kComPortLost,           // the device went away while open
    kComPortStalled,        // a write gave up: the device took nothing for kComPortStallMs
    kComPortMisused,        // called with a count or buffer that no caller means: nothing done
    kComPortUnanswered,     // a datagram peer refused what was sent (nothing listens): the line stays open
};

// The words a message puts before the port's name for a step.
inline const char *ComPortStepText(int32_t step) {
    switch (step) {
    case kComPortSettings:
    case kComPortSpeed: return "cannot configure";
    case kComPortLost: return "lost the device on";
    case kComPortStalled: return "the device takes no data on";
    case kComPortMisused: return "cannot use";
    case kComPortUnanswered: return "nothing answers on";
    case kComPortFine: return "using";
    default: return "cannot open";
    }
}

// Room for a refusal that lists the USB serial devices there are.
inline constexpr int kComPortReasonSize = 320;

// The reasons every backend gives alike: an operation on a record that holds
// no device (step kComPortLost), and one called with a count or buffer that
// no caller means (kComPortMisused).
inline constexpr char kComPortNoDeviceReason[] = "no device is open on the port";
inline constexpr char kComPortMisusedReason[] = "a negative count, or bytes without a buffer";

struct ComPortFault {
    int32_t step;                      // ComPortStep; kComPortFine when nothing failed
    int32_t code;                      // errno or GetLastError; 0 when the step is the reason
    char reason[kComPortReasonSize];   // NUL-terminated; empty when nothing failed
};

// The device's own settings, as the open found them, put back at the close.
// Opaque: the backend's records (termios2; DCB and time-outs; a socket's
// connection under way) fit in it.
inline constexpr int kComPortSavedSize = 96;

struct ComPortSaved {
    alignas(8) uint8_t settings[kComPortSavedSize];
    int32_t valid;   // 1 once settings holds what the device had
};

// What lowering the driver's latency changed, put back at the close.
struct ComPortLatency {
    uint64_t timer_node;   // the device number (as its name has it) whose latency timer was lowered
    int32_t timer_was;     // the timer's value before, in ms
    int32_t timer_lowered; // 1 when the timer was set to kComPortLatencyTimerMs
    int32_t async_set;     // 1 when the driver's low-latency mode was off and was set
};

// The latency timer a lowered port gets.
inline constexpr int kComPortLatencyTimerMs = 1;

// One port: the handle, what to put back, the last failure, and what the
// link needs of the open line (its speed, for wire times; the device's
// identity, to tell which instance holds it).
struct ComPort {
    ComPortHandle handle;
    uint32_t speed;
    int32_t character_bits;   // a character's bits on the wire: start, data, parity, stop (10 for 8N1)
    uint64_t device;   // st_rdev on POSIX; 0 where unknown
    uint64_t node;     // POSIX: the device number the name leads to, which sysfs knows the device by
    ComPortSaved saved;
    ComPortLatency latency;
    ComPortFault fault;
    std::intptr_t io_event;   // Windows: the event the port's reads and writes complete on; 0 when none
};

// Empties the record: no device, nothing saved, nothing failed. Before the
// first open; the operations then fail on it as on a missing device.
void ComPortReset(ComPort *port);

// POSIX: why the terminal numbered `device` (st_rdev) is never a line to a
// device, or nullptr when it may be one. Refused are the virtual consoles,
// /dev/tty, /dev/console, /dev/ptmx, the controlling terminal, the terminal
// of standard input, output or error, and the kernel's consoles, which
// `tty_class`/console/active names with each one's number in
// `tty_class`/NAME/dev. Opens no device; ComPortOpen asks it with
// "/sys/class/tty" before it opens the device and again after.
const char *ComPortConsoleReason(uint64_t device, const char *tty_class);

// Opens `name` for exclusive use with the data bits, parity, stop bits and
// handshake of `line` (8N1 without handshake unless told), DTR and RTS held
// off (RTS left to the driver with RTS/CTS), at `speed` bits per second, and
// makes reads return at once. The device's settings are saved first. 0 when
// open and configured, with what the driver kept read back. -1 otherwise,
// with port->fault saying why and the handle kComPortInvalid: a device that
// is missing, no serial line, a console (see ComPortConsoleReason), or held
// elsewhere (also by root's exclusive mode) is left untouched; one that
// refused or did not keep the line settings (kComPortSettings) or the speed
// (kComPortSpeed, 0 included) has them put back and is closed. A name
// longer than kComPortNameMax is not tried. A pseudo-terminal carries bytes,
// not characters on a wire: its driver makes every character 8 bits without
// parity whatever it is asked, so there only the stop bits and handshake
// are held to `line`, and the program at its other end plays the wire.
int32_t ComPortOpen(ComPort *port, const char *name, uint32_t speed, const LineSettings &line = kLine8N1);

// Lowers the latency of the driver of the open port where the driver lets
// it: on Linux a latency timer in sysfs (ftdi_sio's latency_timer) is set
// to kComPortLatencyTimerMs, and the serial driver's low-latency mode
// (ASYNC_LOW_LATENCY) is set where it takes it. What was changed is kept in
// port->latency and put back by ComPortClose and ComPortDiscard. A driver
// that has neither, or does not let it be changed, is left as it is: that is
// no failure. Windows has no call for it: nothing is changed there. Returns
// 1 when anything was changed, 0 when nothing was.
int32_t ComPortLowerLatency(ComPort *port);

// Writes all `count` bytes and returns once they have left the device: the
// count, or -1 when the write failed (the bytes are lost): fault step
// kComPortLost when the device has gone away, kComPortStalled when it took
// nothing for kComPortStallMs.
int32_t ComPortWrite(ComPort *port, const uint8_t *bytes, int32_t count);

// 1 when the device would take a byte now, 0 when a write would have to
// wait, -1 when there is no device (or it has gone away). Never waits.
int32_t ComPortWritable(ComPort *port);

// Takes what has already arrived, at most `most` bytes, without waiting:
// 1..most, 0 when nothing is waiting, -1 when the read failed (fault step
// kComPortLost: the device has gone away).
int32_t ComPortRead(ComPort *port, uint8_t *buffer, int32_t most);

// Sends `pending` (count bytes, may be 0) and waits until the driver has put
// out everything queued, for at most the wire time of what is left plus
// kComPortCloseSlackMs and never more than kComPortCloseMaxMs; then drops
// what is still queued (so the system's own close does not wait), puts the
// saved settings and the driver's latency back and closes the device. 0, or -1 when output was
// dropped. Without a device it does nothing and returns 0. The handle
// becomes kComPortInvalid.
int32_t ComPortClose(ComPort *port, const uint8_t *pending, int32_t count);

// Closes a device that has gone away, or whose line is no longer used,
// without sending or waiting for anything: what is still queued is dropped,
// the saved settings and latency are put back where the device still takes them. Never
// waits. Without a device it does nothing. The handle becomes
// kComPortInvalid.
void ComPortDiscard(ComPort *port);

// Time the line needs to put out `bytes` at `speed` bits per second, each
// taking `character_bits` (10 for 8N1: one start and one stop bit), in
// whole milliseconds rounded up.
inline int64_t ComPortWireMs(int64_t bytes, uint32_t speed, int32_t character_bits = 10) {
    if (speed == 0) return 0;
    return (bytes * character_bits * 1000 + speed - 1) / speed;
}

// How long a close may wait for `bytes` still to go out.
inline int64_t ComPortCloseBoundMs(int64_t bytes, uint32_t speed, int32_t character_bits = 10) {
    const int64_t bound = ComPortWireMs(bytes, speed, character_bits) + kComPortCloseSlackMs;
    return bound < kComPortCloseMaxMs ? bound : kComPortCloseMaxMs;
}
