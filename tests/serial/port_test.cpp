// The port operations on real pseudo-terminals: the port opens the slave by
// its path, the test plays the device on the master.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cooked_terminal.h"
#include "line_probe.h"
#include "pty_pair.h"
#include "serial/port.h"

using namespace std::chrono_literals;

namespace {

// The count takes in "." and ".." as well as the descriptor that opendir holds for the listing, so
// it means something only when compared with another call. It is 0 if the directory can't be
// opened.
int open_fd_count() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Returns -1 when the ioctl fails, which wait_pending sees as too few bytes, so it goes on
// polling.
int pending_input(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Bytes written on the master take a moment to reach the slave's input queue. Tests wait here
// first, because a port read that doesn't wait could otherwise find only part of them.
bool wait_pending(int fd, int want) {
    return wait_until([&] { return pending_input(fd) >= want; }, 5s);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture keeps its own descriptor, pty.slave, on the terminal for the whole test. Settings,
// pending input and locks can be examined through it without going through the port, and the
// terminal stays in existence after the port closes.
class PortTest : public ::testing::Test {
protected:
    Pty pty;
    ComPortHandle port = kComPortInvalid;
    // Tells TearDown whether the port still needs closing. A test that closes the port itself must
    // set this back to false, or the same handle would be closed twice.
    bool opened = false;

    void SetUp() override { ASSERT_TRUE(pty_open(&pty)); }
    void TearDown() override {
        if (opened) ComPortClose(&port);
        pty_close(&pty);
    }
    int32_t open_port(uint32_t speed = 115200) {
        const int32_t r = ComPortOpen(&port, pty.slave_path.c_str(), speed);
        // Taken from the handle and not from the result: an open refused for its speed returns -1
        // but still hands back a device that must be closed.
        opened = port != kComPortInvalid;
        return r;
    }
};

// ---- line settings -------------------------------------------------------

TEST_F(PortTest, OpenSetsRawEightNoneOneWithoutFlowControl) {
    // Starting from the opposite settings makes the checks below prove that the open changed them,
    // and not that the terminal happened to start that way.
    ASSERT_TRUE(make_cooked(pty.slave));
    ASSERT_EQ(open_port(), 0);
    termios t{};
    // Both descriptors refer to one terminal, so what is read through pty.slave is what the open
    // set through its own descriptor.
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    // A row holds when all of its bits are set exactly if `set` is true. The data size is a field
    // of two bits, so it is masked with CSIZE first: on Linux CS7 is 0x20 and CS8 is 0x30, and
    // 0x20 & 0x30 gives 0x20, which is not CS8.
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
    // With VMIN and VTIME both 0, a raw read returns at once with whatever is there, even if that
    // is nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    // The handle's value is the descriptor number itself, so fcntl can be asked about it directly.
    const int fd = static_cast<int>(port);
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
    // All 256 bytes must be waiting before the loop starts, since it ends at the first read that
    // brings nothing.
    ASSERT_TRUE(wait_pending(pty.slave, 256));
    std::string got;
    // 256 bytes in pieces of 40 make six full reads and one of 16; the next read finds nothing and
    // ends the loop.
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

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SpeedCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SpeedCase &c, std::ostream *os) { *os << c.rate << " bit/s"; }

class LineSpeedTest : public PortTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(LineSpeedTest, RateReadsBack) {
    ASSERT_EQ(open_port(GetParam().rate), 0);
    LineSpeed speed{};
    ASSERT_TRUE(line_probe(pty.slave, &speed));
    // Input and output speeds are separate settings of a terminal, so both are compared.
    EXPECT_EQ(speed.output, GetParam().rate);
    EXPECT_EQ(speed.input, GetParam().rate);
    EXPECT_EQ(speed.other_rate, GetParam().other_rate);
}

// The first five rates have a B constant and the last four don't, which covers both ways of
// setting a speed. The rate also serves as the test name, so it must not occur twice.
INSTANTIATE_TEST_SUITE_P(ComPortOpen, LineSpeedTest,
                         ::testing::Values(SpeedCase{300, false}, SpeedCase{9600, false},
                                           SpeedCase{115200, false}, SpeedCase{921600, false},
                                           SpeedCase{2000000, false}, SpeedCase{31250, true},
                                           SpeedCase{250000, true}, SpeedCase{12345, true},
                                           SpeedCase{1843200, true}),
                         [](const auto &info) { return std::to_string(info.param.rate); });

TEST_F(PortTest, RefusedSpeedLeavesTheDeviceOpen) {
    // A refused speed differs from the other refusals: the result is -1, yet the handle is valid
    // and the caller has to close it.
    ASSERT_EQ(open_port(0), -1);
    ASSERT_NE(port, kComPortInvalid);
    EXPECT_NE(fcntl(static_cast<int>(port), F_GETFD), -1);
    // Writes and reads still go to it, and still never wait.
    const uint8_t bytes[] = {'<', 'x', '>'};
    EXPECT_EQ(ComPortWrite(&port, bytes, 3), 3);
    EXPECT_EQ(fd_read_for(pty.master, 3, 2s), "<x>");
    uint8_t piece[40];
    // -1 here means that nothing is waiting, the same answer a correctly opened port gives.
    EXPECT_EQ(ComPortRead(&port, piece, sizeof piece), -1);
    // Still held: the close releases it.
    ComPortHandle other = 12345;
    EXPECT_EQ(ComPortOpen(&other, pty.slave_path.c_str(), 9600), -1);
    EXPECT_EQ(ComPortClose(&port), 0);
    opened = false;
    // This has to come before the next open, which could be given the same descriptor number and
    // make the old one look open.
    EXPECT_EQ(fcntl(static_cast<int>(port), F_GETFD), -1);
    ASSERT_EQ(ComPortOpen(&other, pty.slave_path.c_str(), 9600), 0);
    ComPortClose(&other);
}

// ---- exclusive use ---------------------------------------------------------

TEST_F(PortTest, SecondOpenIsRefusedUntilTheFirstCloses) {
    ASSERT_EQ(open_port(), 0);
    // A marker value, so that finding kComPortInvalid afterwards proves the refused open wrote to
    // the handle.
    ComPortHandle second = 12345;
    EXPECT_EQ(ComPortOpen(&second, pty.slave_path.c_str(), 115200), -1);
    EXPECT_EQ(second, kComPortInvalid);
    // The refusal left the first open working.
    const uint8_t byte = 'A';
    EXPECT_EQ(ComPortWrite(&port, &byte, 1), 1);
    EXPECT_EQ(fd_read_for(pty.master, 1, 2s), "A");

    ComPortClose(&port);
    opened = false;
    ASSERT_EQ(ComPortOpen(&second, pty.slave_path.c_str(), 115200), 0);
    EXPECT_NE(second, kComPortInvalid);
    ComPortClose(&second);
}

TEST_F(PortTest, OtherOpensAreShutOutWhileOpen) {
    ASSERT_EQ(open_port(), 0);
    int excl = 0;
    // The exclusive flag belongs to the terminal and not to one descriptor, so it can be read
    // through pty.slave.
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);
    // Anyone but root is turned away at the open; root gets in but not past
    // the lock.
    const int other = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
    } else {
        // flock locks belong to an open file description, so a second open conflicts with the
        // port's lock even inside the same process.
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        close(other);
    }

    ComPortClose(&port);
    opened = false;
    // pty.slave keeps the terminal alive, so the flag would outlast the port's descriptor if the
    // close didn't clear it.
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
    EXPECT_EQ(flock(pty.slave, LOCK_EX | LOCK_NB), 0);
    flock(pty.slave, LOCK_UN);
}

TEST_F(PortTest, DeviceLockedByAnotherProgramIsRefusedAndLeftAlone) {
    // The lock is held through a different open of the device, so to the port it looks just like a
    // lock held by another process.
    ASSERT_EQ(flock(pty.slave, LOCK_EX | LOCK_NB), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    // Compared after the refusal to show that the failed open leaves no descriptor behind.
    const int fds = open_fd_count();
    port = 12345;
    EXPECT_EQ(ComPortOpen(&port, pty.slave_path.c_str(), 9600), -1);
    EXPECT_EQ(port, kComPortInvalid);
    EXPECT_EQ(open_fd_count(), fds);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    // On Linux c_cflag also carries the speed, so setting the line up before testing the lock
    // could show here as a change.
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // Preset to 1 so that the 0 expected below must come from the ioctl.
    int excl = 1;
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
}

// ---- names and devices that are refused ------------------------------------

class NonTerminalTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/korvane-port-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

TEST_F(NonTerminalTest, RefusedLikeAMissingDevice) {
    // The file's text, size and modification time are compared at the end, to show that a refused
    // open neither writes to it nor truncates it.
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
    } cases[] = {
        {"regular file", file},
        {"named pipe", fifo},
        {"directory", dir},
        {"character device that is no terminal", "/dev/null"},
        {"relative name of no terminal", "null"},
        {"missing device by path", dir + "/ttyS99"},
        {"missing device by name", "ttyKORVANEmissing0"},
        {"empty name", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int fds = open_fd_count();
        ComPortHandle port = 12345;
        EXPECT_EQ(ComPortOpen(&port, c.name.c_str(), 9600), -1);
        EXPECT_EQ(port, kComPortInvalid);
        EXPECT_EQ(open_fd_count(), fds);
        const uint8_t bytes[] = {'<', '>'};
        uint8_t piece[40];
        // After a refusal the handle can still be passed on: writes and reads fail with -1, and a
        // close succeeds without doing anything.
        EXPECT_EQ(ComPortWrite(&port, bytes, 2), -1);
        EXPECT_EQ(ComPortRead(&port, piece, sizeof piece), -1);
        EXPECT_EQ(ComPortClose(&port), 0);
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
    // The remainder still contains a slash, so the missing one that matters is the leading one:
    // "pts/3" is opened as "/dev/pts/3".
    const std::string relative = pty.slave_path.substr(5);  // "pts/N"
    ASSERT_EQ(ComPortOpen(&port, relative.c_str(), 9600), 0);
    // Set by hand because this open bypasses open_port, and TearDown would otherwise leave the
    // port open.
    opened = true;
    const uint8_t byte = 'r';
    EXPECT_EQ(ComPortWrite(&port, &byte, 1), 1);
    EXPECT_EQ(fd_read_for(pty.master, 1, 2s), "r");
}

struct NameCase {
    const char *what;
    bool relative;     // given relative to /dev
    size_t length;     // characters of the name
    // Whether the open should go ahead, as opposed to being refused for the length of the name
    // alone.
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
        // A relative name is looked up from /dev, so it climbs out with "..": "../tmp/..." becomes
        // "/dev/../tmp/...".
        const std::string prefix = relative ? ".." + dir + "/" : dir + "/";
        EXPECT_GT(length, prefix.size());
        // The directory has 24 characters, so the prefix is 25 long for a path and 27 for a
        // relative name. To reach 80, 55 or 53 letters are added.
        const std::string name = prefix + std::string(length - prefix.size(), 'n');
        // The link is created at the full location, while the name returned is the one handed to
        // the port. A relative name of 80 makes a path of 85 and must still open, so the limit
        // applies to the name as given.
        const std::string target = relative ? "/dev/" + name : name;
        EXPECT_EQ(symlink(pty.slave_path.c_str(), target.c_str()), 0);
        return name;
    }
};

TEST_P(NameLengthTest, EightyCharactersAreTriedAndMoreAreNot) {
    const std::string name = name_of_length(GetParam().relative, GetParam().length);
    ASSERT_EQ(name.size(), GetParam().length);
    // A refusal for length leaves this marker in place, whereas the other refused names set the
    // handle to kComPortInvalid. A caller can't rely on the handle being written.
    port = 4242;
    const int32_t r = ComPortOpen(&port, name.c_str(), 9600);
    if (GetParam().tried) {
        EXPECT_EQ(r, 0);
        opened = true;
        const uint8_t byte = 'n';
        EXPECT_EQ(ComPortWrite(&port, &byte, 1), 1);
        EXPECT_EQ(fd_read_for(pty.master, 1, 2s), "n");
    } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(port, 4242) << "the handle is not written";
        // The device was never opened: it is still free.
        ComPortHandle check = kComPortInvalid;
        // Opens are exclusive, so this one would fail if the refused call had kept the device.
        EXPECT_EQ(ComPortOpen(&check, pty.slave_path.c_str(), 9600), 0);
        ComPortClose(&check);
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
    EXPECT_EQ(ComPortRead(&port, piece, sizeof piece), -1);

    std::string sent;
    // Gives the printable characters '!' to 'z', then starts again at '!' when i reaches 90.
    for (int i = 0; i < 100; ++i) sent.push_back(static_cast<char>('!' + i % 90));
    ASSERT_TRUE(fd_write_all(pty.master, sent));
    ASSERT_TRUE(wait_pending(pty.slave, 100));
    std::string got;
    // 100 bytes come out as 40, 40 and 20: a short read returns what is left and doesn't wait to
    // fill the buffer.
    for (const int32_t want : {40, 40, 20}) {
        const int32_t n = ComPortRead(&port, piece, sizeof piece);
        ASSERT_EQ(n, want);
        got.append(reinterpret_cast<char *>(piece), static_cast<size_t>(n));
    }
    EXPECT_EQ(ComPortRead(&port, piece, sizeof piece), -1);
    EXPECT_EQ(got, sent);
}

TEST_F(PortTest, WriteOfNothingReturnsZero) {
    ASSERT_EQ(open_port(), 0);
    const uint8_t byte = 0;
    // A zero length gives 0 on an open port, but -1 on an invalid handle, as the last test checks.
    EXPECT_EQ(ComPortWrite(&port, &byte, 0), 0);
    EXPECT_EQ(fd_read_for(pty.master, 1, 100ms), "");
}

TEST_F(PortTest, LargeWriteWaitsForRoomAndPutsOutEveryByte) {
    ASSERT_EQ(open_port(), 0);
    std::vector<uint8_t> bytes(200000);
    // i * 7 alone repeats every 256 bytes; the added i / 251 breaks that. Byte 0 is 0 and byte 256
    // is 1793 mod 256 = 1, so a lost or swapped block shows up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    // A device that takes its time: the port buffer fills many times over.
    std::string got;
    // The reader needs its own thread, because the write can't finish until the master is drained.
    // `got` belongs to this thread until the join.
    std::thread device([&] {
        // Limits the loop so that the join still returns if bytes go missing.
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
    // Stays at -1 if all 10000 writes, 2,000,000 bytes in total, are taken in full.
    std::atomic<int32_t> failed_at{-1};
    std::atomic<int64_t> accepted{0};
    std::thread writer([&] {
        uint8_t chunk[200];
        for (int i = 0; i < 200; ++i) chunk[i] = static_cast<uint8_t>('a' + i % 26);
        for (int32_t i = 0; i < 10000; ++i) {
            const int32_t r = ComPortWrite(&port, chunk, sizeof chunk);
            // A partial count ends the loop just as -1 does, and its bytes are not added to
            // `accepted`.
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
    // The join must come before the assertion, since leaving the test with a joinable std::thread
    // would terminate the program.
    writer.join();
    ASSERT_TRUE(returned) << "the write hung on a device that takes nothing";
    EXPECT_GE(failed_at.load(), 0);
    // Full chunks of 200 are counted, so this takes at least 21 of them, 4200 bytes, before the
    // failure.
    EXPECT_GE(accepted.load(), 4096);

    // Once the device takes data again, so does the port.
    std::string drained;
    // Reads until a 20 ms wait brings nothing, which makes room on the line for the next write.
    while (fd_read_available(pty.master, &drained, 20ms) > 0) {
    }
    const uint8_t byte = 'z';
    EXPECT_EQ(ComPortWrite(&port, &byte, 1), 1);
    const std::string tail =
        fd_read_until(pty.master, [](const std::string &t) { return !t.empty() && t.back() == 'z'; }, 2s);
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.back(), 'z');
}

TEST_F(PortTest, DeviceThatVanishedFailsReadsAndWrites) {
    ASSERT_EQ(open_port(), 0);
    // Closing the master hangs up the slave, much as when a USB adapter is unplugged with the port
    // open.
    close(pty.master);
    pty.master = -1;
    const uint8_t bytes[] = {'<', '>'};
    uint8_t piece[40];
    EXPECT_EQ(ComPortWrite(&port, bytes, 2), -1);
    EXPECT_EQ(ComPortRead(&port, piece, sizeof piece), -1);
    EXPECT_EQ(ComPortClose(&port), 0);
    opened = false;
}

TEST(ComPortInvalidHandle, WritesAndReadsFailAndCloseDoesNothing) {
    // The last value doesn't fit an int: its low 32 bits are all ones, so narrowing it would give
    // -1.
    const ComPortHandle values[] = {kComPortInvalid, -2, static_cast<ComPortHandle>(0x7FFFFFFFFFFFLL)};
    for (const ComPortHandle value : values) {
        ComPortHandle port = value;
        const uint8_t bytes[] = {'<', '>'};
        uint8_t piece[40];
        EXPECT_EQ(ComPortWrite(&port, bytes, 2), -1);
        EXPECT_EQ(ComPortWrite(&port, bytes, 0), -1);
        EXPECT_EQ(ComPortRead(&port, piece, sizeof piece), -1);
        EXPECT_EQ(ComPortClose(&port), 0);
        // Closing an invalid handle leaves its value as it was.
        EXPECT_EQ(port, value);
    }
}

}  // namespace
