// SPDX-License-Identifier: BSD-3-Clause
// How the Windows backend of usb_devices.h reads a USB identity out of the
// IDs SetupAPI gives a port, apart from the calls so that it can be tested
// on IDs no machine at hand has.
#pragma once

#include "line/serial/usb_devices.h"

// From a device's hardware IDs (a multi-string: each ID ends in a NUL, the
// list in an empty one) and its instance ID: the vendor and product of
// the first ID naming both (USB\VID_0403&PID_6001&REV_0600, or a USB serial
// driver's own FTDIBUS\COMPORT&VID_0403&PID_6001) and the serial number
// the instance ID carries ("" when Windows made it up). false, with `out`
// cleared, when no ID names a USB identity.
bool usb_win32_identity(const char *hardware_ids, const char *instance, UsbIdentity *out);
