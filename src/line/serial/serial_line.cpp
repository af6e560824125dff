// SPDX-License-Identifier: BSD-3-Clause
// The serial port as a line: the port operations of port.h and the wait of
// port_wait.h, whichever platform's files are built.
#include "line/line.h"

namespace {

int32_t serial_prepare(LineTarget *, ComPort *) { return 0; }

// A serial open makes no connection: it has either opened or failed.
int32_t serial_open(ComPort *port, const LineTarget *target, int32_t) {
    return ComPortOpen(port, target->port_name, target->speed, target->settings);
}

}  // namespace

const LineOps kLineSerialOps = {
    kLineSerial, serial_prepare, serial_open, ComPortRead, ComPortWrite, ComPortWritable,
    ComPortWaitInput, ComPortClose, ComPortDiscard, 0, 1, nullptr,
};
