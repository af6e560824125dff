// SPDX-License-Identifier: BSD-3-Clause
// Serial devices by their USB identity: the list of what the machine has
// (one backend per platform: sysfs on Linux, SetupAPI on Windows), the port
// names that pick one (usb:VID:PID, usb:VID:PID:SERIAL), and the listing a
// user reads to know what to type. Nothing here opens a device.
#pragma once

#include <cstddef>
#include <cstdint>

struct ComPort;

// USB serial numbers are short; a longer one is kept cut to this.
inline constexpr int kUsbSerialMax = 63;
// Room for a device name (ttyUSB0, COM12) and a driver's name.
inline constexpr int kUsbDeviceNameMax = 31;
// The most devices one look at the machine keeps.
inline constexpr int kUsbDevicesMax = 48;

struct UsbIdentity {
    uint16_t vendor;
    uint16_t product;
    int32_t has_serial;                 // a port name may leave the serial out
    char serial[kUsbSerialMax + 1];
};

struct UsbSerialDevice {
    int32_t is_usb;                     // 0: a serial device with no USB identity
    UsbIdentity identity;
    char name[kUsbDeviceNameMax + 1];   // what the block opens: ttyUSB0, COM12
    char driver[kUsbDeviceNameMax + 1]; // ftdi_sio, cdc_acm, FTDIBUS; "" when unknown
};

// Platform: the serial devices of the machine, sorted by name, at most
// `most` of them in `out`; `usb_only` leaves out those without a USB
// identity. Returns how many there are (which may be more than `most`).
int32_t usb_serial_devices(UsbSerialDevice *out, int32_t most, bool usb_only);

// For the backends: counts `found` and keeps it among the first `most` of
// `out`, sorted by name, so that a listing reads the same each time.
void usb_devices_keep(UsbSerialDevice *out, int32_t *count, int32_t most, const UsbSerialDevice *found);

// Parses what follows "usb:" in a port name: VID:PID or VID:PID:SERIAL,
// VID and PID of 1 to 4 hexadecimal digits. 0, or -1 with the reason (a
// phrase that completes "the port name ... ") in `why`.
int32_t usb_identity_parse(const char *text, UsbIdentity *out, char *why, std::size_t why_size);

// Whether `device` has the identity `wanted` (its serial too, when named).
bool usb_identity_matches(const UsbIdentity *wanted, const UsbSerialDevice *device);

// Finds the one serial device of identity `wanted` among `devices` (`count`
// of them, `listed` of those in the array): its index, or -1 with the fault
// in `port` (none, or several, with the list of what there is).
int32_t usb_pick_device(const UsbIdentity *wanted, const UsbSerialDevice *devices, int32_t count,
                        ComPort *port);

// The identity as a port name writes it: "0403:6001:A10K3JQ2".
void usb_identity_text(const UsbIdentity *identity, char *text, std::size_t size);

// The listing of `devices`, one line each ("usb:0403:6001:A10K3JQ2  ttyUSB0
// (ftdi_sio)"), into `text` as snprintf does: returns the length of the
// whole listing, of which at most size - 1 characters are written.
int32_t usb_devices_listing(const UsbSerialDevice *devices, int32_t count, int32_t listed, char *text,
                            std::size_t size);

// The listing of the machine's serial devices (at most kUsbDevicesMax, then
// how many more there are), as usb_devices_listing writes it.
int32_t usb_devices_list_text(char *text, std::size_t size);
