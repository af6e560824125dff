// SPDX-License-Identifier: BSD-3-Clause
// Pseudo-terminals for the serial tests: the block opens the slave side by
// its path, the test plays the device on the master side.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct Pty {
    int master = -1;
    int slave = -1;          // kept open by the test so the pair stays up; -1 if closed
    std::string slave_path;  // e.g. /dev/pts/7
};

// Opens a pair with the slave in raw mode. Returns false on failure.
bool pty_open(Pty *pty);
// Closes both sides that are still open.
void pty_close(Pty *pty);
// Closes the slave fd the test holds (the block's own open is unaffected).
void pty_close_slave(Pty *pty);

// Writes all of `bytes` to `fd`, waiting when it is full. False on error.
bool fd_write_all(int fd, const void *bytes, size_t count);
inline bool fd_write_all(int fd, const std::string &s) { return fd_write_all(fd, s.data(), s.size()); }

// Reads what arrives on `fd` until `want` bytes have come or `timeout` has
// passed since the last byte; returns what was read.
std::string fd_read_for(int fd, size_t want, std::chrono::milliseconds timeout);
// Reads until `done(text)` is true or `timeout` passes; returns the text.
template <class Pred>
std::string fd_read_until(int fd, Pred done, std::chrono::milliseconds timeout);

// Waits until `predicate()` is true, polling, for at most `timeout`.
template <class Pred>
bool wait_until(Pred predicate, std::chrono::milliseconds timeout);

// ---- implementation of the templates -----------------------------------
#include <thread>

// Reads whatever is available on fd right now (non-blocking), appending to out.
size_t fd_read_available(int fd, std::string *out, std::chrono::milliseconds wait);

template <class Pred>
std::string fd_read_until(int fd, Pred done, std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(text) && std::chrono::steady_clock::now() < deadline)
        fd_read_available(fd, &text, std::chrono::milliseconds(10));
    return text;
}

template <class Pred>
bool wait_until(Pred predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
