// SPDX-License-Identifier: BSD-3-Clause
// USB serial adapters as sysfs describes them, under umockdev: the block
// lowers an FTDI adapter's latency timer for its run and puts it back, finds
// a device by its USB identity (and again under another name after it was
// unplugged), and refuses an identity that names none or several with the
// list of what there is. The adapters' terminals are umockdev's
// pseudo-terminals; no device of the machine is opened, or even seen
// (umockdev shows its own /sys and /dev only).
//
// The program runs itself again under umockdev's preload library when it was
// started without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pty_pair.h"
#include "test_host.h"

using namespace std::chrono_literals;

namespace {

// An FTDI FT232R on USB port `usb_port` (1-2, 1-3, ...) with tty `tty`
// (ttyUSB0) of number 188:`minor`, as umockdev-record writes one.
std::string ftdi_adapter(const std::string &usb_port, const std::string &tty, int minor, const std::string &serial,
                         int latency = 16, const std::string &product = "6001") {
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/" + usb_port;
    const std::string interface = usb + "/" + usb_port + ":1.0";
    const std::string port = interface + "/" + tty;
    return "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nA: idVendor=0403\nA: idProduct=" +
           product + "\nA: serial=" + serial + "\nA: manufacturer=FTDI\n\n" +
           "P: " + interface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=ftdi_sio\n\n" +
           "P: " + port + "\nE: SUBSYSTEM=usb-serial\nE: DRIVER=ftdi_sio\nA: latency_timer=" +
           std::to_string(latency) + "\n\n" +
           "P: " + port + "/tty/" + tty + "\nN: " + tty + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty +
           "\nA: dev=188:" + std::to_string(minor) + "\nL: device=../../../" + tty + "\n";
}

std::string tty_sys_path(const std::string &usb_port, const std::string &tty) {
    return "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + usb_port + "/" + usb_port + ":1.0/" + tty + "/tty/" + tty;
}

// The latency timer as the block sees it, through umockdev's /sys.
std::string latency_of(const std::string &tty) {
    const std::string path = "/sys/class/tty/" + tty + "/device/latency_timer";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(unreadable)";
    char text[16] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    std::string value(text, n > 0 ? static_cast<size_t>(n) : 0);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// "<QfKT>": the byte 65 with its CRC, the frame of input format "b".
const std::string kFrame65 = "<QfKT>";

// The serial driver's side of an adapter's ioctls: umockdev hands them to
// the test bed, which passes the terminal's own on to the pseudo-terminal
// and plays the driver's low-latency mode (TIOCGSERIAL, TIOCSSERIAL), which
// a pseudo-terminal has not, where `takes_low_latency`.
// The test bed's worker thread reads it, and may outlive the test: each
// lives as long as the program, all atomic.
struct DriverModel {
    std::atomic<bool> takes_low_latency{false};
    std::atomic<int> flags{0};
    std::atomic<int> settings_calls{0};
};

DriverModel *fresh_drivers() {
    static DriverModel drivers[4];
    for (DriverModel &d : drivers) {
        d.takes_low_latency = false;
        d.flags = 0;
        d.settings_calls = 0;
    }
    return drivers;
}

gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user) {
    auto *driver = static_cast<DriverModel *>(user);
    const gulong request = umockdev_ioctl_client_get_request(client);
    if (request == TIOCGSERIAL || request == TIOCSSERIAL) {
        if (!driver->takes_low_latency) {
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return TRUE;
        }
        UMockdevIoctlData *data =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(serial_struct), nullptr);
        if (!data) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        auto *serial = reinterpret_cast<serial_struct *>(data->data);
        if (request == TIOCGSERIAL) {
            std::memset(serial, 0, sizeof *serial);
            serial->flags = driver->flags.load();
        } else {
            driver->flags.store(serial->flags);
            ++driver->settings_calls;
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(data);
        return TRUE;
    }
    int error = 0;
    const int result = umockdev_ioctl_client_execute(client, &error, nullptr);
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

struct Mode {
    const char *name;
    int threaded;
};
const Mode kModes[] = {{"direct", 0}, {"threaded", 1}};

void PrintTo(const Mode &m, std::ostream *os) { *os << m.name; }

// A test bed of umockdev's, and blocks on its devices.
class UsbBed : public ::testing::Test {
protected:
    void SetUp() override {
        bed = umockdev_testbed_new();
        ASSERT_NE(bed, nullptr);
        // Asked with a test bed in place: umockdev tells by what /sys is then.
        if (!umockdev_in_mock_environment())
            GTEST_SKIP() << "umockdev's preload library is not loaded (LD_PRELOAD of libumockdev-preload.so.0 "
                            "refused here), so no described device can be shown";
        host_reset();
    }
    void TearDown() override {
        for (UMockdevIoctlBase *h : handlers) g_object_unref(h);
        if (bed) g_object_unref(bed);
    }

    // Adds the adapter described, its terminal `tty` served by `driver`.
    void add(const std::string &description, const std::string &tty, DriverModel *driver) {
        GError *error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(bed, description.c_str(), &error))
            << (error ? error->message : "");
        UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
        handlers.push_back(handler);
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), driver);
        ASSERT_TRUE(umockdev_testbed_attach_ioctl(bed, ("/dev/" + tty).c_str(), handler, &error))
            << (error ? error->message : "");
    }
    // The device side of the adapter's terminal.
    int device_side(const std::string &tty) { return umockdev_testbed_get_dev_fd(bed, ("/dev/" + tty).c_str()); }

    // The adapter goes away: its devices leave sysfs, and its terminal
    // hangs up (the test bed's side of it now holds /dev/null, which the
    // test bed closes in its time).
    void unplug(const std::string &usb_port, const std::string &tty) {
        const int device = device_side(tty);
        umockdev_testbed_remove_device(bed, tty_sys_path(usb_port, tty).c_str());
        umockdev_testbed_remove_device(bed, ("/sys/devices/pci0000:00/0000:00:14.0/usb1/" + usb_port).c_str());
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        ASSERT_GE(nothing, 0);
        ASSERT_GE(dup2(nothing, device), 0);
        close(nothing);
    }

    std::unique_ptr<TestBlock> start(const std::string &port, int options) {
        auto b = std::make_unique<TestBlock>(korvane_ipar(port, 115200, threaded, "b", "b", options), 1, 1);
        b->call(4);
        EXPECT_NE(b->work_slot, nullptr) << host_counters().error;
        return b;
    }
    // One frame out and, answered, one in: the line works.
    void exchange(TestBlock &b, int device, double value_back = 65) {
        b.inputs[0] = 65;
        b.step();
        EXPECT_EQ(fd_read_for(device, kFrame65.size(), 2s), kFrame65);
        ASSERT_TRUE(fd_write_all(device, kFrame65));
        EXPECT_TRUE(wait_until(
            [&] {
                b.call(1);
                return b.outputs[0] == value_back;
            },
            2s));
    }

    UMockdevTestbed *bed = nullptr;
    std::vector<UMockdevIoctlBase *> handlers;
    DriverModel *drivers = fresh_drivers();
    int threaded = 0;
};

class UsbDevices : public UsbBed, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        threaded = GetParam().threaded;
        UsbBed::SetUp();
    }
};

// ---- the driver's latency ------------------------------------------------------

// The timer reads 1 from the open to the end and its old value after: at an
// ordinary end, and when the run failed before its end (the next run's first
// block ends what it left running).
TEST_P(UsbDevices, LatencyTimerIsLoweredForTheRunAndPutBack) {
    add(ftdi_adapter("1-2", "ttyUSB0", 0, "A10K3JQ2"), "ttyUSB0", &drivers[0]);
    const struct {
        const char *what;
        bool failed_run;
    } cases[] = {{"an ordinary end", false}, {"a run that failed before its end", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        auto b = start("ttyUSB0", 0);
        EXPECT_EQ(latency_of("ttyUSB0"), "1");
        ASSERT_EQ(host_counters().printed.size(), 1u) << host_all_said();
        EXPECT_EQ(host_counters().printed[0],
                  "korvane: lowered the driver's latency on \"ttyUSB0\": its latency timer from 16 ms to 1 ms; put "
                  "back when the block ends\n");
        exchange(*b, device_side("ttyUSB0"));
        EXPECT_EQ(latency_of("ttyUSB0"), "1");
        if (c.failed_run) {
            auto next = std::make_unique<TestBlock>(korvane_ipar("mirror", 115200, 0, "b", "b"), 1, 1);
            next->call(4);
            EXPECT_EQ(host_said("left running by a run that failed before its end"), 1) << host_all_said();
            EXPECT_EQ(latency_of("ttyUSB0"), "16");
            next->call(5);
            b->call(5);
        } else {
            b->call(5);
            EXPECT_EQ(latency_of("ttyUSB0"), "16");
        }
        EXPECT_EQ(korvane_close_all(), 0);
        EXPECT_EQ(host_counters().live, 0);
    }
}

// With the options bit the timer stays as the driver has it and nothing is
// said; a timer already at 1 ms is not touched either.
TEST_P(UsbDevices, LatencyLeftAsItIsWhenAskedOrAlreadyLow) {
    const struct {
        const char *what;
        int latency;
        int options;
    } cases[] = {{"the options bit", 16, 16}, {"a timer already at 1 ms", 1, 0}};
    int minor = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string number = std::to_string(minor);
        const std::string tty = std::string("ttyUSB") + number;
        add(ftdi_adapter(std::string("1-") + std::to_string(2 + minor), tty, minor, std::string("S") + number,
                         c.latency),
            tty, &drivers[minor]);
        ++minor;
        host_reset();
        auto b = start(tty, c.options);
        EXPECT_EQ(latency_of(tty), std::to_string(c.latency));
        exchange(*b, device_side(tty));
        b->call(5);
        EXPECT_EQ(latency_of(tty), std::to_string(c.latency));
        EXPECT_EQ(host_said("korvane"), 0) << host_all_said();
    }
}

// A driver that takes the low-latency mode has it set for the run, and
// cleared after only when it was clear before.
TEST_P(UsbDevices, LowLatencyModeIsSetWhereTheDriverTakesIt) {
    const struct {
        const char *what;
        int flags_before;
        const char *said;
    } cases[] = {
        {"clear before", 0,
         "korvane: lowered the driver's latency on \"ttyUSB0\": its latency timer from 16 ms to 1 ms and its "
         "low-latency mode on; put back when the block ends\n"},
        {"set before", ASYNC_LOW_LATENCY,
         "korvane: lowered the driver's latency on \"ttyUSB0\": its latency timer from 16 ms to 1 ms; put back "
         "when the block ends\n"},
    };
    drivers[0].takes_low_latency = true;
    add(ftdi_adapter("1-2", "ttyUSB0", 0, "A10K3JQ2"), "ttyUSB0", &drivers[0]);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        drivers[0].flags = c.flags_before | ASYNC_SKIP_TEST;
        host_reset();
        auto b = start("ttyUSB0", 0);
        ASSERT_EQ(host_counters().printed.size(), 1u) << host_all_said();
        EXPECT_EQ(host_counters().printed[0], c.said);
        EXPECT_EQ(drivers[0].flags.load(), ASYNC_LOW_LATENCY | ASYNC_SKIP_TEST) << "the other flags are kept";
        exchange(*b, device_side("ttyUSB0"));
        b->call(5);
        EXPECT_EQ(drivers[0].flags.load(), c.flags_before | ASYNC_SKIP_TEST);
        EXPECT_EQ(latency_of("ttyUSB0"), "16");
    }
    // Asked to leave the latency, the block does not even ask the driver.
    const int calls = drivers[0].settings_calls.load();
    auto b = start("ttyUSB0", 16);
    b->call(5);
    EXPECT_EQ(drivers[0].settings_calls.load(), calls);
}

// ---- the device by its USB identity -------------------------------------------

TEST_P(UsbDevices, IdentityOpensTheOneDeviceThatHasIt) {
    add(ftdi_adapter("1-2", "ttyUSB0", 0, "A10K3JQ2"), "ttyUSB0", &drivers[0]);
    add(ftdi_adapter("1-3", "ttyUSB1", 1, "B20X", 16, "6015"), "ttyUSB1", &drivers[1]);
    for (const char *name : {"usb:0403:6001", "usb:403:6001:A10K3JQ2", "usb:0403:6001:A10K3JQ2"}) {
        SCOPED_TRACE(name);
        host_reset();
        auto b = start(name, 0);
        EXPECT_EQ(latency_of("ttyUSB0"), "1");
        EXPECT_EQ(latency_of("ttyUSB1"), "16") << "the other adapter is not touched";
        exchange(*b, device_side("ttyUSB0"));
        b->call(5);
        EXPECT_EQ(latency_of("ttyUSB0"), "16");
    }
}

TEST_P(UsbDevices, IdentityOfNoneOrSeveralIsRefusedWithTheList) {
    add(ftdi_adapter("1-2", "ttyUSB0", 0, "A10K3JQ2"), "ttyUSB0", &drivers[0]);
    add(ftdi_adapter("1-3", "ttyUSB1", 1, "B20X"), "ttyUSB1", &drivers[1]);
    const std::string list = "there are: 0403:6001:A10K3JQ2 -> ttyUSB0, 0403:6001:B20X -> ttyUSB1";
    const struct {
        const char *name;
        std::string said;
    } cases[] = {
        {"usb:0403:6001",
         "korvane: cannot open \"usb:0403:6001\": 2 serial devices have the USB identity 0403:6001; name one by "
         "its serial (usb:VID:PID:SERIAL); " + list},
        {"usb:0403:6001:C30", "korvane: cannot open \"usb:0403:6001:C30\": no serial device has the USB identity "
                              "0403:6001:C30; " + list},
        {"usb:2341:0043", "korvane: cannot open \"usb:2341:0043\": no serial device has the USB identity "
                          "2341:0043; " + list},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host_reset();
        auto b = start(c.name, 0);
        ASSERT_EQ(host_counters().printed.size(), 1u) << host_all_said();
        EXPECT_EQ(host_counters().printed[0],
                  c.said + "; the block runs on without a device and its outputs keep their values\n");
        b->call(5);
        EXPECT_EQ(latency_of("ttyUSB0"), "16");
    }
}

// An adapter unplugged during the run and plugged in again, which the
// system now calls ttyUSB1: with reopening on the block finds it by its
// identity and uses it, its latency lowered again and put back at the end.
TEST_P(UsbDevices, ReopeningFollowsTheIdentityToAnotherName) {
    add(ftdi_adapter("1-2", "ttyUSB0", 0, "A10K3JQ2"), "ttyUSB0", &drivers[0]);
    auto b = start("usb:0403:6001:A10K3JQ2", 2);
    exchange(*b, device_side("ttyUSB0"));
    unplug("1-2", "ttyUSB0");
    EXPECT_TRUE(wait_until(
        [&] {
            b->step();
            return host_said("lost the device on \"usb:0403:6001:A10K3JQ2\"") == 1;
        },
        3s))
        << host_all_said();
    add(ftdi_adapter("1-4", "ttyUSB1", 1, "A10K3JQ2"), "ttyUSB1", &drivers[1]);
    const int device = device_side("ttyUSB1");
    EXPECT_TRUE(wait_until(
        [&] {
            b->step();
            return host_said("\"usb:0403:6001:A10K3JQ2\" is back") == 1;
        },
        3s))
        << host_all_said();
    EXPECT_EQ(latency_of("ttyUSB1"), "1");
    // What went out while it was away, and frames up to the one that came back.
    fd_read_for(device, 1 << 16, 200ms);
    b->inputs[0] = 65;
    b->call(2);
    EXPECT_EQ(fd_read_for(device, kFrame65.size(), 2s), kFrame65);
    b->call(5);
    EXPECT_EQ(latency_of("ttyUSB1"), "16");
}

TEST_F(UsbBed, ListingShowsIdentityAndDriver) {
    char text[512];
    EXPECT_EQ(korvane_list_ports(text, sizeof text), static_cast<int32_t>(std::strlen("no serial devices\n")));
    EXPECT_STREQ(text, "no serial devices\n");
    add(ftdi_adapter("1-3", "ttyUSB1", 1, "B20X", 16, "6015"), "ttyUSB1", &drivers[1]);
    add(ftdi_adapter("1-2", "ttyUSB0", 0, "A10K3JQ2"), "ttyUSB0", &drivers[0]);
    const std::string want =
        "usb:0403:6001:A10K3JQ2 -> ttyUSB0 (driver ftdi_sio)\nusb:0403:6015:B20X -> ttyUSB1 (driver ftdi_sio)\n";
    EXPECT_EQ(korvane_list_ports(text, sizeof text), static_cast<int32_t>(want.size()));
    EXPECT_EQ(std::string(text), want);
    // Cut as snprintf cuts, with the whole length returned.
    char small[10];
    EXPECT_EQ(korvane_list_ports(small, sizeof small), static_cast<int32_t>(want.size()));
    EXPECT_EQ(std::string(small), want.substr(0, 9));
    EXPECT_EQ(korvane_list_ports(nullptr, 0), static_cast<int32_t>(want.size()));
}

INSTANTIATE_TEST_SUITE_P(Modes, UsbDevices, ::testing::ValuesIn(kModes),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char **argv) {
    // umockdev works through its preload library, loaded before the program
    // starts: run again with it, once.
    const char *old = std::getenv("LD_PRELOAD");
    if (!(old && std::strstr(old, "libumockdev-preload")) && !std::getenv("KORVANE_UMOCKDEV_TRIED")) {
        std::string preload = "libumockdev-preload.so.0";
        if (old && *old) preload += std::string(":") + old;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("KORVANE_UMOCKDEV_TRIED", "1", 1);
        // A sanitizer's runtime wants to come first; umockdev's then does.
        std::string asan = "verify_asan_link_order=0";
        if (const char *old = std::getenv("ASAN_OPTIONS"); old && *old) asan = old + (":" + asan);
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        // What ThreadSanitizer sees inside umockdev and GLib is theirs.
        std::string tsan = "suppressions=" KORVANE_UMOCKDEV_TSAN_SUPPRESSIONS;
        if (const char *old_tsan = std::getenv("TSAN_OPTIONS"); old_tsan && *old_tsan) tsan = old_tsan + (":" + tsan);
        setenv("TSAN_OPTIONS", tsan.c_str(), 1);
        execv("/proc/self/exe", argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
