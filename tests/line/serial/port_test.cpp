// SPDX-License-Identifier: BSD-3-Clause
// The port operations on real pseudo-terminals: the port opens the slave by
// its path, the test plays the device on the master.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cooked_terminal.h"
#include "line_probe.h"
#include "port_misuse.h"
#include "port_record.h"
#include "pty_pair.h"
#include "line/serial/port.h"

using namespace std::chrono_literals;

namespace {

int open_fd_count() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

int pending_input(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

bool wait_pending(int fd, int want) {
    return wait_until([&] { return pending_input(fd) >= want; }, 5s);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PortTest : public ::testing::Test {
protected:
    Pty pty;
    ComPort port = closed_port();
    bool opened = false;

    void SetUp() override { ASSERT_TRUE(pty_open(&pty)); }
    void TearDown() override {
        if (opened) ComPortClose(&port, nullptr, 0);
        pty_close(&pty);
    }
    int32_t open_port(uint32_t speed = 115200) {
        const int32_t r = ComPortOpen(&port, pty.slave_path.c_str(), speed);
        opened = port.handle != kComPortInvalid;
        return r;
    }
};

// ---- line settings -------------------------------------------------------

TEST_F(PortTest, OpenSetsRawEightNoneOneWithoutFlowControl) {
    ASSERT_TRUE(make_cooked(pty.slave));
    ASSERT_EQ(open_port(), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    const struct {
        const char *what;
        tcflag_t flags;
        tcflag_t bits;
        bool set;
    } cases[] = {
        {"XON/XOFF on output (IXON)", t.c_iflag, IXON, false},
        {"XON/XOFF on input (IXOFF)", t.c_iflag, IXOFF, false},
        {"restart on any character (IXANY)", t.c_iflag, IXANY, false},
        {"CR to NL on input (ICRNL)", t.c_iflag, ICRNL, false},
        {"NL to CR on input (INLCR)", t.c_iflag, INLCR, false},
        {"strip to 7 bits (ISTRIP)", t.c_iflag, ISTRIP, false},
        {"parity check of input (INPCK)", t.c_iflag, INPCK, false},
        {"output processing (OPOST)", t.c_oflag, OPOST, false},
        {"echo (ECHO)", t.c_lflag, ECHO, false},
        {"canonical mode (ICANON)", t.c_lflag, ICANON, false},
        {"signals (ISIG)", t.c_lflag, ISIG, false},
        {"extended input (IEXTEN)", t.c_lflag, IEXTEN, false},
        {"8 data bits (CS8)", t.c_cflag & CSIZE, CS8, true},
        {"parity bit (PARENB)", t.c_cflag, PARENB, false},
        {"2 stop bits (CSTOPB)", t.c_cflag, CSTOPB, false},
        {"hardware handshake (CRTSCTS)", t.c_cflag, CRTSCTS, false},
        {"hang up on close (HUPCL)", t.c_cflag, HUPCL, false},
        {"receiver (CREAD)", t.c_cflag, CREAD, true},
        {"modem lines ignored (CLOCAL)", t.c_cflag, CLOCAL, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ((c.flags & c.bits) == c.bits, c.set) << c.what;
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    const int fd = static_cast<int>(port.handle);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(PortTest, EveryByteValuePassesUnchangedBothWays) {
    ASSERT_TRUE(make_cooked(pty.slave));
    ASSERT_EQ(open_port(), 0);
    uint8_t all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);

    // Device to port: XOFF, CR, ^C and the rest arrive as data.
    ASSERT_TRUE(fd_write_all(pty.master, all, sizeof all));
    ASSERT_TRUE(wait_pending(pty.slave, 256));
    std::string got;
    uint8_t piece[40];
    int32_t n;
    while ((n = ComPortRead(&port, piece, sizeof piece)) > 0) got.append(reinterpret_cast<char *>(piece), n);
    EXPECT_EQ(got, std::string(reinterpret_cast<char *>(all), sizeof all));

    // Port to device, after the XOFF above: no translation, and not held.
    ASSERT_EQ(ComPortWrite(&port, all, 256), 256);
    EXPECT_EQ(fd_read_for(pty.master, 256, 2s), std::string(reinterpret_cast<char *>(all), sizeof all));
}

struct SpeedCase {
    uint32_t rate;
    bool other_rate;  // not one of the B constants
};

void PrintTo(const SpeedCase &c, std::ostream *os) { *os << c.rate << " bit/s"; }

class LineSpeedTest : public PortTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(LineSpeedTest, RateReadsBack) {
    ASSERT_EQ(open_port(GetParam().rate), 0);
    LineSpeed speed{};
    ASSERT_TRUE(line_probe(pty.slave, &speed));
    EXPECT_EQ(speed.output, GetParam().rate);
    EXPECT_EQ(speed.input, GetParam().rate);
    EXPECT_EQ(speed.other_rate, GetParam().other_rate);
}

INSTANTIATE_TEST_SUITE_P(ComPortOpen, LineSpeedTest,
                         ::testing::Values(SpeedCase{300, false}, SpeedCase{9600, false},
                                           SpeedCase{115200, false}, SpeedCase{921600, false},
                                           SpeedCase{2000000, false}, SpeedCase{31250, true},
                                           SpeedCase{250000, true}, SpeedCase{12345, true},
                                           SpeedCase{1843200, true}),
                         [](const auto &info) { return std::to_string(info.param.rate); });

// The terminal's whole settings as the kernel holds them, speeds included.
std::string settings_of(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return "unreadable";
    LineSpeed speed{};
    if (!line_probe(fd, &speed)) return "unreadable";
    return std::string(reinterpret_cast<const char *>(&t.c_iflag), sizeof t.c_iflag) +
           std::string(reinterpret_cast<const char *>(&t.c_oflag), sizeof t.c_oflag) +
           std::string(reinterpret_cast<const char *>(&t.c_cflag), sizeof t.c_cflag) +
           std::string(reinterpret_cast<const char *>(&t.c_lflag), sizeof t.c_lflag) +
           std::string(reinterpret_cast<const char *>(t.c_cc), sizeof t.c_cc) + " " +
           std::to_string(speed.output) + "/" + std::to_string(speed.input);
}

bool exclusive(int fd) {
    int excl = 0;
    return ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0;
}

TEST_F(PortTest, RefusedSpeedIsUndoneAndTheDeviceClosedNeverUsed) {
    ASSERT_TRUE(make_cooked(pty.slave));
    const std::string before = settings_of(pty.slave);
    const int fds = open_fd_count();
    EXPECT_EQ(open_port(0), -1);
    EXPECT_EQ(port.handle, kComPortInvalid);
    EXPECT_EQ(port.fault.step, kComPortSpeed);
    EXPECT_STREQ(port.fault.reason, "0 bit/s is no line speed");
    EXPECT_EQ(open_fd_count(), fds);
    EXPECT_EQ(settings_of(pty.slave), before) << "the settings were not put back";
    EXPECT_FALSE(exclusive(pty.slave));
    // Nothing goes to it, and it is free again.
    const uint8_t bytes[] = {'<', 'x', '>'};
    EXPECT_EQ(ComPortWrite(&port, bytes, 3), -1);
    EXPECT_EQ(fd_read_for(pty.master, 1, 100ms), "");
    ComPort other = closed_port(12345);
    ASSERT_EQ(ComPortOpen(&other, pty.slave_path.c_str(), 9600), 0);
    ComPortClose(&other, nullptr, 0);
}

// Whatever the device was set to before, it is set to that again after.
TEST_F(PortTest, SettingsFoundAtOpenArePutBackAtClose) {
    const struct {
        const char *what;
        bool cooked;
        uint32_t speed;  // 0: as the pair came
    } cases[] = {
        {"cooked at 1200 bit/s", true, 0},
        {"raw at an odd 31250 bit/s, left so by another program", false, 31250},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cooked) {
            ASSERT_TRUE(make_cooked(pty.slave));
        }
        if (c.speed) {
            ComPort setter = closed_port();
            ASSERT_EQ(ComPortOpen(&setter, pty.slave_path.c_str(), c.speed), 0);
            // Only the restore would undo this speed, so go around it.
            setter.saved.valid = 0;
            ComPortClose(&setter, nullptr, 0);
        }
        const std::string before = settings_of(pty.slave);
        ASSERT_EQ(open_port(115200), 0) << port.fault.reason;
        EXPECT_NE(settings_of(pty.slave), before);
        EXPECT_EQ(ComPortClose(&port, nullptr, 0), 0);
        opened = false;
        EXPECT_EQ(port.handle, kComPortInvalid);
        EXPECT_EQ(settings_of(pty.slave), before);
        EXPECT_FALSE(exclusive(pty.slave));
    }
}

// ---- exclusive use ---------------------------------------------------------

TEST_F(PortTest, SecondOpenIsRefusedUntilTheFirstCloses) {
    ASSERT_EQ(open_port(), 0);
    ComPort second = closed_port(12345);
    EXPECT_EQ(ComPortOpen(&second, pty.slave_path.c_str(), 115200), -1);
    EXPECT_EQ(second.handle, kComPortInvalid);
    EXPECT_EQ(second.fault.step, kComPortHeld);
    // Which device it was, so that the block can tell who holds it.
    EXPECT_NE(second.device, 0u);
    EXPECT_EQ(second.device, port.device);
    // The refusal left the first open working.
    const uint8_t byte = 'A';
    EXPECT_EQ(ComPortWrite(&port, &byte, 1), 1);
    EXPECT_EQ(fd_read_for(pty.master, 1, 2s), "A");

    ComPortClose(&port, nullptr, 0);
    opened = false;
    ASSERT_EQ(ComPortOpen(&second, pty.slave_path.c_str(), 115200), 0);
    EXPECT_NE(second.handle, kComPortInvalid);
    ComPortClose(&second, nullptr, 0);
}

TEST_F(PortTest, OtherOpensAreShutOutWhileOpen) {
    ASSERT_EQ(open_port(), 0);
    int excl = 0;
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);
    // Anyone but root is turned away at the open; root gets in but not past
    // the lock.
    const int other = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
    } else {
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        close(other);
    }

    ComPortClose(&port, nullptr, 0);
    opened = false;
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
    EXPECT_EQ(flock(pty.slave, LOCK_EX | LOCK_NB), 0);
    flock(pty.slave, LOCK_UN);
}

// Root passes TIOCEXCL at the open, so the port asks the driver first.
TEST_F(PortTest, TerminalInExclusiveModeIsRefusedAsHeldAlsoForRoot) {
    ASSERT_TRUE(make_cooked(pty.slave));
    ASSERT_EQ(ioctl(pty.slave, TIOCEXCL), 0);
    const std::string before = settings_of(pty.slave);
    const int fds = open_fd_count();
    port.handle = 12345;
    EXPECT_EQ(ComPortOpen(&port, pty.slave_path.c_str(), 9600), -1);
    EXPECT_EQ(port.handle, kComPortInvalid);
    EXPECT_EQ(port.fault.step, kComPortHeld);
    EXPECT_NE(std::string(port.fault.reason).find("exclusive use by another program"), std::string::npos)
        << port.fault.reason;
    EXPECT_EQ(open_fd_count(), fds);
    EXPECT_EQ(settings_of(pty.slave), before);
    EXPECT_TRUE(exclusive(pty.slave)) << "the holder's exclusive mode was taken away";
    ioctl(pty.slave, TIOCNXCL);
    ASSERT_EQ(open_port(), 0);
}

TEST_F(PortTest, DeviceLockedByAnotherProgramIsRefusedAndLeftAlone) {
    ASSERT_EQ(flock(pty.slave, LOCK_EX | LOCK_NB), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    const int fds = open_fd_count();
    port.handle = 12345;
    EXPECT_EQ(ComPortOpen(&port, pty.slave_path.c_str(), 9600), -1);
    EXPECT_EQ(port.handle, kComPortInvalid);
    EXPECT_EQ(port.fault.step, kComPortHeld);
    EXPECT_EQ(open_fd_count(), fds);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    int excl = 1;
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
}

// ---- names and devices that are refused ------------------------------------

class NonTerminalTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/korvane-port-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

TEST_F(NonTerminalTest, RefusedLikeAMissingDevice) {
    const std::string file = dir + "/passwd";
    const std::string text = "root:x:0:0:root:/root:/bin/sh\n";
    std::ofstream(file, std::ios::binary) << text;
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct stat file_before{};
    ASSERT_EQ(stat(file.c_str(), &file_before), 0);

    const struct {
        const char *what;
        std::string name;
        ComPortStep step;
        const char *reason;
    } cases[] = {
        {"regular file", file, kComPortNotTerminal, "it is not a serial device (not a terminal)"},
        {"named pipe", fifo, kComPortNotTerminal, "it is not a serial device (not a terminal)"},
        {"directory", dir, kComPortCannotOpen, "Is a directory"},
        {"character device that is no terminal", "/dev/null", kComPortNotTerminal,
         "it is not a serial device (not a terminal)"},
        {"relative name of no terminal", "null", kComPortNotTerminal, "it is not a serial device (not a terminal)"},
        {"missing device by path", dir + "/ttyS99", kComPortCannotOpen, "No such file or directory"},
        {"missing device by name", "ttyKORVANEmissing0", kComPortCannotOpen, "No such file or directory"},
        {"empty name", "", kComPortCannotOpen, "Is a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int fds = open_fd_count();
        ComPort port = closed_port(12345);
        EXPECT_EQ(ComPortOpen(&port, c.name.c_str(), 9600), -1);
        EXPECT_EQ(port.handle, kComPortInvalid);
        EXPECT_EQ(port.fault.step, c.step);
        EXPECT_STREQ(port.fault.reason, c.reason);
        EXPECT_EQ(open_fd_count(), fds);
        const uint8_t bytes[] = {'<', '>'};
        uint8_t piece[40];
        EXPECT_EQ(ComPortWrite(&port, bytes, 2), -1);
        EXPECT_EQ(ComPortRead(&port, piece, sizeof piece), -1);
        EXPECT_EQ(ComPortClose(&port, nullptr, 0), 0);
    }
    struct stat file_after{};
    ASSERT_EQ(stat(file.c_str(), &file_after), 0);
    EXPECT_EQ(read_file(file), text);
    EXPECT_EQ(file_after.st_size, file_before.st_size);
    EXPECT_EQ(file_after.st_mtim.tv_sec, file_before.st_mtim.tv_sec);
    EXPECT_EQ(file_after.st_mtim.tv_nsec, file_before.st_mtim.tv_nsec);
}

TEST_F(PortTest, NameWithoutSlashIsTakenRelativeToDev) {
    ASSERT_EQ(pty.slave_path.rfind("/dev/", 0), 0u);
    const std::string relative = pty.slave_path.substr(5);  // "pts/N"
    ASSERT_EQ(ComPortOpen(&port, relative.c_str(), 9600), 0);
    opened = true;
    const uint8_t byte = 'r';
    EXPECT_EQ(ComPortWrite(&port, &byte, 1), 1);
    EXPECT_EQ(fd_read_for(pty.master, 1, 2s), "r");
}

struct NameCase {
    const char *what;
    bool relative;     // given relative to /dev
    size_t length;     // characters of the name
    bool tried;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.what; }

class NameLengthTest : public PortTest, public ::testing::WithParamInterface<NameCase> {
protected:
    std::string dir;
    void SetUp() override {
        PortTest::SetUp();
        char tmpl[] = "/tmp/korvane-name-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        PortTest::TearDown();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // A name of exactly `length` characters for a link to the slave.
    std::string name_of_length(bool relative, size_t length) {
        const std::string prefix = relative ? ".." + dir + "/" : dir + "/";
        EXPECT_GT(length, prefix.size());
        const std::string name = prefix + std::string(length - prefix.size(), 'n');
        const std::string target = relative ? "/dev/" + name : name;
        EXPECT_EQ(symlink(pty.slave_path.c_str(), target.c_str()), 0);
        return name;
    }
};

TEST_P(NameLengthTest, EightyCharactersAreTriedAndMoreAreNot) {
    const std::string name = name_of_length(GetParam().relative, GetParam().length);
    ASSERT_EQ(name.size(), GetParam().length);
    port.handle = 4242;
    const int32_t r = ComPortOpen(&port, name.c_str(), 9600);
    if (GetParam().tried) {
        EXPECT_EQ(r, 0);
        opened = true;
        const uint8_t byte = 'n';
        EXPECT_EQ(ComPortWrite(&port, &byte, 1), 1);
        EXPECT_EQ(fd_read_for(pty.master, 1, 2s), "n");
    } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(port.handle, 4242) << "the handle is not written";
        EXPECT_EQ(port.fault.step, kComPortNameTooLong);
        EXPECT_STREQ(port.fault.reason, "the name is longer than 80 characters");
        // The device was never opened: it is still free.
        ComPort check = closed_port();
        EXPECT_EQ(ComPortOpen(&check, pty.slave_path.c_str(), 9600), 0);
        ComPortClose(&check, nullptr, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(ComPortOpen, NameLengthTest,
                         ::testing::Values(NameCase{"Path80", false, 80, true},
                                           NameCase{"Path81", false, 81, false},
                                           NameCase{"Relative80", true, 80, true},
                                           NameCase{"Relative81", true, 81, false}),
                         [](const auto &info) { return std::string(info.param.what); });

// ---- reads and writes ---------------------------------------------------------

TEST_F(PortTest, ReadTakesWhatIsWaitingInPiecesAndNeverWaits) {
    ASSERT_EQ(open_port(), 0);
    uint8_t piece[40];
    EXPECT_EQ(ComPortRead(&port, piece, sizeof piece), 0);

    std::string sent;
    for (int i = 0; i < 100; ++i) sent.push_back(static_cast<char>('!' + i % 90));
    ASSERT_TRUE(fd_write_all(pty.master, sent));
    ASSERT_TRUE(wait_pending(pty.slave, 100));
    std::string got;
    for (const int32_t want : {40, 40, 20}) {
        const int32_t n = ComPortRead(&port, piece, sizeof piece);
        ASSERT_EQ(n, want);
        got.append(reinterpret_cast<char *>(piece), static_cast<size_t>(n));
    }
    EXPECT_EQ(ComPortRead(&port, piece, sizeof piece), 0);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(port.fault.step, kComPortFine);
}

TEST_F(PortTest, WriteOfNothingReturnsZero) {
    ASSERT_EQ(open_port(), 0);
    const uint8_t byte = 0;
    EXPECT_EQ(ComPortWrite(&port, &byte, 0), 0);
    EXPECT_EQ(fd_read_for(pty.master, 1, 100ms), "");
}

TEST_F(PortTest, LargeWriteWaitsForRoomAndPutsOutEveryByte) {
    ASSERT_EQ(open_port(), 0);
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    // A device that takes its time: the port buffer fills many times over.
    std::string got;
    std::thread device([&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (got.size() < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            fd_read_available(pty.master, &got, 10ms);
        }
    });
    EXPECT_EQ(ComPortWrite(&port, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    device.join();
    ASSERT_EQ(got.size(), bytes.size());
    EXPECT_EQ(got, std::string(bytes.begin(), bytes.end()));
}

TEST_F(PortTest, WriteToADeviceThatStopsTakingDataGivesUp) {
    ASSERT_EQ(open_port(), 0);
    // Nobody reads the master: sooner or later the line takes nothing more.
    std::atomic<bool> done{false};
    std::atomic<int32_t> failed_at{-1};
    std::atomic<int64_t> accepted{0};
    std::thread writer([&] {
        uint8_t chunk[200];
        for (int i = 0; i < 200; ++i) chunk[i] = static_cast<uint8_t>('a' + i % 26);
        for (int32_t i = 0; i < 10000; ++i) {
            const int32_t r = ComPortWrite(&port, chunk, sizeof chunk);
            if (r != static_cast<int32_t>(sizeof chunk)) {
                failed_at = i;
                break;
            }
            accepted += r;
        }
        done = true;
    });
    const bool returned = wait_until([&] { return done.load(); }, 60s);
    if (!returned) {
        // Unblock the writer so the test can end, then report the hang.
        close(pty.master);
        pty.master = -1;
    }
    writer.join();
    ASSERT_TRUE(returned) << "the write hung on a device that takes nothing";
    EXPECT_GE(failed_at.load(), 0);
    EXPECT_GE(accepted.load(), 4096);
    EXPECT_EQ(port.fault.step, kComPortStalled);
    EXPECT_EQ(ComPortWritable(&port), 0) << "a device that takes nothing is not writable";

    // Once the device takes data again, so does the port.
    std::string drained;
    while (fd_read_available(pty.master, &drained, 20ms) > 0) {
    }
    EXPECT_EQ(ComPortWritable(&port), 1);
    const uint8_t byte = 'z';
    EXPECT_EQ(ComPortWrite(&port, &byte, 1), 1);
    const std::string tail =
        fd_read_until(pty.master, [](const std::string &t) { return !t.empty() && t.back() == 'z'; }, 2s);
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.back(), 'z');
}

TEST_F(PortTest, DeviceThatVanishedFailsReadsAndWrites) {
    ASSERT_EQ(open_port(), 0);
    close(pty.master);
    pty.master = -1;
    const uint8_t bytes[] = {'<', '>'};
    uint8_t piece[40];
    EXPECT_EQ(ComPortWrite(&port, bytes, 2), -1);
    EXPECT_EQ(port.fault.step, kComPortLost);
    port.fault = ComPortFault{};
    EXPECT_EQ(ComPortRead(&port, piece, sizeof piece), -1);
    EXPECT_EQ(port.fault.step, kComPortLost);
    EXPECT_STRNE(port.fault.reason, "");
    EXPECT_EQ(ComPortWritable(&port), -1);
    EXPECT_EQ(ComPortClose(&port, nullptr, 0), 0);
    opened = false;
}

// Calls that no caller means say why and leave the line as it was.
TEST_F(PortTest, CallsThatMeanNothingSayWhyAndLeaveTheLineAlone) {
    ASSERT_EQ(open_port(), 0);
    expect_misuse_said(&port);
    const uint8_t bytes[] = {'<', 'x', '>'};
    EXPECT_EQ(ComPortWrite(&port, bytes, 3), 3);
    EXPECT_EQ(fd_read_for(pty.master, 3, 2s), "<x>");
}

TEST(ComPortInvalidHandle, WritesAndReadsFailAndCloseDoesNothing) {
    const ComPortHandle values[] = {kComPortInvalid, -2, static_cast<ComPortHandle>(0x7FFFFFFFFFFFLL)};
    for (const ComPortHandle value : values) {
        ComPort port = closed_port(value);
        const uint8_t bytes[] = {'<', '>'};
        uint8_t piece[40];
        EXPECT_EQ(ComPortWrite(&port, bytes, 2), -1);
        EXPECT_EQ(ComPortWrite(&port, bytes, 0), -1);
        EXPECT_EQ(ComPortRead(&port, piece, sizeof piece), -1);
        EXPECT_EQ(ComPortClose(&port, nullptr, 0), 0);
        EXPECT_EQ(port.handle, value);
    }
}

// ---- consoles and the controlling terminal ----------------------------------

// Runs `check` in a child process in a session of its own whose standard
// input, output and error are a file in `dir`: no controlling terminal, and
// no terminal on the standard descriptors but those `check` puts there.
// What the check found wrong ("" when nothing), or why it could not run.
template <class Check>
std::string in_session_without_terminal(const std::string &dir, Check check) {
    int report[2];
    if (pipe(report) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t child = fork();
    if (child < 0) return std::string("fork: ") + std::strerror(errno);
    if (child == 0) {
        close(report[0]);
        std::string wrong;
        const int file = open((dir + "/standard-io").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0 || setsid() < 0) {
            wrong = "no session of its own";
        } else {
            for (int fd = 0; fd <= 2; ++fd) dup2(file, fd);
            wrong = check();
        }
        if (!wrong.empty() && write(report[1], wrong.data(), wrong.size()) < 0) _exit(2);
        _exit(0);
    }
    close(report[1]);
    std::string wrong;
    char piece[256];
    ssize_t n;
    while ((n = read(report[0], piece, sizeof piece)) > 0) wrong.append(piece, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        wrong += " (the child did not end normally)";
    return wrong;
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

using ConsoleTest = NonTerminalTest;

struct TerminalNumber {
    const char *what;
    unsigned major_nr, minor_nr;
    bool never_a_line;
};

const TerminalNumber kTerminalNumbers[] = {
    {"tty0, the current virtual console", 4, 0, true},
    {"tty1, a virtual console", 4, 1, true},
    {"tty63, the last virtual console", 4, 63, true},
    {"tty, the controlling terminal", 5, 0, true},
    {"console, the system console", 5, 1, true},
    {"ptmx, the pseudo-terminal multiplexer", 5, 2, true},
    // The serial ports share the consoles' major number.
    {"ttyS0, the first serial port", 4, 64, false},
    {"ttyS1", 4, 65, false},
    {"ttyUSB0", 188, 0, false},
    {"ttyACM0", 166, 0, false},
    {"a pseudo-terminal", 136, 0, false},
};

// The numbers of the terminals that are never a line, with a sysfs of the
// test's own that names no kernel console: nothing is opened, only numbers
// compared.
TEST_F(ConsoleTest, NumbersOfTerminalsThatAreNeverALine) {
    const auto &cases = kTerminalNumbers;
    const std::string sysfs = dir + "/class-tty";
    ASSERT_EQ(mkdir(sysfs.c_str(), 0700), 0);
    EXPECT_EQ(in_session_without_terminal(dir,
                                          [&] {
                                              std::string wrong;
                                              for (const auto &c : cases) {
                                                  const char *reason = ComPortConsoleReason(
                                                      makedev(c.major_nr, c.minor_nr), sysfs.c_str());
                                                  if ((reason != nullptr) != c.never_a_line)
                                                      wrong += std::string(c.what) +
                                                               (c.never_a_line ? " taken; " : " refused; ");
                                              }
                                              return wrong;
                                          }),
              "");
}

// The kernel's consoles, from files written as sysfs lays them out: the
// names in console/active, each one's number in NAME/dev.
TEST_F(ConsoleTest, KernelConsolesAreFoundByTheirNumbers) {
    const struct {
        const char *what;
        const char *active;   // nullptr: no such file
        std::vector<std::pair<std::string, std::string>> numbers;   // NAME, text of NAME/dev
        bool refused;
    } cases[] = {
        {"the only console", "ttyS0\n", {{"ttyS0", "4:64\n"}}, true},
        {"the last of two", "tty0 ttyS0\n", {{"tty0", "4:0\n"}, {"ttyS0", "4:64\n"}}, true},
        {"the first of two", "ttyS0 ttyUSB0\n", {{"ttyS0", "4:64\n"}, {"ttyUSB0", "188:0\n"}}, true},
        {"another port is the console", "ttyS1\n", {{"ttyS1", "4:65\n"}, {"ttyS0", "4:64\n"}}, false},
        {"no list of consoles", nullptr, {{"ttyS0", "4:64\n"}}, false},
        {"an empty list", "", {{"ttyS0", "4:64\n"}}, false},
        {"a console without a number", "ttyS0\n", {}, false},
        {"a number that is none", "ttyS0\n", {{"ttyS0", "four:sixty-four\n"}}, false},
        {"a name that leaves the folder", "../ttyS0\n", {{"ttyS0", "4:64\n"}}, false},
    };
    const dev_t device = makedev(4, 64);
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = dir + "/case" + std::to_string(k++);
        const std::string sysfs = root + "/class-tty";
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(sysfs.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((sysfs + "/console").c_str(), 0700), 0);
        if (c.active) write_text(sysfs + "/console/active", c.active);
        for (const auto &[name, number] : c.numbers) {
            // Beside the folder too, for the name that tries to leave it.
            for (const std::string &where : {sysfs, root}) {
                ASSERT_EQ(mkdir((where + "/" + name).c_str(), 0700), 0);
                write_text(where + "/" + name + "/dev", number);
            }
        }
        EXPECT_EQ(in_session_without_terminal(root,
                                              [&]() -> std::string {
                                                  const char *reason = ComPortConsoleReason(device, sysfs.c_str());
                                                  if ((reason != nullptr) == c.refused) return "";
                                                  return reason ? reason : "taken";
                                              }),
                  "");
    }
}

// A program started in a session of its own on a terminal (setsid) has no
// controlling terminal, yet its standard input, output or error is that
// terminal: it is refused under each of the three, and left as it was.
TEST_F(ConsoleTest, TerminalOfAStandardDescriptorIsRefusedAndLeftAlone) {
    Pty pty;
    ASSERT_TRUE(pty_open(&pty));
    const char *const descriptors[] = {"standard input", "standard output", "standard error"};
    for (int fd = 0; fd <= 2; ++fd) {
        SCOPED_TRACE(descriptors[fd]);
        EXPECT_EQ(in_session_without_terminal(dir,
                                              [&]() -> std::string {
                                                  if (dup2(pty.slave, fd) != fd) return "dup2 failed";
                                                  termios before{};
                                                  tcgetattr(pty.slave, &before);
                                                  ComPort port = closed_port();
                                                  if (ComPortOpen(&port, pty.slave_path.c_str(), 9600) != -1)
                                                      return "opened";
                                                  if (port.fault.step != kComPortConsole)
                                                      return std::string("refused: ") + port.fault.reason;
                                                  if (!std::strstr(port.fault.reason, "standard input, output or error"))
                                                      return std::string("reason: ") + port.fault.reason;
                                                  termios after{};
                                                  tcgetattr(pty.slave, &after);
                                                  if (after.c_lflag != before.c_lflag ||
                                                      cfgetospeed(&after) != cfgetospeed(&before))
                                                      return "settings changed";
                                                  return "";
                                              }),
                  "");
    }
    // Here, where it is on no standard descriptor, the same device opens.
    ComPort port = closed_port();
    EXPECT_EQ(ComPortOpen(&port, pty.slave_path.c_str(), 9600), 0) << port.fault.reason;
    ComPortClose(&port, nullptr, 0);
    pty_close(&pty);
}

// /dev/ptmx makes a new pseudo-terminal at each open, which nobody reads:
// refused by every name that leads to it, without being opened.
TEST_F(ConsoleTest, MultiplexerIsRefusedByEveryName) {
    const std::string link = dir + "/ttyUSB0";
    ASSERT_EQ(symlink("/dev/ptmx", link.c_str()), 0);
    std::vector<std::string> names = {"/dev/ptmx", "ptmx", link};
    struct stat st{};
    if (stat("/dev/pts/ptmx", &st) == 0 && S_ISCHR(st.st_mode)) names.push_back("/dev/pts/ptmx");
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const int fds = open_fd_count();
        ComPort port = closed_port(12345);
        EXPECT_EQ(ComPortOpen(&port, name.c_str(), 9600), -1);
        EXPECT_EQ(port.handle, kComPortInvalid);
        EXPECT_EQ(port.fault.step, kComPortConsole);
        EXPECT_NE(std::strstr(port.fault.reason, "pseudo-terminal multiplexer"), nullptr) << port.fault.reason;
        EXPECT_EQ(open_fd_count(), fds);
        if (port.handle != kComPortInvalid) ComPortClose(&port, nullptr, 0);
    }
}

// Device nodes of the consoles, made in a folder of the test's own: whatever
// the name, the device is what counts, and it is not even opened. The
// nodes can be opened by nobody but their owner, and the port is asked in
// a process that is not their owner: an open fails before it reaches any
// device, so a console can only be told by its number, and the first serial
// port, which is tried, is never opened on this machine.
TEST_F(ConsoleTest, ConsolesAreRefusedWithoutBeingOpened) {
    if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    struct Case {
        const char *what;
        unsigned major_nr, minor_nr;
        ComPortStep step;
    };
    std::vector<Case> cases;
    for (const TerminalNumber &t : kTerminalNumbers)
        if (t.never_a_line) cases.push_back({t.what, t.major_nr, t.minor_nr, kComPortConsole});
    // A serial port shares the consoles' major number, and is tried: the
    // first one that is not one of this machine's kernel consoles.
    Case serial{"a serial port", 4, 64, kComPortCannotOpen};
    while (serial.minor_nr < 255 && ComPortConsoleReason(makedev(4, serial.minor_nr), "/sys/class/tty"))
        ++serial.minor_nr;
    cases.push_back(serial);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::vector<std::string> nodes;
    for (const auto &c : cases) {
        const std::string node = dir + "/ttyUSB" + std::to_string(c.minor_nr) + "_" + std::to_string(c.major_nr);
        ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(c.major_nr, c.minor_nr)), 0)
            << "mknod: " << std::strerror(errno);
        nodes.push_back(node);
    }
    const std::string wrong = in_session_without_terminal(dir, [&] {
        // Nobody's: the nodes are root's and open for nobody else.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return std::string("no other user");
        // So that the process still reads its own /proc/self/fd.
        prctl(PR_SET_DUMPABLE, 1);
        std::string found;
        for (size_t i = 0; i < nodes.size(); ++i) {
            const int fds = open_fd_count();
            ComPort port = closed_port(12345);
            if (ComPortOpen(&port, nodes[i].c_str(), 9600) != -1 || port.handle != kComPortInvalid ||
                port.fault.step != cases[i].step || open_fd_count() != fds)
                found += std::string(cases[i].what) + ": step " + std::to_string(port.fault.step) + ", " +
                         port.fault.reason + "; ";
        }
        return found;
    });
    EXPECT_EQ(wrong, "");
}

// In a process whose controlling terminal is a pseudo-terminal, that
// terminal is refused by its own name, as "tty" and as "/dev/tty", and is
// left as it was.
TEST(ControllingTerminal, IsRefusedUnderEveryNameAndLeftAlone) {
    Pty pty;
    ASSERT_TRUE(pty_open(&pty));
    const std::string path = pty.slave_path;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new session whose first terminal opened becomes its controlling one.
        if (setsid() < 0) _exit(10);
        const int fd = open(path.c_str(), O_RDWR);
        if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(11);
        termios before{};
        tcgetattr(fd, &before);
        const char *names[] = {path.c_str(), "tty", "/dev/tty"};
        for (int i = 0; i < 3; ++i) {
            ComPort port = closed_port();
            if (ComPortOpen(&port, names[i], 9600) != -1) _exit(20 + i);
            if (port.fault.step != kComPortConsole) _exit(30 + i);
        }
        termios after{};
        tcgetattr(fd, &after);
        if (after.c_lflag != before.c_lflag || cfgetospeed(&after) != cfgetospeed(&before)) _exit(40);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10-11: no controlling terminal made; 2x: name x opened; "
                                         "3x: name x refused for another reason; 40: settings changed";
    // In this process, with no such controlling terminal, the same device opens.
    ComPort port = closed_port();
    EXPECT_EQ(ComPortOpen(&port, path.c_str(), 9600), 0);
    ComPortClose(&port, nullptr, 0);
    pty_close(&pty);
}

// ---- closing ---------------------------------------------------------------

// The last bytes written before a close reach the device, every time.
TEST_F(PortTest, CloseRightAfterAWriteLosesNothing) {
    std::string got;
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(open_port(), 0);
        const std::string frame = "<frame" + std::to_string(round) + ">";
        ASSERT_EQ(ComPortWrite(&port, reinterpret_cast<const uint8_t *>(frame.data()),
                               static_cast<int32_t>(frame.size())),
                  static_cast<int32_t>(frame.size()));
        ASSERT_EQ(ComPortClose(&port, nullptr, 0), 0);
        opened = false;
        EXPECT_EQ(fd_read_for(pty.master, frame.size(), 2s), frame) << "round " << round;
    }
}

// What the close is given to send goes out before the device is let go.
TEST_F(PortTest, CloseSendsWhatItIsGivenFirst) {
    std::vector<uint8_t> pending(3000);
    for (size_t i = 0; i < pending.size(); ++i) pending[i] = static_cast<uint8_t>('A' + i % 26);
    ASSERT_EQ(open_port(), 0);
    std::string got;
    std::thread device([&] { got = fd_read_for(pty.master, pending.size(), 3s); });
    EXPECT_EQ(ComPortClose(&port, pending.data(), static_cast<int32_t>(pending.size())), 0);
    opened = false;
    device.join();
    EXPECT_EQ(got, std::string(pending.begin(), pending.end()));
}

// A device that takes nothing holds the close no longer than the wire time
// of what was to go plus the slack, and never longer than the cap.
TEST_F(PortTest, CloseOnADeviceThatTakesNothingKeepsToItsBound) {
    const struct {
        uint32_t speed;
        int32_t pending;
    } cases[] = {{115200, 200}, {9600, 1000}, {1200, 4000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + " bit/s, " + std::to_string(c.pending) + " bytes");
        ASSERT_EQ(open_port(c.speed), 0);
        // Fill the line until it takes nothing more, also once the driver
        // has moved what it holds along.
        std::vector<uint8_t> filler(4096, 'f');
        for (int quiet = 0; quiet < 5;) {
            bool took = false;
            while (write(static_cast<int>(port.handle), filler.data(), filler.size()) > 0) took = true;
            quiet = took ? 0 : quiet + 1;
            std::this_thread::sleep_for(20ms);
        }
        std::vector<uint8_t> pending(static_cast<size_t>(c.pending), 'p');
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ComPortClose(&port, pending.data(), c.pending), -1);
        const auto took = std::chrono::steady_clock::now() - start;
        opened = false;
        const auto bound = std::chrono::milliseconds(ComPortCloseBoundMs(c.pending, c.speed));
        EXPECT_LE(bound.count(), kComPortCloseMaxMs);
        EXPECT_GE(took, bound - 5ms);
        EXPECT_LE(took, bound + 500ms) << "took "
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        std::string scrap;
        while (fd_read_available(pty.master, &scrap, 20ms) > 0) {
        }
    }
}

TEST(ComPortCloseBound, WireTimePlusSlackCappedAtTwoSeconds) {
    const struct {
        int64_t bytes;
        uint32_t speed;
        int64_t ms;
    } cases[] = {
        {0, 9600, 100},       {1, 9600, 102},      {138, 9600, 244},    {96, 9600, 200},
        {4095, 115200, 456},  {4095, 9600, 2000},  {1, 300, 134},       {0, 0, 100},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ComPortCloseBoundMs(c.bytes, c.speed), c.ms) << c.bytes << " bytes at " << c.speed;
}

}  // namespace

// ---- letting go of a device that went away ----------------------------------

TEST_F(PortTest, DiscardLetsGoAtOnceAndPutsTheSettingsBack) {
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    ASSERT_EQ(open_port(9600), 0);
    // A line that takes nothing more: a close would wait for it.
    std::vector<uint8_t> filler(4096, 'f');
    for (int quiet = 0; quiet < 5;) {
        bool took = false;
        while (write(static_cast<int>(port.handle), filler.data(), filler.size()) > 0) took = true;
        quiet = took ? 0 : quiet + 1;
        std::this_thread::sleep_for(5ms);
    }
    const int fds = open_fd_count();
    const auto start = std::chrono::steady_clock::now();
    ComPortDiscard(&port);
    EXPECT_LE(std::chrono::steady_clock::now() - start, 50ms);
    opened = false;
    EXPECT_EQ(port.handle, kComPortInvalid);
    EXPECT_EQ(open_fd_count(), fds - 1);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    // Let go for good: the lock is free for the next open.
    EXPECT_EQ(open_port(), 0);
    // Without a device it does nothing.
    ComPort none = closed_port();
    ComPortDiscard(&none);
    EXPECT_EQ(none.handle, kComPortInvalid);
}

TEST_F(PortTest, DiscardOfAVanishedDeviceDoesNotWait) {
    ASSERT_EQ(open_port(), 0);
    const uint8_t bytes[] = {'<', 'Q', 'f', 'K', 'T', '>'};
    ASSERT_EQ(write(static_cast<int>(port.handle), bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    close(pty.master);
    pty.master = -1;
    const auto start = std::chrono::steady_clock::now();
    ComPortDiscard(&port);
    EXPECT_LE(std::chrono::steady_clock::now() - start, 50ms);
    opened = false;
    EXPECT_EQ(port.handle, kComPortInvalid);
}
