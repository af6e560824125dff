// SPDX-License-Identifier: BSD-3-Clause
// Overlapped reads and writes, carried out to their end.
#include "line/serial/port_win32_io.h"

namespace {

// Longest a read of characters already received may take before it is
// cancelled: it should end at once, and a driver that keeps it pending
// must not hold the caller for ever.
constexpr DWORD kReadEndMs = static_cast<DWORD>(kComPortStallMs);

HANDLE event_of(const ComPort *port) { return reinterpret_cast<HANDLE>(port->io_event); }

// Waits for a started operation, at most `limit` ms (INFINITE: as long as
// its own time-outs let it run). An operation that ended at once still gives
// its count through GetOverlappedResult.
BOOL finish(HANDLE h, OVERLAPPED *ov, BOOL started, DWORD limit, DWORD *done) {
    *done = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING) return FALSE;
    if (limit != INFINITE && WaitForSingleObject(ov->hEvent, limit) != WAIT_OBJECT_0) {
        CancelIoEx(h, ov);
        // The driver is done with *ov only once the operation has ended.
        GetOverlappedResult(h, ov, done, TRUE);
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    return GetOverlappedResult(h, ov, done, TRUE);
}

}  // namespace

BOOL port_win32_io_open(ComPort *port) {
    // Manual reset: each ReadFile and WriteFile resets it as it starts.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port->io_event = reinterpret_cast<std::intptr_t>(e);
    return e != nullptr;
}

void port_win32_io_close(ComPort *port) {
    if (HANDLE e = event_of(port)) CloseHandle(e);
    port->io_event = 0;
}

BOOL port_win32_write(const ComPort *port, HANDLE h, const void *bytes, DWORD count, DWORD *done) {
    OVERLAPPED ov{};
    ov.hEvent = event_of(port);
    // The write time-outs bound it, as they bound the synchronous call.
    return finish(h, &ov, WriteFile(h, bytes, count, nullptr, &ov), INFINITE, done);
}

BOOL port_win32_read(const ComPort *port, HANDLE h, void *buffer, DWORD most, DWORD *done) {
    *done = 0;
    // Only what has arrived: the read time-outs make a read return at once,
    // but some drivers (Wine's among them) keep an overlapped read pending
    // until it has all it asked for.
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat)) return FALSE;
    if (stat.cbInQue == 0) return TRUE;
    if (stat.cbInQue < most) most = stat.cbInQue;
    OVERLAPPED ov{};
    ov.hEvent = event_of(port);
    return finish(h, &ov, ReadFile(h, buffer, most, nullptr, &ov), kReadEndMs, done);
}
