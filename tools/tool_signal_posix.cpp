// SPDX-License-Identifier: BSD-3-Clause
// Stopping a tool on a signal, on POSIX systems.
#include <signal.h>

#include <cstring>

#include "tool_common.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

}  // namespace

void tool_stop_on_signals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a signal must wake poll() so the loop sees the stop.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool tool_stop_requested() { return g_stop != 0; }
