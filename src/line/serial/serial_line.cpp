// SPDX-License-Identifier: BSD-3-Clause
// The serial port as a line: the port operations of port.h and the wait of
// port_wait.h, whichever platform's files are built; by its name, or by the
// USB identity of its device.
#include "line/line.h"

namespace {

int32_t serial_prepare(LineTarget *, ComPort *) { return 0; }

int32_t open_device(ComPort *port, const char *name, const LineTarget *target) {
    if (ComPortOpen(port, name, target->speed, target->settings) != 0) return -1;
    if (target->low_latency) ComPortLowerLatency(port);
    return 0;
}

// A serial open makes no connection: it has either opened or failed.
int32_t serial_open(ComPort *port, const LineTarget *target, int32_t) {
    return open_device(port, target->port_name, target);
}

// The device is looked for at each open: an adapter plugged in again may
// come back under another name.
int32_t usb_open(ComPort *port, const LineTarget *target, int32_t) {
    UsbSerialDevice devices[kUsbDevicesMax];
    const int32_t count = usb_serial_devices(devices, kUsbDevicesMax, true);
    port->fault = ComPortFault{};
    const int32_t picked = usb_pick_device(&target->name.usb, devices, count, port);
    if (picked < 0) {
        port->handle = kComPortInvalid;
        return -1;
    }
    return open_device(port, devices[picked].name, target);
}

}  // namespace

const LineOps kLineSerialOps = {
    kLineSerial, serial_prepare, serial_open, ComPortRead, ComPortWrite, ComPortWritable,
    ComPortWaitInput, ComPortClose, ComPortDiscard, 0, 1, nullptr,
};

const LineOps kLineUsbOps = {
    kLineUsb, serial_prepare, usb_open, ComPortRead, ComPortWrite, ComPortWritable,
    ComPortWaitInput, ComPortClose, ComPortDiscard, 0, 1, nullptr,
};
