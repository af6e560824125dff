// The four port operations. One backend file per platform implements them:
// port_posix.cpp (termios) and port_win32.cpp (kernel32).
//
// Results: 0 or a byte count for success, -1 for failure. No operation
// prints, throws or allocates.
#pragma once

#include <cstdint>

// An open device: a file descriptor on POSIX, a HANDLE on Windows. -1 is the
// invalid value on both (INVALID_HANDLE_VALUE is (HANDLE)-1).
using ComPortHandle = std::intptr_t;
inline constexpr ComPortHandle kComPortInvalid = -1;

// Longest port name that is tried at all.
inline constexpr int kComPortNameMax = 80;

// Opens `name` for exclusive use with 8 data bits, no parity, 1 stop bit, no
// handshake, DTR and RTS held off, at `speed` bits per second, and makes
// reads return at once. 0 when open and configured. -1 otherwise: a name
// longer than kComPortNameMax is not tried and leaves *port as it was;
// otherwise *port holds either kComPortInvalid (nothing was opened) or the
// open device (it refused its settings; it must still be closed).
int32_t ComPortOpen(ComPortHandle *port, const char *name, uint32_t speed);

// Writes all `count` bytes and returns once they have left the device: the
// count, or -1 when the write failed (the bytes are lost). Never hangs on a
// device that has gone away.
int32_t ComPortWrite(ComPortHandle *port, const uint8_t *bytes, int32_t count);

// Takes what has already arrived, at most `most` bytes, without waiting:
// 1..most, or -1 when nothing was read (nothing waiting, or the read failed).
int32_t ComPortRead(ComPortHandle *port, uint8_t *buffer, int32_t most);

// Closes the device if there is one; *port keeps its value. Always 0.
int32_t ComPortClose(ComPortHandle *port);
