// SPDX-License-Identifier: BSD-3-Clause
// The block's end of a network port that a device emulator or a bridge
// serves, as a plain socket: for the tools' tests, which need no block.
#pragma once

#include <chrono>
#include <string>

#include "child_process.h"

// Connects to a port by the name the block would be given ("tcp:HOST:PORT",
// "udp:HOST:PORT", HOST a numeric address, IPv6 in brackets): a connected
// socket either way, so that read and write work on it as on a terminal.
// Returns the descriptor, or -1 with errno.
int net_connect(const std::string &name);

// Waits until the peer has closed the connection on `fd` (end of file, or a
// reset), for at most `timeout`. Bytes still arriving are read and dropped.
bool net_wait_closed(int fd, std::chrono::milliseconds timeout);

// The port number at the end of a port name, 0 when there is none.
int net_port_of(const std::string &name);

// Starts scripts/ser2net-bridge.sh (KORVANE_SER2NET_BRIDGE) on a free port
// for `device` at `baud`, and waits for it to listen. Returns the port's
// name ("tcp:127.0.0.1:PORT"), or "" with what the bridge said in `why`
// (ser2net missing among others). Stop it with child_stop and SIGTERM.
std::string bridge_start(Child *child, const std::string &device, int baud, std::string *why);
