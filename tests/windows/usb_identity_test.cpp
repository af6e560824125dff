// SPDX-License-Identifier: BSD-3-Clause
// Serial devices by USB identity on Windows: the identity read from the IDs
// SetupAPI gives a port, and what a machine without the device shows (under
// Wine, a machine whose Ports class lists no USB adapter): a usb: name is
// refused with the list of what there is, and the listing agrees with it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "line/serial/usb_devices_win32.h"
#include "test_host.h"

namespace {

// IDs as SetupAPI gives them: each ended by a NUL, the list by another.
std::string multi(std::initializer_list<const char *> ids) {
    std::string text;
    for (const char *id : ids) text.append(id).push_back('\0');
    text.push_back('\0');
    return text;
}

TEST(UsbWin32Identity, FromHardwareAndInstanceIds) {
    const struct {
        const char *what;
        std::string hardware_ids;   // NULs inside: a multi-string
        const char *instance;
        bool is_usb;
        int vendor, product;
        const char *serial;
    } cases[] = {
        {"usbser", multi({"USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043"}),
         "USB\\VID_2341&PID_0043\\85734323430351F0B1C1", true, 0x2341, 0x0043, "85734323430351F0B1C1"},
        {"made-up serial", multi({"USB\\VID_1A86&PID_7523&REV_0264"}), "USB\\VID_1A86&PID_7523\\5&2B1E0F&0&3",
         true, 0x1a86, 0x7523, ""},
        {"ftdi bus", multi({"FTDIBUS\\COMPORT&VID_0403&PID_6001"}),
         "FTDIBUS\\VID_0403+PID_6001+A10K3JQ2A\\0000", true, 0x0403, 0x6001, "A10K3JQ2"},
        {"lower case", multi({"usb\\vid_0403&pid_6015"}), "USB\\VID_0403&PID_6015\\DN05ABCD", true, 0x0403,
         0x6015, "DN05ABCD"},
        {"acpi port", multi({"ACPI\\PNP0501", "*PNP0501"}), "ACPI\\PNP0501\\1", false, 0, 0, ""},
        {"short digits", multi({"USB\\VID_403&PID_6001"}), "USB\\VID_403&PID_6001\\X", false, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        UsbIdentity id{};
        EXPECT_EQ(usb_win32_identity(c.hardware_ids.c_str(), c.instance, &id), c.is_usb);
        EXPECT_EQ(id.vendor, c.vendor);
        EXPECT_EQ(id.product, c.product);
        EXPECT_EQ(std::string(id.serial), c.serial);
    }
}

// An identity no device has: the block runs on without a device, and the
// one line it says lists the USB serial devices the listing shows.
TEST(UsbWin32Identity, NoMatchIsRefusedWithTheList) {
    char listing[4096];
    ASSERT_LT(korvane_list_ports(listing, sizeof listing), static_cast<int32_t>(sizeof listing));
    const std::string shown = listing;
    for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded ? "threaded" : "direct");
        host_reset();
        TestBlock b(korvane_ipar("usb:0403:6001:KORVANE0TEST", 9600, threaded, "b", "b"), 1, 1);
        b.call(4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        ASSERT_EQ(host_counters().printed.size(), 1u) << host_all_said();
        const std::string said = host_counters().printed[0];
        const std::string lead = "korvane: cannot open \"usb:0403:6001:KORVANE0TEST\": no serial device has the USB "
                                 "identity 0403:6001:KORVANE0TEST; there ";
        EXPECT_EQ(said.substr(0, lead.size()), lead) << said;
        if (shown.find("usb:") == std::string::npos)
            EXPECT_NE(said.find("there is no USB serial device;"), std::string::npos) << said << shown;
        else
            EXPECT_EQ(said.find("there is no USB serial device"), std::string::npos) << said << shown;
        b.step();
        b.call(5);
        EXPECT_EQ(host_counters().live, 0);
    }
}

}  // namespace
