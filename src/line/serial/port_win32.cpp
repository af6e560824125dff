// SPDX-License-Identifier: BSD-3-Clause
// Serial ports on Windows, through kernel32's communications functions.
#include "line/serial/port_win32.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "line/serial/port.h"
#include "line/serial/port_win32_io.h"

// A mismatch stops the build: these structures go to the driver as raw memory, so a changed
// packing or field size would move every later field.
static_assert(sizeof(DCB) == 28, "DCB as the driver expects it");
static_assert(sizeof(COMMCONFIG) == 52, "COMMCONFIG as the driver expects it");
// Handles pass between the two types by reinterpret_cast, which keeps the value only while both
// have the same size.
static_assert(sizeof(HANDLE) == sizeof(ComPortHandle), "a HANDLE fits the port handle");

namespace {

constexpr DWORD kDriverBuffer = 2048;   // recommended input and output buffers

// What the open found, put back at the close.
struct SavedSettings {
    DCB dcb;
    COMMTIMEOUTS timeouts;
};
// The settings lie in the port record as plain bytes and are copied in and out with memcpy, so the
// record needs no Windows types and no special alignment. A DCB of 28 bytes and five DWORDs of
// timeouts make 48 bytes.
static_assert(sizeof(SavedSettings) <= sizeof(ComPortSaved::settings), "the saved settings fit");

HANDLE handle_of(const ComPort *port) { return reinterpret_cast<HANDLE>(port->handle); }

// Both values count as not open: CreateFileA fails with INVALID_HANDLE_VALUE, while a zeroed
// record holds null.
bool open_handle(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// Overwrites the previous fault; a reason longer than the field is cut and still terminated. A
// code of 0 marks a fault found here rather than reported by the system.
void fault(ComPort *port, ComPortStep step, DWORD code, const char *format, ...) {
    port->fault.step = step;
    port->fault.code = static_cast<int32_t>(code);
    va_list args;
    va_start(args, format);
    std::vsnprintf(port->fault.reason, sizeof port->fault.reason, format, args);
    va_end(args);
}

// Takes the code by value, so the caller must fetch GetLastError before another system call can
// replace it.
void system_fault(ComPort *port, ComPortStep step, DWORD code) {
    char text[kComPortReasonSize];
    port_win32_reason(code, text, sizeof text);
    // The system's text goes in as an argument, since a percent sign in it would otherwise be read
    // as a format.
    fault(port, step, code, "%s", text);
}

bool speed_close_to(uint32_t got, uint32_t wanted) {
    // Subtracts the smaller from the larger because the values are unsigned. With 9600 wanted and
    // 9700 made, 100 * 100 = 10000 is compared with 9600 times the tolerance; 64 bits keep both
    // products from overflowing at high speeds.
    const uint64_t diff = got > wanted ? got - wanted : wanted - got;
    return diff * 100 <= static_cast<uint64_t>(wanted) * kComPortSpeedTolerancePercent;
}

// A device that can no longer be asked counts as having nothing queued, so the drain loop in
// ComPortClose ends at once instead of waiting for it.
DWORD queued_output(HANDLE h) {
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(h, &errors, &stat) ? stat.cbOutQue : 0;
}

// What an earlier fault said is no longer the reason.
int32_t no_device(ComPort *port) {
    fault(port, kComPortLost, 0, "%s", kComPortNoDeviceReason);
    return -1;
}

// Only records the fault: the port stays open and usable after a bad argument.
int32_t misused(ComPort *port) {
    fault(port, kComPortMisused, 0, "%s", kComPortMisusedReason);
    return -1;
}

// Ends a failed open. The fault must be recorded first, because closing the handle may change the
// system's last error. The handle ends up invalid, so later calls see a port that is not open.
int refuse(ComPort *port, HANDLE h) {
    if (open_handle(h)) CloseHandle(h);
    port_win32_io_close(port);
    port->handle = kComPortInvalid;
    return -1;
}

}  // namespace

// Puts the device prefix before the name, so COM10 becomes \\.\COM10; without it, ports above COM9
// do not open. At most one character beyond the limit is examined, and a name too long returns -1
// with `path` untouched.
int32_t port_win32_device_path(char (&path)[kComPortPathSize], const char *name) {
    const std::size_t length = strnlen(name, kComPortNameMax + 1);
    if (length > kComPortNameMax) return -1;
    std::memcpy(path, "\\\\.\\", 4);
    std::memcpy(path + 4, name, length);
    path[4 + length] = '\0';
    return 0;
}

// Changes only the fields named here; the rest keep what the caller read from the driver. Both
// handshakes are written out even when off, so that one left on by an earlier user of the device
// does not survive.
void port_win32_line_settings(COMMCONFIG *config, uint32_t speed, const LineSettings &line) {
    DCB &dcb = config->dcb;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = speed;
    dcb.ByteSize = line.data_bits;
    dcb.Parity = line.parity == kLineParityEven ? EVENPARITY : (line.parity == kLineParityOdd ? ODDPARITY : NOPARITY);
    dcb.StopBits = line.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = 1;
    // Checks parity when a parity bit travels; without effect otherwise.
    dcb.fParity = 1;
    const bool rtscts = line.flow == kLineFlowRtsCts;
    dcb.fOutxCtsFlow = rtscts ? 1 : 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = rtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    // The frames are text: XON and XOFF never occur in them.
    const bool xonxoff = line.flow == kLineFlowXonXoff;
    dcb.fOutX = xonxoff ? 1 : 0;
    dcb.fInX = xonxoff ? 1 : 0;
    if (xonxoff) {
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        // Both limits are 2048 / 4 = 512 bytes: one counts bytes still queued, the other free
        // space, which leaves room for what arrives before the sender obeys XOFF.
        dcb.XonLim = static_cast<WORD>(kDriverBuffer / 4);
        dcb.XoffLim = static_cast<WORD>(kDriverBuffer / 4);
    }
    dcb.fTXContinueOnXoff = 1;
    dcb.fNull = 0;
    // With this on, a reception error would halt all reads and writes until the error was cleared.
    dcb.fAbortOnError = 0;
    config->dwProviderSubType = PST_RS232;
}

// Names the first setting that reads back differently, or gives an empty string when all checked
// ones were kept. The wording completes the fault message in ComPortOpen.
const char *port_win32_settings_lost(const DCB &got, const LineSettings &line) {
    const BYTE parity =
        line.parity == kLineParityEven ? EVENPARITY : (line.parity == kLineParityOdd ? ODDPARITY : NOPARITY);
    if (got.ByteSize != line.data_bits) return "the data bits";
    if (got.Parity != parity) return "the parity";
    if (got.StopBits != (line.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT)) return "the stop bits";
    // RTS itself is read back as the driver likes; CTS tells.
    if ((got.fOutxCtsFlow != 0) != (line.flow == kLineFlowRtsCts)) return "the RTS/CTS handshake";
    const bool xonxoff = line.flow == kLineFlowXonXoff;
    if ((got.fOutX != 0) != xonxoff || (got.fInX != 0) != xonxoff) return "the XON/XOFF handshake";
    return "";
}

COMMTIMEOUTS port_win32_timeouts(uint32_t speed, int32_t character_bits) {
    COMMTIMEOUTS t{};
    // MAXDWORD with both totals at 0 makes a read return at once with whatever is queued, even
    // nothing.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    // Per byte: its wire time, rounded up to whole milliseconds.
    t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(ComPortWireMs(1, speed > 0 ? speed : 1, character_bits));
    // Added once per write, whatever its length: at 2 ms a byte, 100 bytes get 200 ms plus this
    // constant.
    t.WriteTotalTimeoutConstant = kComPortStallMs;
    return t;
}

// Turns "Access is denied.\r\n" into "Access is denied", so that it fits inside a sentence. When
// the system has no text for the code, or it does not fit, code 5 gives "system error 5".
void port_win32_reason(DWORD code, char *text, std::size_t size) {
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, static_cast<DWORD>(size),
                             nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        --n;
    if (n == 0)
        std::snprintf(text, size, "system error %lu", static_cast<unsigned long>(code));
    else
        text[n] = '\0';
}

// kernel32 has no call for a driver's latency: the user sets it in the
// adapter's driver (README).
int32_t ComPortLowerLatency(ComPort *) { return 0; }

// Prepares a record that holds no open port; a handle still in it would be forgotten, not closed.
void ComPortReset(ComPort *port) {
    std::memset(port, 0, sizeof *port);
    port->handle = kComPortInvalid;
}

// Saves the device's settings, applies the new ones, then reads them back. The handle enters the
// record only once every step has succeeded. The port must be closed beforehand, as a handle
// already in the record is not closed here.
int32_t ComPortOpen(ComPort *port, const char *name, uint32_t speed, const LineSettings &line) {
    port->fault = ComPortFault{};
    char path[kComPortPathSize];
    if (port_win32_device_path(path, name) != 0) {
        fault(port, kComPortNameTooLong, 0, "the name is longer than %d characters", kComPortNameMax);
        return -1;
    }
    // Clears what an earlier device left, so that its settings are never put back on this one.
    port->saved.valid = 0;
    port->device = 0;
    port->io_event = 0;
    // Overlapped, so that a worker can wait for received characters beside
    // its own wake-up; every read and write still runs to its end.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Opened for exclusive use elsewhere.
        system_fault(port, code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? kComPortHeld
                                                                                            : kComPortCannotOpen,
                     code);
        return refuse(port, h);
    }
    if (!port_win32_io_open(port)) {
        system_fault(port, kComPortCannotOpen, GetLastError());
        return refuse(port, h);
    }
    SavedSettings saved{};
    saved.dcb.DCBlength = sizeof saved.dcb;
    // Runs before anything is changed, and also tells a serial device from anything else that
    // opens under the name. A refusal here has nothing to restore.
    if (!GetCommState(h, &saved.dcb) || !GetCommTimeouts(h, &saved.timeouts)) {
        const DWORD code = GetLastError();
        char text[kComPortReasonSize];
        port_win32_reason(code, text, sizeof text);
        fault(port, kComPortNotTerminal, code, "it is not a serial device (%s)", text);
        return refuse(port, h);
    }
    std::memcpy(port->saved.settings, &saved, sizeof saved);
    port->saved.valid = 1;
    if (speed == 0) {
        fault(port, kComPortSpeed, 0, "0 bit/s is no line speed");
        return refuse(port, h);
    }
    SetupComm(h, kDriverBuffer, kDriverBuffer);
    // Fields that a failed read leaves unset go to the driver as 0.
    COMMCONFIG config{};
    DWORD size = sizeof config;
    GetCommConfig(h, &config, &size);
    port_win32_line_settings(&config, speed, line);
    const int32_t character_bits = line_settings_character_bits(line);
    COMMTIMEOUTS timeouts = port_win32_timeouts(speed, character_bits);
    // Holds what the driver really set: it may accept a request and still round the speed or drop
    // a setting. Each failing branch below records its own fault and falls through to the restore.
    DCB now{};
    now.DCBlength = sizeof now;
    if (!SetCommConfig(h, &config, sizeof config)) {
        system_fault(port, kComPortSettings, GetLastError());
    } else if (!GetCommState(h, &now) || !speed_close_to(now.BaudRate, speed)) {
        fault(port, kComPortSpeed, 0, "the driver cannot make %u bit/s within %d %% (it makes %lu bit/s)",
              speed, kComPortSpeedTolerancePercent, static_cast<unsigned long>(now.BaudRate));
    } else if (const char *lost = port_win32_settings_lost(now, line); lost[0] != '\0') {
        char text[kLineSettingsTextSize];
        line_settings_text(line, text);
        fault(port, kComPortSettings, 0, "the driver did not keep %s of the line setting %s", lost, text);
    } else if (!SetCommTimeouts(h, &timeouts)) {
        system_fault(port, kComPortSettings, GetLastError());
    } else {
        port->handle = reinterpret_cast<ComPortHandle>(h);
        port->speed = speed;
        port->character_bits = character_bits;
        return 0;
    }
    // Left as found, and never used.
    SetCommState(h, &saved.dcb);
    SetCommTimeouts(h, &saved.timeouts);
    port->saved.valid = 0;
    return refuse(port, h);
}

// Returns the full count or -1. After -1 some of the bytes may already have gone out, so sending
// the same buffer again can repeat them. A count of 0 is allowed, even with null `bytes`.
int32_t ComPortWrite(ComPort *port, const uint8_t *bytes, int32_t count) {
    HANDLE h = handle_of(port);
    if (!open_handle(h)) return no_device(port);
    if (count < 0 || (count > 0 && !bytes)) return misused(port);
    DWORD written = 0;
    if (!port_win32_write(port, h, bytes, static_cast<DWORD>(count), &written)) {
        system_fault(port, kComPortLost, GetLastError());
        return -1;
    }
    // A write that succeeds with a short count is one that ran out of the time set by
    // port_win32_timeouts.
    if (written < static_cast<DWORD>(count)) {
        fault(port, kComPortStalled, 0, "it has taken nothing for %d ms", kComPortStallMs);
        return -1;
    }
    // Returns once the device has sent them: the caller's pacing relies on it.
    FlushFileBuffers(h);
    return static_cast<int32_t>(written);
}

int32_t ComPortWritable(ComPort *port) {
    HANDLE h = handle_of(port);
    if (!open_handle(h)) return no_device(port);
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat)) {
        system_fault(port, kComPortLost, GetLastError());
        return -1;
    }
    // Says that the queue is below its recommended size, not that a given write fits: 2047 queued
    // bytes give 1, 2048 give 0.
    return stat.cbOutQue < kDriverBuffer ? 1 : 0;
}

// Returns the number of bytes read; 0 means a quiet line and is no fault, since the timeouts set
// at opening keep a read from waiting for input.
int32_t ComPortRead(ComPort *port, uint8_t *buffer, int32_t most) {
    HANDLE h = handle_of(port);
    if (!open_handle(h)) return no_device(port);
    if (most <= 0 || !buffer) return misused(port);
    DWORD got = 0;
    if (!port_win32_read(port, h, buffer, static_cast<DWORD>(most), &got)) {
        system_fault(port, kComPortLost, GetLastError());
        return -1;
    }
    return static_cast<int32_t>(got);
}

namespace {

// Puts the device's own settings back and lets go of it and of its I/O
// event: the end of both a close and a discard.
void restore_and_close(ComPort *port, HANDLE h) {
    // The settings go back while the handle still works, and the handle is closed before the I/O
    // event is released.
    if (port->saved.valid) {
        SavedSettings saved{};
        std::memcpy(&saved, port->saved.settings, sizeof saved);
        SetCommState(h, &saved.dcb);
        SetCommTimeouts(h, &saved.timeouts);
    }
    port->saved.valid = 0;
    CloseHandle(h);
    port_win32_io_close(port);
    port->handle = kComPortInvalid;
}

}  // namespace

// Sends `pending`, waits for the queue to drain within one time bound, then closes in every case.
// Returns -1 if bytes were left unsent; a port that is not open gives 0, so closing twice does no
// harm.
int32_t ComPortClose(ComPort *port, const uint8_t *pending, int32_t count) {
    HANDLE h = handle_of(port);
    if (!open_handle(h)) return 0;
    // With nothing usable to send, the output already queued is still given its time to drain.
    if (count < 0 || !pending) count = 0;
    // The bound covers both amounts: 300 bytes queued and 200 pending are given the time for 500.
    const int64_t bound = ComPortCloseBoundMs(static_cast<int64_t>(queued_output(h)) + count, port->speed,
                                              port->character_bits);
    // Fixed before the write, so the drain loop gets only the time the write has left over.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound);
    int32_t result = 0;
    if (count > 0) {
        COMMTIMEOUTS t = port_win32_timeouts(port->speed, port->character_bits);
        // The bound already allows for every byte, so it goes in whole as the constant; a time per
        // byte would count them twice.
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = static_cast<DWORD>(bound);
        SetCommTimeouts(h, &t);
        DWORD written = 0;
        if (!port_win32_write(port, h, pending, static_cast<DWORD>(count), &written) ||
            written < static_cast<DWORD>(count))
            result = -1;
    }
    while (queued_output(h) > 0 && GetTickCount64() < deadline) Sleep(1);
    if (queued_output(h) > 0) {
        // Drops what is still queued at the deadline, so the old settings are not restored under
        // bytes still being sent.
        PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
        result = -1;
    }
    restore_and_close(port, h);
    return result;
}

// Closes without waiting: queued output and unread input are both thrown away, and the device's
// settings are still put back.
void ComPortDiscard(ComPort *port) {
    HANDLE h = handle_of(port);
    if (!open_handle(h)) return;
    PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
    restore_and_close(port, h);
}
