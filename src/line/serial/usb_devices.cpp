// SPDX-License-Identifier: BSD-3-Clause
// What a usb: port name says, which device it picks, and the listing.
#include "line/serial/usb_devices.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "line/serial/port.h"

namespace {

// Gives 0 to 15, with 'b' and 'B' both 11, or -1 for any other character, which hex_number takes
// as a refusal.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to 4 hexadecimal digits in [from, to), into `value`.
bool hex_number(const char *from, const char *to, uint16_t *value) {
    // Four digits are the most a uint16_t holds, so v cannot overflow below: "1A" gives 1 * 16 +
    // 10 = 26. *value is written only when every character was a digit.
    if (from == to || to - from > 4) return false;
    unsigned v = 0;
    for (const char *c = from; c < to; ++c) {
        const int d = hex_digit(*c);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *value = static_cast<uint16_t>(v);
    return true;
}

// Appends to `text` as snprintf does; `length` counts the whole, written or not.
void append(char *text, std::size_t size, int32_t *length, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

void append(char *text, std::size_t size, int32_t *length, const char *format, ...) {
    // Once the length has reached size nothing more is written, but vsnprintf with a null buffer
    // and size 0 still returns what the text would take, so *length keeps growing to the full
    // total.
    const std::size_t at = static_cast<std::size_t>(*length);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(at < size ? text + at : nullptr, at < size ? size - at : 0, format, args);
    va_end(args);
    if (n > 0) *length += n;
}

// "VID:PID:serial -> name" of each device, after `lead`; cut with "..." where
// the fault's reason has no more room.
void refuse_with_list(ComPort *port, const char *lead, const UsbSerialDevice *devices, int32_t count) {
    char *text = port->fault.reason;
    const std::size_t size = sizeof port->fault.reason;
    // Kept free after each item, so that the cut mark still fits whole if the next item does not.
    constexpr std::size_t kEllipsis = 5;   // ", ..."
    port->fault.step = kComPortCannotOpen;
    // The refusal comes from comparing identities, not from a failed system call, so there is no
    // error code to give.
    port->fault.code = 0;
    int32_t length = 0;
    append(text, size, &length, "%s", lead);
    if (count == 0) {
        append(text, size, &length, "; there is no USB serial device");
        return;
    }
    append(text, size, &length, "; there %s:", count == 1 ? "is" : "are");
    for (int32_t i = 0; i < count; ++i) {
        char identity[80];
        usb_identity_text(&devices[i].identity, identity, sizeof identity);
        char item[160];
        std::snprintf(item, sizeof item, "%s %s -> %s", i == 0 ? "" : ",", identity, devices[i].name);
        // With >= the terminating NUL is counted too: an item goes in only if it, a later ", ..."
        // and the NUL all fit.
        if (static_cast<std::size_t>(length) + std::strlen(item) + kEllipsis >= size) {
            append(text, size, &length, ", ...");
            return;
        }
        append(text, size, &length, "%s", item);
    }
}

}  // namespace

// One step of an insertion sort: greater names move up a place until the new one fits. With
// ttyACM0 and ttyUSB1 kept, ttyUSB0 moves ttyUSB1 to index 2 and takes index 1. The order is
// strcmp's, so ttyUSB10 comes before ttyUSB2.
void usb_devices_keep(UsbSerialDevice *out, int32_t *count, int32_t most, const UsbSerialDevice *found) {
    if (*count < most) {
        int32_t i = *count;
        while (i > 0 && std::strcmp(out[i - 1].name, found->name) > 0) {
            out[i] = out[i - 1];
            --i;
        }
        out[i] = *found;
    }
    // Counted even when out is full, so the caller can tell how many were left out; *count may
    // therefore exceed the entries that are valid.
    ++*count;
}

// Splits at the first two colons and checks the parts from left to right, so `why` names the first
// one that is wrong. *out is cleared at the start and filled as parts pass; after -1 it may hold a
// vendor without a product.
int32_t usb_identity_parse(const char *text, UsbIdentity *out, char *why, std::size_t why_size) {
    *out = UsbIdentity{};
    const char *first = std::strchr(text, ':');
    const char *vid_end = first ? first : text + std::strlen(text);
    if (!first) {
        std::snprintf(why, why_size, "has no product ID; write usb:VID:PID or usb:VID:PID:SERIAL, e.g. usb:0403:6001");
        return -1;
    }
    const char *second = std::strchr(first + 1, ':');
    const char *pid_end = second ? second : first + 1 + std::strlen(first + 1);
    if (!hex_number(text, vid_end, &out->vendor)) {
        std::snprintf(why, why_size, "has a vendor ID that is not 1 to 4 hexadecimal digits; write usb:VID:PID, "
                                     "e.g. usb:0403:6001");
        return -1;
    }
    if (!hex_number(first + 1, pid_end, &out->product)) {
        std::snprintf(why, why_size, "has a product ID that is not 1 to 4 hexadecimal digits; write usb:VID:PID, "
                                     "e.g. usb:0403:6001");
        return -1;
    }
    if (second) {
        // Everything after the second colon is the serial, further colons included:
        // "0403:6001:A:B" has the serial "A:B".
        const char *serial = second + 1;
        const std::size_t length = std::strlen(serial);
        if (length == 0) {
            std::snprintf(why, why_size, "has an empty serial number; leave the last colon out, or write "
                                         "usb:VID:PID:SERIAL");
            return -1;
        }
        // A longer serial is refused rather than cut, because a cut one would name a different
        // device. At the limit of 63 characters the NUL copied with it takes the last byte of the
        // array.
        if (length > static_cast<std::size_t>(kUsbSerialMax)) {
            std::snprintf(why, why_size, "has a serial number of %d characters; at most %d are allowed",
                          static_cast<int>(length), kUsbSerialMax);
            return -1;
        }
        std::memcpy(out->serial, serial, length + 1);
        out->has_serial = 1;
    }
    return 0;
}

// The IDs are compared as numbers, so "403" and "0403" pick the same device, but the serial must
// be equal to the letter, case included. Without a serial in the name, any serial matches, and so
// does a device that has none.
bool usb_identity_matches(const UsbIdentity *wanted, const UsbSerialDevice *device) {
    return device->is_usb && device->identity.vendor == wanted->vendor &&
           device->identity.product == wanted->product &&
           (!wanted->has_serial || std::strcmp(device->identity.serial, wanted->serial) == 0);
}

void usb_identity_text(const UsbIdentity *identity, char *text, std::size_t size) {
    // Goes by the serial itself, not has_serial, so a device's serial is shown whether or not its
    // flag is set. The longest result is 4 + 1 + 4 + 1 + 63 = 73 characters, which fits the
    // 80-byte buffers used here.
    if (identity->serial[0] != '\0')
        std::snprintf(text, size, "%04x:%04x:%s", identity->vendor, identity->product, identity->serial);
    else
        std::snprintf(text, size, "%04x:%04x", identity->vendor, identity->product);
}

int32_t usb_pick_device(const UsbIdentity *wanted, const UsbSerialDevice *devices, int32_t count,
                        ComPort *port) {
    // The count may exceed what the array holds, so the search stops at kUsbDevicesMax: with 50
    // devices only the first 48 are looked at.
    const int32_t listed = count < kUsbDevicesMax ? count : kUsbDevicesMax;
    int32_t found = -1;
    int32_t matching = 0;
    for (int32_t i = 0; i < listed; ++i) {
        if (!usb_identity_matches(wanted, &devices[i])) continue;
        // Keeps the first match but goes on counting: two adapters of the same make share VID and
        // PID, and opening either one by chance could reach the wrong equipment.
        if (matching++ == 0) found = i;
    }
    if (matching == 1) return found;
    char identity[80];
    usb_identity_text(wanted, identity, sizeof identity);
    char lead[192];
    if (matching == 0)
        std::snprintf(lead, sizeof lead, "no serial device has the USB identity %s", identity);
    else
        std::snprintf(lead, sizeof lead, "%d serial devices have the USB identity %s; name one by its serial "
                                         "(usb:VID:PID:SERIAL)",
                      static_cast<int>(matching), identity);
    // The list takes in devices that do not match as well, so the user can see which identity to
    // type instead.
    refuse_with_list(port, lead, devices, listed);
    return -1;
}

int32_t usb_devices_listing(const UsbSerialDevice *devices, int32_t count, int32_t listed, char *text,
                            std::size_t size) {
    int32_t length = 0;
    // With size 0 nothing may be written, not even the NUL; append keeps to this too, so a call
    // with size 0 just measures the listing.
    if (size > 0) text[0] = '\0';
    if (count == 0) {
        append(text, size, &length, "no serial devices\n");
        return length;
    }
    for (int32_t i = 0; i < listed; ++i) {
        const UsbSerialDevice &d = devices[i];
        const char *driver = d.driver[0] != '\0' ? d.driver : "unknown";
        if (d.is_usb) {
            char identity[80];
            usb_identity_text(&d.identity, identity, sizeof identity);
            append(text, size, &length, "usb:%s -> %s (driver %s)\n", identity, d.name, driver);
        } else {
            append(text, size, &length, "%s (driver %s; no USB identity)\n", d.name, driver);
        }
    }
    // Covers the devices that were counted but not kept: 50 found and 48 listed end with "... and
    // 2 more".
    if (count > listed)
        append(text, size, &length, "... and %d more\n", static_cast<int>(count - listed));
    return length;
}

int32_t usb_devices_list_text(char *text, std::size_t size) {
    UsbSerialDevice devices[kUsbDevicesMax];
    // Asks for devices without a USB identity too, since those can still be opened by name.
    const int32_t count = usb_serial_devices(devices, kUsbDevicesMax, false);
    return usb_devices_listing(devices, count, count < kUsbDevicesMax ? count : kUsbDevicesMax, text, size);
}
