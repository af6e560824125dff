// SPDX-License-Identifier: BSD-3-Clause
// Putting back what ComPortLowerLatency (port.h) changed, for the POSIX
// backend's close and discard.
#pragma once

struct ComPort;

// Puts the latency timer and the low-latency mode back as they were before
// ComPortLowerLatency, where the device still takes them, and forgets what
// was changed. `fd` is the port's open descriptor (or -1 when it has none).
void latency_restore(ComPort *port, int fd);
