// SPDX-License-Identifier: BSD-3-Clause
// korvane-device as the demo and a user run it: the test plays the block on
// the pseudo-terminal the emulator creates (or hands it one as its serial
// device) and checks what comes back and what it reports.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "korvane.h"
#include "korvane_test_frames.h"
#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;

// Child processes are started through child_start or run_program, and most tests follow one path:
// wait for the listening line, write frames as text, read the answers up to a condition or a time
// limit, then stop the child and compare its exit status and its summary on standard error. The
// Emulator struct carries that path for the pseudo-terminal the tool creates; tests that hand over
// a device, or need the terminal left unopened, use Child directly. The listening line has to be
// read first, because it gives the name of the terminal to open. Refused command lines run to
// their end instead and are judged by status and message.
constexpr const char *kListening = "korvane-device: listening on ";

// Opens a terminal path as the block does: raw, without becoming its
// controlling terminal.
int open_raw(const std::string &path) {
    // O_CLOEXEC keeps this descriptor out of programs started later, which would otherwise hold
    // the terminal open after the test has closed it.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    // Without raw mode the terminal would hold input back until a line end, which frames do not
    // have, and would echo the emulator's answers back to it as new input.
    cfmakeraw(&t);
    // TCSANOW changes the settings without discarding input already queued, so frames that were
    // waiting before the open can still be read.
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// The emulator on a pseudo-terminal, with the block's end opened.
struct Emulator {
    // The test's side of the terminal is fd, with -1 meaning closed. A test that closes it itself
    // must put -1 back, or stop() would close the same number a second time.
    Child child;
    std::string path;
    int fd = -1;

    // Returns false when the child does not start, when its first line within 10 seconds is not
    // the listening line, or when the terminal does not open. The child may be running even then;
    // the destructor ends it.
    bool start(const std::vector<std::string> &args) {
        if (child_start(&child, KORVANE_DEVICE_TOOL, args) != 0) return false;
        const std::string line = child_read_line(&child, 10s);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix; what follows the prefix is the path.
        if (line.rfind(kListening, 0) != 0) return false;
        path = line.substr(std::strlen(kListening));
        fd = open_raw(path);
        return fd >= 0;
    }
    // Closes the test's end first, then signals the child and returns what is left of its output.
    // Text a test has already read from child.err is not in the result.
    RunResult stop(int signal = SIGTERM) {
        if (fd >= 0) close(fd);
        fd = -1;
        return child_stop(&child, signal, 10s);
    }
    // A failed ASSERT returns from the test at once, so this is what keeps the child from
    // outliving it. SIGKILL is used because the result no longer matters.
    ~Emulator() {
        if (child.pid > 0) stop(SIGKILL);
    }
};

bool ends_with(const std::string &text, const std::string &tail) {
    // The size test must come first: with a text of 3 characters and a tail of 6 the unsigned
    // subtraction would wrap round, and compare would throw for a position past the end.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Answers come in the order of the frames, so waiting for the last good one means that an answer
// to the damaged frame in the middle would already be in the text and fail the comparison. The
// noise between frames counts as nothing: three frames received, not four.
TEST(DeviceEmulatorEcho, AnswersGoodFramesWithTheSameBytes) {
    Emulator e;
    ASSERT_TRUE(e.start({"--quiet", "echo"}));
    ASSERT_TRUE(fd_write_all(e.fd, std::string("<QfKT>noise<QfKU><AQIAAwAAALEB>")));
    const std::string back = fd_read_until(e.fd, [](const std::string &t) { return ends_with(t, "<AQIAAwAAALEB>"); }, 5s);
    EXPECT_EQ(back, "<QfKT><AQIAAwAAALEB>");
    const RunResult r = e.stop();
    EXPECT_EQ(r.status, 0);
    // The whole of standard error is compared, so this also shows that --quiet leaves only the
    // final summary.
    EXPECT_EQ(r.err, "korvane-device: received 3, accepted 2, rejected 1, sent 2\n");
}

// Each answer is awaited before the next frame goes out, which ties the answers to their numbers:
// with --damage 2, numbers 2 and 4 are spoiled. Spoiled frames still count as sent.
TEST(DeviceEmulatorEcho, DamageSpoilsEveryNthFrameSent) {
    Emulator e;
    ASSERT_TRUE(e.start({"--quiet", "--damage", "2", "echo"}));
    std::string back;
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(fd_write_all(e.fd, std::string("<QfKT>")));
        back += fd_read_until(e.fd, [](const std::string &t) { return ends_with(t, ">"); }, 5s);
    }
    // The second and fourth answers carry another first byte, so their CRC fails.
    EXPECT_EQ(back, "<QfKT><AfKT><QfKT><AfKT>");
    LibraryReceiver block("b");
    bool good = false;
    // put() stands before the || so that it runs for every character; the other way round, the
    // receiver would get no more characters once good was true.
    for (char ch : std::string("<AfKT>")) good = block.put(static_cast<uint8_t>(ch)) || good;
    EXPECT_FALSE(good) << "a damaged frame passed the block's tests";
    const RunResult r = e.stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "korvane-device: received 4, accepted 4, rejected 0, sent 4\n");
}

// A frame with a valid CRC but another format counts as rejected, just like a damaged one, hence
// one accepted and one rejected out of two.
TEST(DeviceEmulatorEcho, WithAFormatAnswersOnlyItsFrames) {
    Emulator e;
    ASSERT_TRUE(e.start({"--quiet", "--in", "b", "echo"}));
    // A good frame of another format first; only the "b" frame comes back.
    ASSERT_TRUE(fd_write_all(e.fd, std::string("<AQIAAwAAALEB><QfKT>")));
    const std::string back = fd_read_until(e.fd, [](const std::string &t) { return ends_with(t, "<QfKT>"); }, 5s);
    EXPECT_EQ(back, "<QfKT>");
    const RunResult r = e.stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("received 2, accepted 1, rejected 1, sent 1"), std::string::npos) << r.err;
}

// The silence after the first half shows that nothing is answered early; the single whole answer
// after the second half shows that the emulator keeps a partial frame between reads.
TEST(DeviceEmulatorEcho, FrameSplitAcrossWritesComesBackWhole) {
    Emulator e;
    ASSERT_TRUE(e.start({"--quiet", "echo"}));
    ASSERT_TRUE(fd_write_all(e.fd, std::string("<Qf")));
    EXPECT_EQ(fd_read_for(e.fd, 1, 100ms), "");
    ASSERT_TRUE(fd_write_all(e.fd, std::string("KT>")));
    EXPECT_EQ(fd_read_until(e.fd, [](const std::string &t) { return t.size() >= 6; }, 5s), "<QfKT>");
    EXPECT_EQ(e.stop().status, 0);
}

// One rule for the transform mode. Gain and offset are text because they go onto the command line
// as they stand, while received and answer are numbers that library_frame packs by the in and out
// formats.
struct TransformCase {
    const char *name;
    const char *in;
    const char *out;
    const char *gain;
    const char *offset;
    std::vector<double> received;
    std::vector<double> answer;   // port values the answer is built from
};

// Output k is gain * input k + offset, and an output without an input is computed from 0. In the
// first case 2 * 65 + 1 gives 131 and the second output is the bare offset, 1; in the last, 3 *
// 1.5 - 1 gives 3.5, then -1. Inputs beyond the last output are dropped. Answers are written
// before conversion, such as 0.75 for a byte, so the conversion to the output type is left to
// library_frame.
const TransformCase kTransforms[] = {
    {"ScaledAndShifted", "b", "ww", "2", "1", {65}, {131, 1}},
    {"FloatToByteRounds", "f", "b", "0.5", "0.25", {1.0}, {0.75}},
    {"NegativeResultKeepsLowBits", "b", "w", "-1", "0", {65}, {-65}},
    {"FewerOutputsThanInputs", "bwd", "W", "1", "0", {7, 300, 70000}, {7}},
    {"BigEndianFloats", "F", "fF", "3", "-1", {1.5}, {3.5, -1}},
};

// GoogleTest finds this overload through the type's namespace and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const TransformCase &c, std::ostream *os) { *os << c.name; }

class DeviceEmulatorTransform : public ::testing::TestWithParam<TransformCase> {};

// Two equal frames are sent in one write, so the rule must give the same answer twice and the
// second frame must not be lost behind the first.
TEST_P(DeviceEmulatorTransform, AnswersEachFrameByTheRule) {
    const TransformCase &c = GetParam();
    Emulator e;
    ASSERT_TRUE(e.start({"--quiet", "--in", c.in, "--out", c.out, "--gain", c.gain, "--offset", c.offset,
                         "transform"}));
    const std::string frame = library_frame(c.in, c.received);
    const std::string expected = library_frame(c.out, c.answer);
    ASSERT_TRUE(fd_write_all(e.fd, frame + frame));
    // Waits by length, since a test for the ending would already be met after the first answer. A
    // wrong answer of the right length also ends the wait at once and shows up in the comparison.
    const std::string back =
        fd_read_until(e.fd, [&](const std::string &t) { return t.size() >= 2 * expected.size(); }, 5s);
    EXPECT_EQ(back, expected + expected);
    const RunResult r = e.stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("received 2, accepted 2, rejected 0, sent 2"), std::string::npos) << r.err;
}

// The case name becomes part of the test name, so it must be unique in the table and use only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Rules, DeviceEmulatorTransform, ::testing::ValuesIn(kTransforms),
                         [](const auto &info) { return std::string(info.param.name); });

// The three outputs are the sine as a 16-bit integer, the frame number as a byte and the sine as a
// float. The byte doubles as the time base, which holds only while fewer than 256 frames have been
// sent; reading starts right after the launch and ends soon after 20 frames.
TEST(DeviceEmulatorGenerate, SendsASineAndARampWithoutInput) {
    Emulator e;
    ASSERT_TRUE(e.start({"--quiet", "--rate", "200", "--out", "wbf", "--amplitude", "100", "--offset", "200",
                         "--frequency", "2", "generate"}));
    LibraryReceiver rx("wbf");
    int frames = 0;
    long last_ramp = -1;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (frames < 20 && std::chrono::steady_clock::now() < deadline) {
        std::string text;
        fd_read_available(e.fd, &text, 20ms);
        for (char ch : text) {
            // put() returns true only for the character that completes a good frame; only then do
            // the values belong to a new frame.
            if (!rx.put(static_cast<uint8_t>(ch))) continue;
            const long ramp = static_cast<long>(rx.values[1]);
            if (last_ramp >= 0) {
                // The byte wraps, so 255 is followed by 0. A lost or repeated frame breaks the
                // sequence.
                EXPECT_EQ(ramp, (last_ramp + 1) % 256);
            }
            last_ramp = ramp;
            // Value 0 and 2: the sine at t = frame / rate; the byte holds the
            // frame number's low bits, and the first frames here are the first sent.
            const double t = static_cast<double>(ramp) / 200.0;
            // At 200 frames a second and 2 Hz one period is 100 frames: frame 25 gives t = 0.125,
            // a sine of 1 and a value of 300. The values stay between 100 and 300, so adding 0.5
            // and truncating rounds to the nearest integer; below zero it would not.
            const double sine = 200 + 100 * std::sin(6.283185307179586 * 2 * t);
            EXPECT_EQ(rx.values[0], std::trunc(sine + 0.5)) << "frame " << ramp;
            EXPECT_FLOAT_EQ(static_cast<float>(rx.values[2]), static_cast<float>(sine)) << "frame " << ramp;
            ++frames;
        }
    }
    EXPECT_GE(frames, 20);
    const RunResult r = e.stop(SIGINT);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("received 0, accepted 0, rejected 0, sent [0-9]{2,}"))) << r.err;
}

// Reads the emulator's standard error until `pattern` turns up.
bool wait_for_summary(Emulator *e, const std::regex &pattern, std::string *err) {
    // The text gathers in err over many reads, so a line split between two of them still matches.
    // The search after the loop decides the result whether the pattern or the time limit ended it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::regex_search(*err, pattern) && std::chrono::steady_clock::now() < deadline)
        fd_read_available(e->child.err, err, 20ms);
    return std::regex_search(*err, pattern);
}

// Reception is counted while the emulator is generating. How many frames it has sent by then
// depends on timing, so the pattern leaves that number open.
TEST(DeviceEmulatorGenerate, CountsWhatItReceives) {
    Emulator e;
    ASSERT_TRUE(e.start({"--summary", "0.05", "--rate", "5", "--out", "b", "--in", "b", "generate"}));
    ASSERT_TRUE(fd_write_all(e.fd, std::string("<QfKT><QfKU><Qmmh>")));
    std::string err;
    EXPECT_TRUE(wait_for_summary(&e, std::regex("received 3, accepted 2, rejected 1, sent [0-9]+\n"), &err)) << err;
    const RunResult r = e.stop();
    EXPECT_EQ(r.status, 0);
}

// Nobody has the terminal open for a while: the frames nobody read give way
// to new ones, and what the block reads when it opens is whole recent frames.
TEST(DeviceEmulatorGenerate, NobodyReadingKeepsTheNewestFrames) {
    // Uses Child and not Emulator, whose start() opens the terminal at once; here it must stay
    // unopened while the frames pile up.
    Child child;
    ASSERT_EQ(child_start(&child, KORVANE_DEVICE_TOOL,
                          {"--summary", "0.1", "--rate", "5000", "--out", "bd", "generate"}), 0);
    const std::string line = child_read_line(&child, 10s);
    ASSERT_EQ(line.rfind(kListening, 0), 0u) << line;
    // Far more than the terminal holds (about 64 KB, 5000 frames here).
    std::string err;
    // One limit covers both the wait for the count and the reading below.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    long sent = 0;
    // The line end is part of the pattern so that a number cut off by a read, such as 150 out of
    // 15000, is not taken for the count.
    const std::regex sent_count("sent ([0-9]+)\n");
    while (sent < 15000 && std::chrono::steady_clock::now() < deadline) {
        fd_read_available(child.err, &err, 20ms);
        // Goes through all the summaries gathered so far and keeps the count of the last, which is
        // the newest.
        for (auto it = std::sregex_iterator(err.begin(), err.end(), sent_count); it != std::sregex_iterator(); ++it)
            sent = std::stol((*it)[1]);
    }
    ASSERT_GE(sent, 15000) << err;
    const int fd = open_raw(line.substr(std::strlen(kListening)));
    ASSERT_GE(fd, 0);
    LibraryReceiver rx("bd");
    // Each '>' ends a frame, whole or cut, while good counts only those that pass the receiver;
    // the two agree only if no damaged frame was read. A frame still incomplete when reading stops
    // adds to neither.
    int good = 0, ends = 0;
    double first = -1;
    std::string text;
    while (good < 200 && std::chrono::steady_clock::now() < deadline) {
        // The text must be emptied before each read, or characters already handled would go to the
        // receiver again.
        text.clear();
        fd_read_available(fd, &text, 20ms);
        for (char ch : text) {
            if (ch == '>') ++ends;
            if (!rx.put(static_cast<uint8_t>(ch))) continue;
            // The second output is the frame number, here in a 32-bit type, so it does not wrap at
            // 256 and tells how old the frame is. With 15000 sent and about 5000 held, the oldest
            // one left should be near 10000.
            if (first < 0) first = rx.values[1];
            ++good;
        }
    }
    close(fd);
    EXPECT_EQ(good, ends) << "a cut frame reached the reader";
    EXPECT_GE(good, 200);
    // Not the first frames sent, which had long been given up.
    EXPECT_GT(first, 5000) << "the reader met frames from the start";
    EXPECT_EQ(child_stop(&child, SIGTERM, 10s).status, 0);
}

// The answer is read back before the lines are counted, so the frame has gone through. Summaries
// printed before it arrived show zeros and do not match the pattern.
TEST(DeviceEmulatorSummary, PrintedPeriodicallyAndAtTheEnd) {
    Emulator e;
    ASSERT_TRUE(e.start({"--summary", "0.1", "echo"}));
    ASSERT_TRUE(fd_write_all(e.fd, std::string("<QfKT>")));
    fd_read_until(e.fd, [](const std::string &t) { return t.size() >= 6; }, 5s);
    // Two periodic lines after the frame at least, then the last one.
    const std::regex line("korvane-device: received 1, accepted 1, rejected 0, sent 1\n");
    const auto lines = [&](const std::string &text) {
        // A default-constructed iterator marks the end, so the distance is the number of matching
        // lines.
        return std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator());
    };
    std::string err;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lines(err) < 2 && std::chrono::steady_clock::now() < deadline)
        fd_read_available(e.child.err, &err, 20ms);
    EXPECT_GE(lines(err), 2) << err;
    const RunResult r = e.stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.err, "korvane-device: received 1, accepted 1, rejected 0, sent 1\n")) << r.err;
}

std::string temp_dir() {
    // mkdtemp writes the generated name over the X characters, so this must be an array that can
    // be changed. The function returns an empty string on failure, which callers must check before
    // they build paths from it.
    char tmpl[] = "/tmp/korvane-device-test-XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

TEST(DeviceEmulatorLink, PointsAtTheTerminalAndIsRemovedAtTheEnd) {
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string link = dir + "/ttyKORVANE";
    Emulator e;
    ASSERT_TRUE(e.start({"--quiet", "--link", link, "echo"}));
    char target[256] = {};
    // readlink adds no terminating zero; the zeroed array, read with one byte less than its size,
    // supplies it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), e.path);
    // The block may open the link instead of the terminal's own name.
    const int fd = open_raw(link);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(fd_write_all(fd, std::string("<QfKT>")));
    EXPECT_EQ(fd_read_until(fd, [](const std::string &t) { return t.size() >= 6; }, 5s), "<QfKT>");
    close(fd);
    EXPECT_EQ(e.stop().status, 0);
    struct stat st;
    // lstat looks at the link itself. stat would follow it and fail once the terminal was gone,
    // even with the link still there.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    rmdir(dir.c_str());
}

// The refusal must come before anything is touched: the path is still a regular file, and still
// holds the 4 bytes of "data".
TEST(DeviceEmulatorLink, NeverReplacesAFile) {
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/keep";
    FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("data", f);
    std::fclose(f);
    const RunResult r = run_program(KORVANE_DEVICE_TOOL, {"--link", file, "echo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a symbolic link"), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 4);
    unlink(file.c_str());
    rmdir(dir.c_str());
}

// Given a serial device, it opens that one: here the slave of a pair the
// test holds, with the test as the block on the master.
TEST(DeviceEmulatorSerialDevice, SpeaksOnTheDeviceGiven) {
    Pty pty;
    ASSERT_TRUE(pty_open(&pty));
    Child child;
    ASSERT_EQ(child_start(&child, KORVANE_DEVICE_TOOL, {"--quiet", "--baud", "9600", "echo", pty.slave_path}), 0);
    // The listening line names the device exactly as given on the command line.
    EXPECT_EQ(child_read_line(&child, 10s), kListening + pty.slave_path);
    ASSERT_TRUE(fd_write_all(pty.master, std::string("<QfKT>")));
    const std::string back = fd_read_until(pty.master, [](const std::string &t) { return t.size() >= 6; }, 5s);
    EXPECT_EQ(back, "<QfKT>");
    const RunResult r = child_stop(&child, SIGTERM, 10s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "korvane-device: received 1, accepted 1, rejected 0, sent 1\n");
    pty_close(&pty);
}

// A device in use by one emulator is refused to a second, as the block
// refuses it: two programs reading one line would each lose bytes.
TEST(DeviceEmulatorSerialDevice, TakesTheDeviceForExclusiveUse) {
    Pty pty;
    ASSERT_TRUE(pty_open(&pty));
    Child first;
    ASSERT_EQ(child_start(&first, KORVANE_DEVICE_TOOL, {"--quiet", "echo", pty.slave_path}), 0);
    EXPECT_EQ(child_read_line(&first, 10s), kListening + pty.slave_path);
    // The second emulator must end by itself with status 1. Its empty standard output shows that
    // it never announced the device as its own.
    const RunResult second = run_program(KORVANE_DEVICE_TOOL, {"--quiet", "echo", pty.slave_path});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("cannot open " + pty.slave_path + ": in use by another program"), std::string::npos)
        << second.err;
    // The first one still answers.
    ASSERT_TRUE(fd_write_all(pty.master, std::string("<QfKT>")));
    EXPECT_EQ(fd_read_until(pty.master, [](const std::string &t) { return t.size() >= 6; }, 5s), "<QfKT>");
    EXPECT_EQ(child_stop(&first, SIGTERM, 10s).status, 0);
    pty_close(&pty);
}

// Stopped, it leaves the device out of exclusive mode, so that the next
// emulator or block opens it (a user's open is refused otherwise, and the
// block asks the terminal before it opens it even as root).
TEST(DeviceEmulatorSerialDevice, LeavesNoExclusiveModeBehind) {
    Pty pty;
    ASSERT_TRUE(pty_open(&pty));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Child child;
        ASSERT_EQ(child_start(&child, KORVANE_DEVICE_TOOL, {"--quiet", "echo", pty.slave_path}), 0);
        EXPECT_EQ(child_read_line(&child, 10s), kListening + pty.slave_path);
        EXPECT_EQ(child_stop(&child, SIGTERM, 10s).status, 0);
        int exclusive = -1;
        // Asks through the slave descriptor the test has held all along, because a fresh open
        // could itself be refused in exclusive mode. The starting value of -1 makes sure that the
        // 0 comes from the call.
        ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
    }
    pty_close(&pty);
}

struct Ending {
    const char *name;
    int signal;
};

// SIGKILL cannot be caught, while SIGTERM and SIGABRT end a program that has no handler for them;
// in none of these cases does the holder close the port itself.
const Ending kEndings[] = {{"Killed", SIGKILL}, {"Terminated", SIGTERM}, {"Crashed", SIGABRT}};

void PrintTo(const Ending &e, std::ostream *os) { *os << e.name; }

// A program that ends without closing its port (killed, crashed) leaves the
// pseudo-terminal in exclusive mode; the emulator, holding the other side,
// sees the close and clears it, and the next program opens the port.
class DeviceEmulatorExclusiveMode : public ::testing::TestWithParam<Ending> {};

TEST_P(DeviceEmulatorExclusiveMode, LeftByAProgramThatEndedIsCleared) {
    Emulator e;
    ASSERT_TRUE(e.start({"--quiet", "echo"}));
    // The test gives up its own end first, so that the holder is the only program on the port and
    // its end is a close the emulator can see.
    close(e.fd);
    e.fd = -1;
    EXPECT_EQ(open_after_a_holder_ended(e.path, GetParam().signal, 3s), "");
    // The port still works.
    e.fd = open_raw(e.path);
    ASSERT_GE(e.fd, 0);
    ASSERT_TRUE(fd_write_all(e.fd, std::string("<QfKT>")));
    EXPECT_EQ(fd_read_until(e.fd, [](const std::string &t) { return ends_with(t, "<QfKT>"); }, 5s), "<QfKT>");
    const RunResult r = e.stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("korvane-device: the program that had " + e.path +
                         " left it in exclusive use when it ended; cleared"),
              std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Endings, DeviceEmulatorExclusiveMode, ::testing::ValuesIn(kEndings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DeviceEmulatorVersion, PrintsTheProjectVersion) {
    const RunResult r = run_program(KORVANE_DEVICE_TOOL, {"--version"});
    EXPECT_EQ(r.status, 0);
    // KORVANE_VERSION is joined to the text around it at compile time, so it must be a string
    // literal. The empty standard error shows that no summary is printed for --version.
    EXPECT_EQ(r.out, "korvane-device " KORVANE_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

// A device that cannot be opened gives status 1; mistakes in the arguments themselves give 2.
TEST(DeviceEmulatorSerialDevice, MissingDeviceIsAnError) {
    const RunResult r = run_program(KORVANE_DEVICE_TOOL, {"echo", "/dev/korvane-no-such-device"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open /dev/korvane-no-such-device"), std::string::npos) << r.err;
}

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

// Messages are fragments to be found in standard error. Those that end in a line end also fix
// where the message stops: an unknown option in last place must be called unknown, not reported as
// lacking a value. The payload case uses 99 one-byte letters, one over the limit of 98.
const UsageCase kUsage[] = {
    {"NoMode", {}, "missing MODE"},
    {"UnknownMode", {"reflect"}, "unknown MODE \"reflect\""},
    {"TransformWithoutFormats", {"--in", "b", "transform"}, "transform needs --in FORMAT and --out FORMAT"},
    {"GenerateWithoutFormat", {"generate"}, "generate needs --out FORMAT"},
    {"EchoWithOut", {"--out", "b", "echo"}, "no --out"},
    {"UnknownLetter", {"--in", "bz", "echo"}, "--in: unknown type letter 'z'"},
    {"PayloadOverLimit", {"--out", std::string(99, 'b'), "generate"}, "over the limit of 98"},
    {"RateZero", {"--rate", "0", "--out", "b", "generate"}, "--rate: must be above 0"},
    {"GainNotANumber", {"--gain", "two", "--in", "b", "--out", "b", "transform"}, "--gain: \"two\" is not a finite number"},
    {"UnsupportedBaud", {"--baud", "12345", "echo", "/dev/null"}, "--baud: unsupported speed \"12345\""},
    {"OptionWithoutValue", {"echo", "--in"}, "--in needs a value"},
    {"UnknownOption", {"--colour", "red", "echo"}, "unknown option --colour"},
    {"UnknownOptionLast", {"echo", "--bogus"}, "korvane-device: unknown option --bogus\n"},
    {"UnknownShortOption", {"-x", "echo"}, "korvane-device: unknown option -x\n"},
    {"LinkWithDevice", {"--link", "x", "echo", "/dev/null"}, "--link is for the pseudo-terminal"},
    {"DamageNegative", {"--damage", "-1", "echo"}, "--damage: \"-1\" is not a whole number from 0"},
    {"DamageFraction", {"--damage", "1.5", "echo"}, "--damage: \"1.5\" is not a whole number from 0"},
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

class DeviceEmulatorArguments : public ::testing::TestWithParam<UsageCase> {};

// Should the emulator accept such arguments and start serving, run_program would kill it at its
// time limit and report status -1, so the test fails instead of hanging.
TEST_P(DeviceEmulatorArguments, RefusedWithAReason) {
    const UsageCase &c = GetParam();
    const RunResult r = run_program(KORVANE_DEVICE_TOOL, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Usage, DeviceEmulatorArguments, ::testing::ValuesIn(kUsage),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
