// SPDX-License-Identifier: BSD-3-Clause
// The COM ports of the Windows suites. scripts/test-windows.sh maps them
// onto pseudo-terminals played by pty_device.py and names them in the
// environment:
//   KORVANE_COM_ECHO      sends back every byte
//   KORVANE_COM_FRAMES    answers each frame with its payload bytes plus one
//                         (a port numbered over 9)
//   KORVANE_COM_UNPLUGGING  answers as KORVANE_COM_FRAMES; a frame of the one
//                         byte 255 unplugs it for a second, after which it
//                         comes back under the same name
//   KORVANE_COM_REFUSING  opens, but refuses every line setting
//   KORVANE_COM_MISSING   names no device
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

// The port named by `variable`; fails the test when it is not set.
inline std::string com_port(const char *variable) {
    const char *value = std::getenv(variable);
    if (!value || !*value) {
        ADD_FAILURE() << variable << " is not set: run the Windows suites with scripts/test-windows.sh";
        return "COM_NOT_SET";
    }
    return value;
}

// Wine grants some things Windows refuses; tests of those run on Windows only.
inline bool under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Polls `done` until it holds or `limit` passes.
template <class Pred>
bool poll_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
