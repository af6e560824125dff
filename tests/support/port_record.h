// SPDX-License-Identifier: BSD-3-Clause
// Port records for the serial tests: an emptied record, or one holding a
// given handle value (to see whether an operation writes it).
#pragma once

#include "line/serial/port.h"

inline ComPort closed_port(ComPortHandle handle = kComPortInvalid) {
    ComPort port;
    ComPortReset(&port);
    port.handle = handle;
    return port;
}
