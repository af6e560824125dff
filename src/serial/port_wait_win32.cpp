// Waiting for input on Windows. The port is opened for synchronous I/O, so
// there is no event for received characters to wait on: the wait is for the
// wake-up, a millisecond at a time, and the caller then reads what arrived.
#include <windows.h>

#include "serial/port_wait.h"

namespace {

// Longest wait before the caller looks at the port again.
constexpr DWORD kInputPollMs = 1;

}  // namespace

int32_t ComPortWaitInput(const ComPort *port, std::intptr_t wake, int32_t timeout_ms) {
    const DWORD slice = timeout_ms < static_cast<int32_t>(kInputPollMs) ? static_cast<DWORD>(timeout_ms) : kInputPollMs;
    const HANDLE h = port ? reinterpret_cast<HANDLE>(port->handle) : INVALID_HANDLE_VALUE;
    const bool open = h != INVALID_HANDLE_VALUE && h != nullptr;
    const DWORD r = WaitForSingleObject(reinterpret_cast<HANDLE>(wake), open ? slice : static_cast<DWORD>(timeout_ms));
    if (r == WAIT_OBJECT_0) return kComPortWaitWoken;
    if (!open) return kComPortWaitNoPort;
    return kComPortWaitInput;
}
