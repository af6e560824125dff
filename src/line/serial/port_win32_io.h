// SPDX-License-Identifier: BSD-3-Clause
// Reads and writes on a port opened for overlapped I/O (so that a wait for
// received characters can be pending beside them), each carried out to its
// end as the synchronous call would be: same time-outs, same counts, same
// results. Each operation completes on the port's own event, apart from the
// one the wait for characters uses.
#pragma once

#include <windows.h>

#include "line/serial/port.h"

// Makes the port's I/O event. FALSE with GetLastError on failure.
BOOL port_win32_io_open(ComPort *port);
// Releases it; safe when there is none.
void port_win32_io_close(ComPort *port);

// WriteFile / ReadFile on `h`, waiting for the operation to end. The result
// and *done are those the synchronous call would give, and on failure
// GetLastError holds the reason. A read takes at most what the driver holds
// already (nothing waiting: TRUE and 0 without a read).
BOOL port_win32_write(const ComPort *port, HANDLE h, const void *bytes, DWORD count, DWORD *done);
BOOL port_win32_read(const ComPort *port, HANDLE h, void *buffer, DWORD most, DWORD *done);
