// SPDX-License-Identifier: BSD-3-Clause
// The pseudo-terminal the line benchmarks run on, with a device thread on
// the master that sends back every byte it receives (or, without `echo`,
// takes it and sends nothing).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "test_host.h"

struct EchoLine {
    int master = -1;
    int slave = -1;  // a non-blocking end for bare loops; also keeps the line up
    std::string slave_path;
    std::atomic<bool> stop{false};
    std::thread device;
    bool echo = true;

    bool start() {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
        slave_path = name;
        device = std::thread([this] {
            char buf[512];
            while (!stop.load(std::memory_order_relaxed)) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0 || !echo) continue;
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = write(master, buf + done, static_cast<size_t>(n - done));
                    if (w <= 0) break;
                    done += w;
                }
            }
        });
        return true;
    }

    void finish() {
        stop = true;
        if (device.joinable()) device.join();
        close(slave);
        close(master);
    }
};

// Polls before a lost echo ends a benchmark instead of hanging it.
constexpr long kMostPolls = 100000000;

// Frames through a block on `line` (threaded or direct), each timed from its
// state update until the output update that brings its echo back.
inline void block_round_trips(benchmark::State &state, const EchoLine &line, int threaded) {
    TestBlock b(korvane_ipar(line.slave_path, 115200, threaded, "b", "b"), 1, 1);
    b.call(4);
    if (!b.work_slot) {
        state.SkipWithError("block did not start");
        return;
    }
    int value = 0;
    for (auto _ : state) {
        value = value % 250 + 1;
        b.inputs[0] = value;
        b.call(2);
        long polls = 0;
        do b.call(1);
        while (b.outputs[0] != value && ++polls < kMostPolls);
        if (polls == kMostPolls) {
            state.SkipWithError("the echo did not come back");
            break;
        }
    }
    b.call(5);
}
