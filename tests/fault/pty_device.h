// SPDX-License-Identifier: BSD-3-Clause
// The device of the fault tests: a pseudo-terminal whose master a thread
// keeps reading, so that the block's writes always find room; the test
// writes on it directly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "pty_pair.h"

struct PtyDevice {
    Pty pty;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::string received;

    bool open() {
        if (!pty_open(&pty)) return false;
        reader = std::thread([this] {
            std::string piece;
            while (!stop.load(std::memory_order_relaxed)) {  // relaxed: a plain flag; joined after
                piece.clear();
                if (fd_read_available(pty.master, &piece, std::chrono::milliseconds(5)) == 0) continue;
                std::lock_guard<std::mutex> lock(mutex);
                received += piece;
            }
        });
        return true;
    }
    void send(const std::string &text) { ASSERT_TRUE(fd_write_all(pty.master, text)); }
    std::string taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    size_t frames_taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(received.begin(), received.end(), '>'));
    }
    // The device goes away (unplugged): nobody holds the master any more,
    // the line hangs up.
    void vanish() {
        halt_reader();
        pty_close(&pty);
    }
    void halt_reader() {
        stop = true;
        if (reader.joinable()) reader.join();
    }
    ~PtyDevice() { vanish(); }
};
