// SPDX-License-Identifier: BSD-3-Clause
// Port names: which line each leads to, what a network or USB name says,
// and the reason a malformed one is refused with; which device a USB
// identity picks, and the list a refusal gives.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "line/line.h"
#include "line/serial/usb_devices.h"

namespace {

// Drives the port-name parser through two tables, one of serial, loopback and network names and
// one of USB identities, where each row becomes a test under its own label. The USB half then
// builds device records by hand, turns names into identities with that same parser, and gives both
// to usb_pick_device. Refusals are checked by their words: the parser's by a piece of the reason,
// the pick's mostly in full, because its reason also carries the list of devices. The last test
// checks the listing's text together with the length it returns.
struct NameCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char *label;
    const char *name;
    // Checked for refused names too: the line is chosen before the rest of the name is judged.
    int32_t kind;
    const char *host;     // accepted network names: what they say
    int port;
    // 0 when the name gives none; "@9001" after the port sets it.
    int local_port;
    const char *refused;  // refused names: words of the reason
};

// GoogleTest finds this by the argument's type; without it a failure would print the row as raw
// bytes.
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.label; }

class LineNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LineNames, ParseAsTheyShould) {
    const NameCase &c = GetParam();
    LineName n{};
    // Starts empty, so a refusal that writes no reason fails the search below instead of matching
    // leftovers.
    char why[160] = "";
    const int32_t r = line_name_parse(c.name, &n, why, sizeof why);
    // The result is used without a null check, so a line must be found for whatever the table
    // holds; "COM3" and "TCP:host:1" match no prefix and fall to the serial line.
    EXPECT_EQ(line_for_name(c.name)->kind, c.kind);
    if (c.refused) {
        EXPECT_EQ(r, -1);
        EXPECT_NE(std::string(why).find(c.refused), std::string::npos) << why;
        // What a refused name leaves in `n` is not part of the check.
        return;
    }
    ASSERT_EQ(r, 0) << why;
    EXPECT_EQ(n.kind, c.kind);
    // Serial and loopback rows have no host, and their addresses are not looked at.
    if (c.host) {
        EXPECT_EQ(std::string(n.host), c.host);
        EXPECT_EQ(n.port, c.port);
        EXPECT_EQ(n.local_port, c.local_port);
    }
}

const NameCase kNames[] = {
    {"serial", "/dev/ttyUSB0", kLineSerial, nullptr, 0, 0, nullptr},
    {"com", "COM3", kLineSerial, nullptr, 0, 0, nullptr},
    {"mirror", "mirror", kLineLoopback, nullptr, 0, 0, nullptr},
    {"mirror_suffix", "mirror7", kLineLoopback, nullptr, 0, 0, nullptr},
    {"upper_case_is_serial", "TCP:host:1", kLineSerial, nullptr, 0, 0, nullptr},
    {"tcp_v4", "tcp:127.0.0.1:5000", kLineTcp, "127.0.0.1", 5000, 0, nullptr},
    {"tcp_name", "tcp:localhost:1", kLineTcp, "localhost", 1, 0, nullptr},
    {"tcp_v6", "tcp:[::1]:65535", kLineTcp, "::1", 65535, 0, nullptr},
    {"udp", "udp:192.168.1.20:9000", kLineUdp, "192.168.1.20", 9000, 0, nullptr},
    {"udp_local", "udp:127.0.0.1:9000@9001", kLineUdp, "127.0.0.1", 9000, 9001, nullptr},
    {"udp_v6_local", "udp:[::1]:9000@1", kLineUdp, "::1", 9000, 1, nullptr},
    {"empty_host", "tcp::5000", kLineTcp, nullptr, 0, 0, "empty host"},
    {"empty_brackets", "tcp:[]:5000", kLineTcp, nullptr, 0, 0, "empty host"},
    {"nothing", "udp:", kLineUdp, nullptr, 0, 0, "no port"},
    {"no_port", "tcp:host", kLineTcp, nullptr, 0, 0, "no port"},
    {"empty_port", "tcp:host:", kLineTcp, nullptr, 0, 0, "no port"},
    {"port_zero", "tcp:host:0", kLineTcp, nullptr, 0, 0, "port 0"},
    {"port_65536", "udp:host:65536", kLineUdp, nullptr, 0, 0, "above 65535"},
    {"port_huge", "tcp:host:99999999999999", kLineTcp, nullptr, 0, 0, "above 65535"},
    {"port_letters", "tcp:host:50a0", kLineTcp, nullptr, 0, 0, "not a number"},
    {"port_negative", "tcp:host:-1", kLineTcp, nullptr, 0, 0, "not a number"},
    {"unclosed", "tcp:[::1:5000", kLineTcp, nullptr, 0, 0, "unclosed bracket"},
    {"v6_bare", "tcp:::1:5000", kLineTcp, nullptr, 0, 0, "brackets"},
    {"v6_no_port", "tcp:[::1]", kLineTcp, nullptr, 0, 0, "no port"},
    {"v6_junk_after", "tcp:[::1]x:5000", kLineTcp, nullptr, 0, 0, "no port"},
    {"tcp_local", "tcp:host:5000@5001", kLineTcp, nullptr, 0, 0, "only udp"},
    {"local_zero", "udp:host:5000@0", kLineUdp, nullptr, 0, 0, "local port 0"},
    {"local_empty", "udp:host:5000@", kLineUdp, nullptr, 0, 0, "no local port"},
    {"local_big", "udp:host:5000@70000", kLineUdp, nullptr, 0, 0, "above 65535"},
    {"host_blank", "tcp:my host:5000", kLineTcp, nullptr, 0, 0, "character"},
    {"host_long", "tcp:hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh:1", kLineTcp, nullptr, 0, 0,
     "at most 64"},
};

// The label makes names such as Names/LineNames.ParseAsTheyShould/tcp_v4, so one row can be run by
// filter.
INSTANTIATE_TEST_SUITE_P(Names, LineNames, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase> &i) { return std::string(i.param.label); });

// ---- the device by its USB identity ---------------------------------------------

struct UsbNameCase {
    const char *label;
    const char *name;
    // The IDs are left 0 in refused rows, where they are not compared.
    int vendor;
    int product;
    const char *serial;   // nullptr: none named
    const char *refused;  // refused names: words of the reason
};

void PrintTo(const UsbNameCase &c, std::ostream *os) { *os << c.label; }

class UsbNames : public ::testing::TestWithParam<UsbNameCase> {};

TEST_P(UsbNames, ParseAsTheyShould) {
    const UsbNameCase &c = GetParam();
    LineName n{};
    char why[160] = "";
    const int32_t r = line_name_parse(c.name, &n, why, sizeof why);
    // Holds for refused rows as well: "usb:" alone already leads to the USB line.
    EXPECT_EQ(line_for_name(c.name)->kind, kLineUsb);
    if (c.refused) {
        EXPECT_EQ(r, -1);
        EXPECT_NE(std::string(why).find(c.refused), std::string::npos) << why;
        return;
    }
    ASSERT_EQ(r, 0) << why;
    EXPECT_EQ(n.kind, kLineUsb);
    EXPECT_EQ(n.usb.vendor, c.vendor);
    EXPECT_EQ(n.usb.product, c.product);
    // The flag tells whether a serial was named; without one the text must also be empty.
    EXPECT_EQ(n.usb.has_serial, c.serial ? 1 : 0);
    EXPECT_EQ(std::string(n.usb.serial), c.serial ? c.serial : "");
}

// IDs are hexadecimal, in either case and without need of leading zeros: "usb:403:60aF" gives
// 0x0403 and 0x60af. The serial is all that follows the third colon, so "x:y" is one serial. A
// missing product ("usb:0403") and an empty one ("usb:0403:") have different reasons.
const UsbNameCase kUsbNames[] = {
    {"vid_pid", "usb:0403:6001", 0x0403, 0x6001, nullptr, nullptr},
    {"short_and_mixed_case", "usb:403:60aF", 0x0403, 0x60af, nullptr, nullptr},
    {"serial", "usb:0403:6001:A10K3JQ2", 0x0403, 0x6001, "A10K3JQ2", nullptr},
    {"serial_with_colon", "usb:0403:6001:x:y", 0x0403, 0x6001, "x:y", nullptr},
    {"serial_63", "usb:1:2:sssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss", 1, 2,
     "sssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss", nullptr},
    {"serial_64", "usb:1:2:ssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss", 0, 0, nullptr,
     "serial number of 64 characters; at most 63"},
    {"serial_empty", "usb:0403:6001:", 0, 0, nullptr, "empty serial number"},
    {"no_pid", "usb:0403", 0, 0, nullptr, "no product ID"},
    {"nothing", "usb:", 0, 0, nullptr, "no product ID"},
    {"empty_vid", "usb::6001", 0, 0, nullptr, "vendor ID that is not 1 to 4 hexadecimal digits"},
    {"empty_pid", "usb:0403:", 0, 0, nullptr, "product ID that is not 1 to 4 hexadecimal digits"},
    {"long_vid", "usb:10403:6001", 0, 0, nullptr, "vendor ID"},
    {"not_hex", "usb:0g03:6001", 0, 0, nullptr, "vendor ID"},
    {"pid_not_hex", "usb:0403:600x", 0, 0, nullptr, "product ID"},
};

INSTANTIATE_TEST_SUITE_P(Names, UsbNames, ::testing::ValuesIn(kUsbNames),
                         [](const ::testing::TestParamInfo<UsbNameCase> &i) { return std::string(i.param.label); });

// Texts longer than their field are cut by snprintf. The driver is the same for all; a test that
// needs another overwrites it.
UsbSerialDevice usb_device(uint16_t vendor, uint16_t product, const char *serial, const char *name) {
    UsbSerialDevice d{};
    // A record that leaves this 0 is listed as having no USB identity, as the third device of the
    // listing test is.
    d.is_usb = 1;
    d.identity.vendor = vendor;
    d.identity.product = product;
    // An empty serial stands for a device without one. has_serial stays 0 even when there is a
    // text, and the B2 case below still expects a match.
    std::snprintf(d.identity.serial, sizeof d.identity.serial, "%s", serial);
    std::snprintf(d.name, sizeof d.name, "%s", name);
    std::snprintf(d.driver, sizeof d.driver, "ftdi_sio");
    return d;
}

UsbIdentity identity_of(const char *name) {
    LineName n{};
    char why[160];
    // EXPECT, since ASSERT cannot be used in a function that returns a value; after a failure the
    // caller still gets an identity, and the test is marked failed.
    EXPECT_EQ(line_name_parse(name, &n, why, sizeof why), 0) << why;
    return n.usb;
}

TEST(UsbPick, TheOneDeviceOrARefusalWithTheList) {
    // The first two differ in their serial alone, so vendor and product cannot tell them apart;
    // the third has no serial.
    const UsbSerialDevice devices[] = {usb_device(0x0403, 0x6001, "A1", "ttyUSB0"),
                                       usb_device(0x0403, 0x6001, "B2", "ttyUSB1"),
                                       usb_device(0x2341, 0x0043, "", "ttyACM0")};
    const std::string list = "there are: 0403:6001:A1 -> ttyUSB0, 0403:6001:B2 -> ttyUSB1, 2341:0043 -> ttyACM0";
    // "43" is read as 0x0043 and picks index 2. "b2" does not match "B2", so serials are compared
    // with their case. Two matches are refused rather than the first one taken.
    const struct {
        const char *name;
        int picked;
        std::string reason;
    } cases[] = {
        {"usb:0403:6001:B2", 1, ""},
        {"usb:2341:43", 2, ""},
        {"usb:0403:6001:b2", -1, "no serial device has the USB identity 0403:6001:b2; " + list},
        {"usb:0403:6001", -1,
         "2 serial devices have the USB identity 0403:6001; name one by its serial (usb:VID:PID:SERIAL); " + list},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ComPort port;
        // Done anew for each case, so an empty reason after a pick shows that this pick wrote
        // none.
        ComPortReset(&port);
        const UsbIdentity wanted = identity_of(c.name);
        EXPECT_EQ(usb_pick_device(&wanted, devices, 3, &port), c.picked);
        EXPECT_EQ(std::string(port.fault.reason), c.reason);
        if (c.picked < 0) {
            EXPECT_EQ(port.fault.step, kComPortCannotOpen);
        }
    }
    ComPort port;
    ComPortReset(&port);
    const UsbIdentity wanted = identity_of("usb:0403:6001");
    // With a count of 0 the array's contents must not matter, and the reason ends with a sentence
    // in place of the list.
    EXPECT_EQ(usb_pick_device(&wanted, devices, 0, &port), -1);
    EXPECT_EQ(std::string(port.fault.reason),
              "no serial device has the USB identity 0403:6001; there is no USB serial device");
}

// As many devices as a look keeps: the list is cut where the reason is
// full, and says so, never mid-entry.
TEST(UsbPick, ALongListIsCutWholeEntriesFirst) {
    UsbSerialDevice devices[kUsbDevicesMax];
    for (int i = 0; i < kUsbDevicesMax; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "ttyUSB%d", i);
        devices[i] = usb_device(0x0403, 0x6001, "SERIALNUMBER", name);
    }
    ComPort port;
    ComPortReset(&port);
    const UsbIdentity wanted = identity_of("usb:1234:5678");
    // The count is five above what the array holds, so the function has to stop at kUsbDevicesMax
    // records by itself.
    EXPECT_EQ(usb_pick_device(&wanted, devices, kUsbDevicesMax + 5, &port), -1);
    const std::string reason = port.fault.reason;
    // Strictly less, to leave room for the terminating zero.
    EXPECT_LT(reason.size(), sizeof port.fault.reason);
    // The mark is five characters long, which is also what is taken off below.
    EXPECT_EQ(reason.substr(reason.size() - 5), ", ...") << reason;
    EXPECT_NE(reason.find("0403:6001:SERIALNUMBER -> ttyUSB0, 0403:6001:SERIALNUMBER -> ttyUSB1,"),
              std::string::npos);
    EXPECT_NE(reason.find(" -> ttyUSB"), std::string::npos);
    EXPECT_EQ(reason.find("-> ttyUSB47"), std::string::npos);
    // Each entry whole: the last one before the cut ends in its name's digits.
    const std::string before = reason.substr(0, reason.size() - 5);
    // isdigit needs a value in unsigned char's range, hence the cast. An entry cut inside its
    // serial or arrow would not end in a digit.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(before.back()))) << reason;
}

TEST(UsbListing, OneLineEachWithIdentityAndDriver) {
    UsbSerialDevice devices[] = {usb_device(0x0403, 0x6001, "A1", "ttyUSB0"), usb_device(0x2341, 0x43, "", "ttyACM0"),
                                 UsbSerialDevice{}};
    // This record starts zeroed, so it is a port without USB identity.
    std::snprintf(devices[2].name, sizeof devices[2].name, "ttyS4");
    std::snprintf(devices[2].driver, sizeof devices[2].driver, "serial");
    devices[1].driver[0] = '\0';
    char text[256];
    const std::string want = "usb:0403:6001:A1 -> ttyUSB0 (driver ftdi_sio)\nusb:2341:0043 -> ttyACM0 (driver "
                             "unknown)\nttyS4 (driver serial; no USB identity)\n";
    // The first number is how many devices were found, the second how many the array holds; the
    // result is the text's length without its terminating zero.
    EXPECT_EQ(usb_devices_listing(devices, 3, 3, text, sizeof text), static_cast<int32_t>(want.size()));
    EXPECT_EQ(std::string(text), want);
    // Five found and three held leave 5 - 3 = 2 to mention; "... and 2 more" and its newline are
    // 15 characters.
    EXPECT_EQ(usb_devices_listing(devices, 5, 3, text, sizeof text), static_cast<int32_t>(want.size() + 15));
    EXPECT_EQ(std::string(text), want + "... and 2 more\n");
    EXPECT_EQ(usb_devices_listing(devices, 0, 0, text, sizeof text), 18);
    EXPECT_EQ(std::string(text), "no serial devices\n");
}

}  // namespace
