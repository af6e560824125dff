// Serial ports on Windows, through kernel32's communications functions.
#include "serial/port_win32.h"

#include <cstring>

#include "serial/port.h"

static_assert(sizeof(DCB) == 28, "DCB as the driver expects it");
static_assert(sizeof(COMMCONFIG) == 52, "COMMCONFIG as the driver expects it");
static_assert(sizeof(HANDLE) == sizeof(ComPortHandle), "a HANDLE fits the port handle");

namespace {

constexpr DWORD kDriverBuffer = 2048;   // recommended input and output buffers

HANDLE handle_of(const ComPortHandle *port) { return reinterpret_cast<HANDLE>(*port); }

}  // namespace

int32_t port_win32_device_path(char (&path)[kComPortPathSize], const char *name) {
    const std::size_t length = strnlen(name, kComPortNameMax + 1);
    if (length > kComPortNameMax) return -1;
    std::memcpy(path, "\\\\.\\", 4);
    std::memcpy(path + 4, name, length);
    path[4 + length] = '\0';
    return 0;
}

void port_win32_line_settings(COMMCONFIG *config, uint32_t speed) {
    DCB &dcb = config->dcb;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = speed;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    // Without effect, since no parity bit travels.
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fTXContinueOnXoff = 1;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
    config->dwProviderSubType = PST_RS232;
}

COMMTIMEOUTS port_win32_timeouts() {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 0;
    return t;
}

int32_t ComPortOpen(ComPortHandle *port, const char *name, uint32_t speed) {
    char path[kComPortPathSize];
    if (port_win32_device_path(path, name) != 0) return -1;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Stored whatever it is: INVALID_HANDLE_VALUE makes later calls fail.
    *port = reinterpret_cast<ComPortHandle>(h);
    if (h == INVALID_HANDLE_VALUE) return -1;
    SetupComm(h, kDriverBuffer, kDriverBuffer);
    // Fields that a failed read leaves unset go to the driver as 0.
    COMMCONFIG config{};
    DWORD size = sizeof config;
    GetCommConfig(h, &config, &size);
    port_win32_line_settings(&config, speed);
    const BOOL configured = SetCommConfig(h, &config, sizeof config);
    // Set even when the settings were refused: the device stays open and in
    // use, and a read with the driver's own time-outs could wait for ever.
    COMMTIMEOUTS timeouts = port_win32_timeouts();
    SetCommTimeouts(h, &timeouts);
    return configured ? 0 : -1;
}

int32_t ComPortWrite(ComPortHandle *port, const uint8_t *bytes, int32_t count) {
    if (count < 0) return -1;
    HANDLE h = handle_of(port);
    DWORD written = 0;
    if (!WriteFile(h, bytes, static_cast<DWORD>(count), &written, nullptr)) return -1;
    // Returns once the device has sent them: the caller's pacing relies on it.
    FlushFileBuffers(h);
    return static_cast<int32_t>(written);
}

int32_t ComPortRead(ComPortHandle *port, uint8_t *buffer, int32_t most) {
    if (most <= 0) return -1;
    DWORD got = 0;
    // Its result tells nothing more than the count: a failed read leaves 0.
    ReadFile(handle_of(port), buffer, static_cast<DWORD>(most), &got, nullptr);
    return got != 0 ? static_cast<int32_t>(got) : -1;
}

int32_t ComPortClose(ComPortHandle *port) {
    HANDLE h = handle_of(port);
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    return 0;
}
