// SPDX-License-Identifier: BSD-3-Clause
// The machine's serial devices as sysfs lists them: every terminal in
// /sys/class/tty that has a device behind it, and for those on USB the
// identity of the USB device above it (idVendor, idProduct, serial). Read
// with fixed buffers and no allocation, since a reopening looks again.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/serial/small_file_posix.h"
#include "line/serial/usb_devices.h"

namespace {

constexpr const char *kTtyClass = "/sys/class/tty";
// From a terminal's device up to its USB device: the usb-serial port, then
// the interface, then the device (a cdc_acm terminal's device is the
// interface already).
constexpr int kLevelsToUsbDevice = 3;

// A small attribute, its ending newline taken off. false when unreadable.
bool read_attribute(const char *path, char *text, std::size_t size) {
    if (!small_file_read(path, text, size)) return false;
    std::size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
    text[n] = '\0';
    return true;
}

bool hex_attribute(const char *path, uint16_t *value) {
    char text[16];
    if (!read_attribute(path, text, sizeof text)) return false;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 16);
    if (end == text || v < 0 || v > 0xFFFF) return false;
    *value = static_cast<uint16_t>(v);
    return true;
}

void copy_cut(char *to, std::size_t size, const char *from) {
    std::snprintf(to, size, "%s", from);
}

// The driver's name from the device's uevent ("DRIVER=ftdi_sio"); "" when
// it names none.
void driver_of(const char *device, char *driver, std::size_t size) {
    driver[0] = '\0';
    char path[256];
    char uevent[1024];
    if (std::snprintf(path, sizeof path, "%s/uevent", device) >= static_cast<int>(sizeof path) ||
        !read_attribute(path, uevent, sizeof uevent))
        return;
    char *rest = uevent;
    while (char *line = strsep(&rest, "\n"))
        if (std::strncmp(line, "DRIVER=", 7) == 0) {
            copy_cut(driver, size, line + 7);
            return;
        }
}

// Fills `out` for terminal `name`; false when no device is behind it.
bool describe(const char *name, UsbSerialDevice *out) {
    *out = UsbSerialDevice{};
    char device[160];
    char path[256];
    char text[16];
    if (std::snprintf(device, sizeof device, "%s/%s/device", kTtyClass, name) >= static_cast<int>(sizeof device))
        return false;
    if (std::snprintf(path, sizeof path, "%s/uevent", device) >= static_cast<int>(sizeof path) ||
        access(path, R_OK) != 0)
        return false;
    // A platform serial port with no UART behind it (most ttyS*): type 0.
    if (std::snprintf(path, sizeof path, "%s/%s/type", kTtyClass, name) < static_cast<int>(sizeof path) &&
        read_attribute(path, text, sizeof text) && std::strcmp(text, "0") == 0)
        return false;
    copy_cut(out->name, sizeof out->name, name);
    driver_of(device, out->driver, sizeof out->driver);
    char above[160];
    copy_cut(above, sizeof above, device);
    for (int level = 0; level < kLevelsToUsbDevice; ++level) {
        if (std::snprintf(path, sizeof path, "%s/idVendor", above) < static_cast<int>(sizeof path) &&
            hex_attribute(path, &out->identity.vendor)) {
            std::snprintf(path, sizeof path, "%s/idProduct", above);
            if (!hex_attribute(path, &out->identity.product)) return true;
            std::snprintf(path, sizeof path, "%s/serial", above);
            if (!read_attribute(path, out->identity.serial, sizeof out->identity.serial))
                out->identity.serial[0] = '\0';
            out->is_usb = 1;
            return true;
        }
        const std::size_t length = std::strlen(above);
        if (length + 3 >= sizeof above) break;
        std::memcpy(above + length, "/..", 4);
    }
    return true;
}

struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

}  // namespace

int32_t usb_serial_devices(UsbSerialDevice *out, int32_t most, bool usb_only) {
    const int dir = open(kTtyClass, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    int32_t count = 0;
    alignas(8) char entries[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto *e = reinterpret_cast<const LinuxDirent64 *>(entries + at);
            at += e->d_reclen;
            if (e->d_name[0] == '.') continue;
            UsbSerialDevice found;
            if (!describe(e->d_name, &found) || (usb_only && !found.is_usb)) continue;
            usb_devices_keep(out, &count, most, &found);
        }
    }
    close(dir);
    return count;
}
