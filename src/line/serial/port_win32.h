// SPDX-License-Identifier: BSD-3-Clause
// The records the Windows backend hands to kernel32, built apart from the
// calls so that what is asked of the driver can be checked where the driver
// (or Wine's emulation of it) does not read it back faithfully.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "line/serial/line_settings.h"

// Device path buffer: "\\.\" and a name of at most 80 characters fit.
inline constexpr std::size_t kComPortPathSize = 100;

// Forms "\\.\<name>" in `path`; the name is used unchanged. 0, or -1 when the
// name is longer than kComPortNameMax characters (nothing is written).
int32_t port_win32_device_path(char (&path)[kComPortPathSize], const char *name);

// Sets exactly the line-setting fields of the configuration read from the
// device (the framing and handshake of `line` at `speed`, binary, DTR off,
// RTS off or, with RTS/CTS, the driver's handshake, RS-232 provider
// subtype); every other field keeps what was read.
void port_win32_line_settings(COMMCONFIG *config, uint32_t speed, const LineSettings &line = kLine8N1);

// What of `line` the driver did not keep, as the device state `got` read
// back after setting it shows: "" when all of it held.
const char *port_win32_settings_lost(const DCB &got, const LineSettings &line);

// Time-outs that make a read return at once with what has arrived, and a
// write at `speed` (`character_bits` a character) give up once it has
// taken its wire time plus the stall limit.
COMMTIMEOUTS port_win32_timeouts(uint32_t speed, int32_t character_bits = 10);

// The system's words for `code` (a GetLastError value), without the line
// end and full stop the system puts after them.
void port_win32_reason(DWORD code, char *text, std::size_t size);
