// SPDX-License-Identifier: BSD-3-Clause
// The machine's serial devices as SetupAPI lists them: every present device
// of the Ports class, its COM name from its registry key (PortName), its
// USB identity from its hardware IDs (USB\VID_xxxx&PID_yyyy, or a USB
// serial driver's own bus, FTDIBUS\COMPORT&VID_xxxx&PID_yyyy) and its
// serial number from its instance ID.
#include <windows.h>
// windows.h first: setupapi.h and devguid.h build on its types.
#include <devguid.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>

#include "line/serial/usb_devices.h"
#include "line/serial/usb_devices_win32.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The 4 hexadecimal digits after `key` ("VID_") in `text`, case aside.
bool hex_after(const char *text, const char *key, uint16_t *value) {
    const std::size_t key_length = std::strlen(key);
    for (const char *at = text; *at; ++at) {
        std::size_t i = 0;
        while (i < key_length && at[i] && upper(at[i]) == key[i]) ++i;
        if (i < key_length) continue;
        unsigned v = 0;
        int digits = 0;
        for (const char *c = at + key_length; digits < 4; ++c, ++digits) {
            const char u = upper(*c);
            if (u >= '0' && u <= '9')
                v = v * 16 + static_cast<unsigned>(u - '0');
            else if (u >= 'A' && u <= 'F')
                v = v * 16 + static_cast<unsigned>(u - 'A' + 10);
            else
                break;
        }
        if (digits != 4) continue;
        *value = static_cast<uint16_t>(v);
        return true;
    }
    return false;
}

// The serial number in an instance ID: "USB\VID_2341&PID_0043\85734323"
// (Windows makes up an ID with "&" in it for a device without one), or a
// USB serial driver's own "FTDIBUS\VID_0403+PID_6001+A10K3JQ2A\0000", whose
// serial is followed by the port's letter.
void serial_of(const char *instance, char *serial, std::size_t size) {
    serial[0] = '\0';
    if (_strnicmp(instance, "USB\\", 4) == 0) {
        const char *last = std::strrchr(instance, '\\');
        if (last && !std::strchr(last + 1, '&')) std::snprintf(serial, size, "%s", last + 1);
        return;
    }
    const char *second_plus = nullptr;
    const char *plus = std::strchr(instance, '+');
    if (plus) second_plus = std::strchr(plus + 1, '+');
    if (!second_plus) return;
    const char *from = second_plus + 1;
    const char *to = std::strchr(from, '\\');
    if (!to) to = from + std::strlen(from);
    if (to - from < 2) return;
    std::snprintf(serial, size, "%.*s", static_cast<int>(to - from - 1), from);
}

}  // namespace

bool usb_win32_identity(const char *hardware_ids, const char *instance, UsbIdentity *out) {
    *out = UsbIdentity{};
    for (const char *id = hardware_ids; *id; id += std::strlen(id) + 1)
        if (hex_after(id, "VID_", &out->vendor) && hex_after(id, "PID_", &out->product)) {
            serial_of(instance, out->serial, sizeof out->serial);
            return true;
        }
    *out = UsbIdentity{};
    return false;
}

namespace {

bool registry_text(HDEVINFO set, SP_DEVINFO_DATA *info, DWORD property, char *text, DWORD size) {
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(set, info, property, &type, reinterpret_cast<BYTE *>(text), size - 1,
                                           nullptr))
        return false;
    text[size - 1] = '\0';
    return true;
}

bool port_name_of(HDEVINFO set, SP_DEVINFO_DATA *info, char *name, DWORD size) {
    HKEY key = SetupDiOpenDevRegKey(set, info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return false;
    DWORD type = 0;
    DWORD length = size - 1;
    const LONG r = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &length);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return false;
    name[length < size ? length : size - 1] = '\0';
    return name[0] != '\0';
}

}  // namespace

int32_t usb_serial_devices(UsbSerialDevice *out, int32_t most, bool usb_only) {
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int32_t count = 0;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!SetupDiEnumDeviceInfo(set, index, &info)) break;
        UsbSerialDevice found{};
        if (!port_name_of(set, &info, found.name, sizeof found.name)) continue;
        // A multi-string: each ID ends in a NUL, the list in two.
        char ids[512] = {};
        char instance[256] = {};
        if (registry_text(set, &info, SPDRP_HARDWAREID, ids, sizeof ids - 1)) {
            ids[sizeof ids - 1] = '\0';
            if (!SetupDiGetDeviceInstanceIdA(set, &info, instance, sizeof instance, nullptr)) instance[0] = '\0';
            found.is_usb = usb_win32_identity(ids, instance, &found.identity) ? 1 : 0;
        }
        if (usb_only && !found.is_usb) continue;
        registry_text(set, &info, SPDRP_SERVICE, found.driver, sizeof found.driver);
        usb_devices_keep(out, &count, most, &found);
    }
    SetupDiDestroyDeviceInfoList(set);
    return count;
}
