// SPDX-License-Identifier: BSD-3-Clause
// Direct mode end to end through korvane_fnc: the block opens the slave of a
// pseudo-terminal, the test (or a device thread) plays the device on the
// master and speaks the frame format.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// First: it declares korvane_fnc once the host's block record is known.
#include "test_host.h"

#include "block/state.h"
#include "cooked_terminal.h"
#include "fifo/fifo.h"
#include "korvane.h"
#include "protocol/fields.h"
#include "protocol/frame.h"
#include "port_record.h"
#include "pty_pair.h"

using namespace std::chrono_literals;

namespace {

using Values = std::vector<double>;

FormatBuffer format_of(const std::string &letters) { return format_buffer_flat(letters.c_str()); }

// The frame a device sends for `values`, built from the library's pieces.
std::string make_frame(const std::string &letters, const Values &values) {
    // The ports are pointers to non-const doubles, so they point into a copy. It has its full size
    // before the first address is taken and does not grow after that.
    std::vector<double> copy = values;
    std::vector<void *> ports;
    for (double &v : copy) ports.push_back(&v);
    uint8_t payload[kPayloadBuffer];
    binarysource encoder{};
    SerialFIFO fifo;
    SerialFIFOInit(&fifo);
    // frame_send writes to a queue rather than to a port; draining that queue below gives the text
    // of the frame.
    frame_send(format_of(letters).frame(), ports.data(), payload, &encoder, &fifo);
    std::string text;
    uint8_t ch;
    while (SerialFIFORead(&fifo, &ch) == 0) text.push_back(static_cast<char>(ch));
    return text;
}

// Decodes one whole frame "<...>" on the device side: false when its length
// or CRC is wrong.
bool decode_frame(const std::string &letters, const std::string &text, Values *values) {
    // Both brackets must be there, since the loop below leaves out the first and last characters
    // without looking at them again.
    if (text.size() < 2 || text.front() != '<' || text.back() != '>') return false;
    const FormatBuffer fb = format_of(letters);
    const FrameFormat f = fb.frame();
    uint8_t body[kPayloadBuffer];
    binarysource decoder{};
    binarysource_init(&decoder, body, kPayloadBuffer);
    for (size_t i = 1; i + 1 < text.size(); ++i)
        binarysource_putnextbase64(&decoder, static_cast<uint8_t>(text[i]));
    // The decoded bytes are the payload followed by two bytes of CRC, hence the 2.
    if (binarysource_getlength(&decoder) != f.size + 2) return false;
    // The CRC travels low byte first. For a "b" field of 65 the frame is <QfKT>: QfKT decodes to
    // 0x41 0xF2 0x93, so the payload is 65 and the CRC 0x93F2.
    const uint16_t crc = static_cast<uint16_t>(body[f.size] | body[f.size + 1] << 8);
    if (payload_crc(body, f.size) != crc) return false;
    values->clear();
    int at = 0;
    for (char c : letters) {
        // A letter that takes no port gives no value, but the offset still moves on by its field
        // size, so the fields after it are read from the right place.
        if (field_takes_port(c)) values->push_back(field_unpack(c, body + at));
        at += field_size(c);
    }
    return true;
}

// FIONREAD counts the waiting bytes without taking them, so the block still finds them. The -1 of
// a failed call never satisfies a wait for a positive count.
int pending_input(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Called before an output update that has to find all the bytes already there; without it the
// update could run ahead of the terminal and see only part of a frame.
bool wait_pending(int fd, int want) {
    return wait_until([&] { return pending_input(fd) >= want; }, 5s);
}

// In place: the block's input pointers point into the vector.
void set_inputs(TestBlock &b, const Values &values) {
    // A failed ASSERT leaves only this helper, before anything is copied past the end of the
    // inputs; the calling test goes on with its old inputs.
    ASSERT_EQ(values.size(), b.inputs.size());
    std::copy(values.begin(), values.end(), b.inputs.begin());
}

// Valid between flag 4 and flag 5: the slot is null after the block has ended, and also when
// initialisation refused the parameters.
BlockState *state_of(TestBlock &b) { return static_cast<BlockState *>(b.work_slot); }

// A device on the master: checks every frame it receives, byte for byte,
// against the frame of the next row of `expected`, and answers each with the
// frame of the same row of `answers`.
class FrameDevice {
public:
    FrameDevice(int fd, std::string block_in, std::string block_out, std::vector<Values> expected,
                std::vector<Values> answers)
        : fd_(fd), in_(std::move(block_in)), out_(std::move(block_out)),
          expected_(std::move(expected)), answers_(std::move(answers)) {
        // Started in the body and not in the initialiser list: stop_, frames_, mutex_ and faults_
        // are declared after thread_ and have to be constructed before run() uses them.
        thread_ = std::thread([this] { run(); });
    }
    // A failed ASSERT leaves the test early; without the join here the destructor of a running
    // std::thread would end the whole program.
    ~FrameDevice() { stop(); }
    // run() looks at the flag between reads, so the join waits for the read and the checks in
    // progress. May be called again: the destructor does so after a test's own call, and
    // joinable() is false by then.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int frames() const { return frames_.load(); }
    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<std::string> faults() {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_;
    }

private:
    void fault(const std::string &what) {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.push_back(what);
    }
    // Collects what the block sends in `line` and cuts it into frames. An unfinished frame stays
    // there until a later read brings its end.
    void run() {
        std::string line;
        while (!stop_) {
            fd_read_available(fd_, &line, 10ms);
            // Takes every whole frame one read may have brought. With "x<QfKT><Qf" the x is
            // reported as a fault, <QfKT> is checked, and <Qf stays for the next read.
            for (;;) {
                const size_t start = line.find('<');
                if (start == std::string::npos) {
                    if (!line.empty()) fault("bytes outside a frame: " + line);
                    line.clear();
                    break;
                }
                if (start > 0) fault("bytes outside a frame: " + line.substr(0, start));
                const size_t end = line.find('>', start);
                if (end == std::string::npos) {
                    // Removes the stray bytes just reported, so that the next pass does not report
                    // them a second time.
                    line.erase(0, start);
                    break;
                }
                check(line.substr(start, end - start + 1));
                line.erase(0, end + 1);
            }
        }
    }
    // The number of frames so far is the row of this one, and only this thread raises it. A frame
    // beyond the table is reported but neither answered nor counted.
    void check(const std::string &frame) {
        const int n = frames_.load();
        if (n >= static_cast<int>(expected_.size())) {
            fault("frame beyond the table: " + frame);
            return;
        }
        const std::string want = make_frame(in_, expected_[static_cast<size_t>(n)]);
        // A wrong frame is noted and still answered, so the test gets past this row and shows all
        // its faults at the end instead of stopping at a time-out.
        if (frame != want) fault("frame " + std::to_string(n) + " is " + frame + ", not " + want);
        Values got;
        if (!decode_frame(in_, frame, &got))
            fault("frame " + std::to_string(n) + " fails its length or CRC: " + frame);
        else if (got != expected_[static_cast<size_t>(n)])
            fault("frame " + std::to_string(n) + " carries other values: " + frame);
        fd_write_all(fd_, make_frame(out_, answers_[static_cast<size_t>(n)]));
        // Published after the answer is on its way.
        frames_.fetch_add(1);
    }

    // Borrowed from the test, which closes it; the device has to be stopped before that.
    int fd_;
    std::string in_, out_;
    std::vector<Values> expected_, answers_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> frames_{0};
    // Guards faults_, which the device thread fills and the test's thread reads.
    std::mutex mutex_;
    std::vector<std::string> faults_;
};

const std::string kIn = "bwWdDfF";
// Eight letters but seven values: the _ takes no port, so answer_row has nothing for it.
const std::string kOut = "Dd_wWbfF";

// One value for each letter of kIn, in order. The fractions are multiples of 0.25 and so exact in
// binary, which lets the device compare with ==. 4000000000 is above the signed 32-bit limit of
// 2147483647, so a signed conversion on the way would show.
Values input_row(int i) {
    return {static_cast<double>(i % 256),   1000.0 + i, 65535.0 - i, 70000.0 + 3 * i,
            4000000000.0 - i,               0.25 * i,   -1.5 * i};
}
// One value for each port of kOut. Every value changes with i and the first is 1 in row 0, so
// neither the zeros the outputs start with nor the row before can pass for the answer awaited.
Values answer_row(int i) {
    return {11.0 * i + 1, 100000.0 + i, static_cast<double>(i), 60000.0 - i,
            static_cast<double>(200 - i),  0.5 + i,  -0.125 * i};
}

// Gives each test a fresh host record and its own pseudo-terminal, with the test playing the
// device on the master side.
class DirectModeTest : public ::testing::Test {
protected:
    Pty pty;
    void SetUp() override {
        host_reset();
        ASSERT_TRUE(pty_open(&pty));
        // The slave starts with cooked settings, so control characters and frames without a line
        // end get through only if opening the port changes them.
        ASSERT_TRUE(make_cooked(pty.slave));
    }
    // Also runs after a test that has closed the pair itself, so pty_close has to accept a second
    // call on the same record.
    void TearDown() override { pty_close(&pty); }

    // Output updates until the outputs equal `want`, for at most 5 s.
    static bool outputs_become(TestBlock &b, const Values &want) {
        return wait_until(
            [&] {
                // Each look is an output update of its own, because the block reads its line only
                // when it is called.
                b.call(1);
                return b.outputs == want;
            },
            5s);
    }
};

TEST_F(DirectModeTest, OutputsFollowTheDeviceFrameForEveryInputFrame) {
    constexpr int kRows = 40;
    std::vector<Values> expected, answers;
    for (int i = 0; i < kRows; ++i) {
        expected.push_back(input_row(i));
        answers.push_back(answer_row(i));
    }
    TestBlock b(korvane_ipar(pty.slave_path, 115200, 0, kIn, kOut), port_count(kIn), port_count(kOut));
    // The flags used throughout: 4 starts the block and opens the port, 2 sends the inputs as a
    // frame, 1 reads the line and updates the outputs, 5 ends it.
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    ASSERT_NE(state_of(b)->port.handle, kComPortInvalid);
    FrameDevice device(pty.master, kIn, kOut, expected, answers);
    for (int i = 0; i < kRows; ++i) {
        set_inputs(b, expected[static_cast<size_t>(i)]);
        b.call(2);
        // Waiting for the answer before the next row keeps the device's frame count and the row
        // number in step.
        ASSERT_TRUE(outputs_become(b, answers[static_cast<size_t>(i)])) << "row " << i;
    }
    // The device counts a frame after writing its answer, so the outputs can show the last row
    // while the count is still 39. The join makes the count and the faults final.
    device.stop();
    EXPECT_EQ(device.frames(), kRows);
    for (const std::string &f : device.faults()) ADD_FAILURE() << f;
    b.call(5);
    EXPECT_EQ(b.work_slot, nullptr);
    EXPECT_EQ(host_counters().live, 0);
    EXPECT_EQ(host_counters().error, "");
}

TEST_F(DirectModeTest, FrameSplitOverTwoOutputUpdates) {
    TestBlock b(korvane_ipar(pty.slave_path, 9600, 0, "", "w"), 0, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    // The length is taken from a frame of 0 and holds for the values below; the loop then cuts
    // after every character but the last.
    const size_t length = make_frame("w", {0}).size();
    for (size_t split = 1; split < length; ++split) {
        SCOPED_TRACE("split after " + std::to_string(split));
        const double before = b.outputs[0];
        // Each split has its own value, 1001 for the first, so an output left over from the round
        // before cannot pass for the new one.
        const double value = 1000.0 + static_cast<double>(split);
        const std::string frame = make_frame("w", {value});
        ASSERT_TRUE(fd_write_all(pty.master, frame.substr(0, split)));
        ASSERT_TRUE(wait_pending(pty.slave, static_cast<int>(split)));
        b.call(1);
        EXPECT_EQ(b.outputs[0], before);
        ASSERT_TRUE(fd_write_all(pty.master, frame.substr(split)));
        // Only the rest of the frame is counted here, since the first update has already taken the
        // first part off the line.
        ASSERT_TRUE(wait_pending(pty.slave, static_cast<int>(frame.size() - split)));
        b.call(1);
        EXPECT_EQ(b.outputs[0], value);
    }
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

TEST_F(DirectModeTest, LineNoiseBetweenFramesIsPassedOver) {
    TestBlock b(korvane_ipar(pty.slave_path, 115200, 0, "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    // XOFF, XON, interrupt, suspend, quit, end of file, CR, LF, NUL, 0xFF, a
    // stray ">", a cut frame and one with a bad CRC.
    const std::string noise1("\x13\x11\x03\x1a\x1c\x04\r\n\0\xff>junk", 15);
    // <Qf is cut short by a DEL and a new start. <QfKU> differs from the good <QfKT> in its last
    // character, which makes the final CRC byte 0x94 instead of 0x93. The lengths are given
    // because a NUL would end a plain literal early.
    const std::string noise2("\x13\r\r\n<Qf\x7f<QfKU>\x03>", 16);
    const std::string noise3("\x13\x04\0", 3);
    const std::string line = noise1 + make_frame("b", {41}) + noise2 + make_frame("b", {42}) + noise3;
    ASSERT_TRUE(fd_write_all(pty.master, line));
    ASSERT_TRUE(wait_pending(pty.slave, static_cast<int>(line.size())));
    b.call(1);
    // Both good frames arrive in one update, and the later one is shown, not 41.
    EXPECT_EQ(b.outputs[0], 42);

    // The XOFF bytes did not hold the block's output.
    b.inputs[0] = 65;
    b.call(2);
    EXPECT_EQ(fd_read_for(pty.master, 6, 2s), "<QfKT>");
    b.call(5);
}

TEST_F(DirectModeTest, MoreThanTheQueueHoldsArrivesBetweenTwoOutputUpdates) {
    TestBlock b(korvane_ipar(pty.slave_path, 115200, 0, "", "b", 1), 0, 2);
    b.with_status_port(6);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    constexpr size_t kQueue = SERIAL_FIFO_SLOTS - 1;  // 4095
    const std::string first = make_frame("b", {11});
    const std::string within = make_frame("b", {33});    // ends at character 4095
    const std::string beyond = make_frame("b", {22});    // wholly past it, the newest
    std::string damaged = make_frame("b", {44});         // after it, its CRC broken
    // For 44 the first character is L, so it becomes A; the payload byte turns into 0 while the
    // CRC is still that of 44.
    damaged[1] = damaged[1] == 'A' ? 'B' : 'A';
    std::string line = first;
    line += std::string(kQueue - first.size() - within.size(), '.');
    line += within;
    ASSERT_EQ(line.size(), kQueue);
    // Adds 100 + 6 + 1800 + 6 = 1912 characters to the 4095, so 6007 wait for a single update.
    line += std::string(100, '.') + beyond + std::string(1800, '.') + damaged;

    ASSERT_TRUE(fd_write_all(pty.master, line));
    // The terminal's side holds 4095 of them at once, the driver the rest.
    ASSERT_TRUE(wait_pending(pty.slave, static_cast<int>(kQueue)));
    // The count of waiting bytes stops at 4095 and cannot tell when the rest has reached the
    // driver, so the test gives it a moment.
    std::this_thread::sleep_for(20ms);
    b.call(1);
    // Each frame judged once wherever it lay: the newest good one shown, the
    // damaged one after it rejected, the others skipped.
    EXPECT_EQ(b.outputs[0], 22) << "the newest good frame, not one among the first 4095 characters";
    // The good frames are 11, 33 and 22. Only the sum is checked, not how they divide between the
    // two counters.
    EXPECT_EQ(b.status[1] + b.status[5], 3.0) << "accepted and skipped";
    EXPECT_EQ(b.status[2], 1.0) << "rejected";
    EXPECT_EQ(link_counters(static_cast<BlockState *>(b.work_slot)).bytes_received, line.size()) << "nothing dropped";
    // A good frame after that is taken as usual.
    ASSERT_TRUE(fd_write_all(pty.master, make_frame("b", {55})));
    ASSERT_TRUE(wait_pending(pty.slave, 1));
    b.call(1);
    EXPECT_EQ(b.outputs[0], 55);
    b.call(5);
}

TEST_F(DirectModeTest, DeviceVanishingMidRunLeavesTheBlockRunning) {
    constexpr int kRows = 5;
    std::vector<Values> expected, answers;
    for (int i = 0; i < kRows; ++i) {
        expected.push_back(input_row(i));
        answers.push_back(answer_row(i));
    }
    TestBlock b(korvane_ipar(pty.slave_path, 115200, 0, kIn, kOut), port_count(kIn), port_count(kOut));
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    {
        // The inner scope ends the device's thread before the pair is closed, so that it never
        // reads a closed descriptor.
        FrameDevice device(pty.master, kIn, kOut, expected, answers);
        for (int i = 0; i < kRows; ++i) {
            set_inputs(b, expected[static_cast<size_t>(i)]);
            b.call(2);
            ASSERT_TRUE(outputs_become(b, answers[static_cast<size_t>(i)]));
        }
        device.stop();
        for (const std::string &f : device.faults()) ADD_FAILURE() << f;
    }
    // The device goes away, and with it the test's own hold on the line.
    pty_close(&pty);
    const Values last = b.outputs;
    for (int i = 0; i < 20; ++i) {
        // Rows from 100 on were not sent before, so each update has a new frame to write to a line
        // that is gone.
        set_inputs(b, input_row(100 + i));
        b.call(2);
        b.call(1);
        EXPECT_EQ(b.outputs, last);
    }
    b.call(5);
    EXPECT_EQ(b.work_slot, nullptr);
    EXPECT_EQ(host_counters().live, 0);
}

TEST_F(DirectModeTest, MissingDeviceIsSaidOnceAndNeverChangesOutputs) {
    TestBlock b(korvane_ipar("ttyKORVANEmissing0", 9600, 0, "b", "b"), 1, 1);
    // Preset to a value other than 0, so that a block that cleared its outputs would be noticed.
    b.outputs[0] = 7;
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    EXPECT_EQ(state_of(b)->port.handle, kComPortInvalid);
    for (int i = 0; i < 5; ++i) {
        b.inputs[0] = i;
        b.step();
    }
    EXPECT_EQ(b.outputs[0], 7);
    EXPECT_EQ(host_counters().error, "");
    EXPECT_EQ(host_counters().block_error, 0);
    // One line after the start and five steps: the message belongs to the failed opening and is
    // not repeated by each step.
    ASSERT_EQ(host_counters().printed.size(), 1u);
    EXPECT_EQ(host_counters().printed[0],
              "korvane: cannot open \"ttyKORVANEmissing0\": No such file or directory; the block runs on without a "
              "device and its outputs keep their values\n");
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

TEST_F(DirectModeTest, SecondInstanceOnABusyDeviceRunsWithoutIt) {
    TestBlock first(korvane_ipar(pty.slave_path, 115200, 0, "b", "b"), 1, 1);
    TestBlock second(korvane_ipar(pty.slave_path, 115200, 0, "b", "b"), 1, 1);
    first.call(4);
    second.call(4);
    ASSERT_NE(first.work_slot, nullptr);
    ASSERT_NE(second.work_slot, nullptr);
    EXPECT_NE(state_of(first)->port.handle, kComPortInvalid);
    EXPECT_EQ(state_of(second)->port.handle, kComPortInvalid);
    first.inputs[0] = 65;
    second.inputs[0] = 66;
    // The instance without the port goes first, here and in the output updates below, so a frame
    // it wrongly sent or took would show.
    second.call(2);
    first.call(2);
    // Asks for 7 bytes although the frame has 6: anything more on the line would come along, and
    // otherwise the read ends after 200 ms.
    EXPECT_EQ(fd_read_for(pty.master, 7, 200ms), "<QfKT>");
    ASSERT_TRUE(fd_write_all(pty.master, make_frame("b", {99})));
    ASSERT_TRUE(wait_pending(pty.slave, 6));
    second.call(1);
    first.call(1);
    EXPECT_EQ(first.outputs[0], 99);
    EXPECT_EQ(second.outputs[0], 0);
    second.call(5);
    first.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

// One port name to try: the length of the whole path, and whether the block should accept it.
struct NameCase {
    const char *what;
    size_t length;
    bool opens;
};

// Found by GoogleTest through the argument's type; without it a failure would show the raw bytes
// of the record.
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.what; }

class DirectPortNameTest : public DirectModeTest, public ::testing::WithParamInterface<NameCase> {
protected:
    std::string dir;
    void SetUp() override {
        DirectModeTest::SetUp();
        // An array and not a pointer to a literal, because mkdtemp writes the directory's name
        // over the X's.
        char tmpl[] = "/tmp/korvane-direct-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        DirectModeTest::TearDown();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
};

TEST_P(DirectPortNameTest, LongNamesAreRefusedAtInitialisation) {
    std::string name = dir + "/";
    // The directory and its slash take 27 characters, so 53 are added for a length of 80 and 54
    // for 81.
    name += std::string(GetParam().length - name.size(), 'n');
    // The long name is a link to the real slave, so the two cases differ in nothing but the
    // length.
    ASSERT_EQ(symlink(pty.slave_path.c_str(), name.c_str()), 0);
    TestBlock b(korvane_ipar(name, 115200, 0, "b", "b"), 1, 1);
    b.call(4);
    b.inputs[0] = 65;
    if (GetParam().opens) {
        ASSERT_NE(b.work_slot, nullptr);
        b.call(2);
        EXPECT_EQ(fd_read_for(pty.master, 6, 2s), "<QfKT>");
        ASSERT_TRUE(fd_write_all(pty.master, make_frame("b", {66})));
        ASSERT_TRUE(wait_pending(pty.slave, 6));
        b.call(1);
        EXPECT_EQ(b.outputs[0], 66);
    } else {
        // Said with the limit, not found out later with nothing opened.
        EXPECT_EQ(b.work_slot, nullptr);
        EXPECT_EQ(host_counters().error, "korvane: the port name has " + std::to_string(GetParam().length) +
                                             " characters; at most 80 are allowed");
        b.call(2);
        EXPECT_EQ(fd_read_for(pty.master, 1, 200ms), "");
        // The device was never opened: it is free for others.
        ComPort other = closed_port();
        // The port is held exclusively while open, so this would fail if the refused block had
        // kept it.
        EXPECT_EQ(ComPortOpen(&other, pty.slave_path.c_str(), 9600), 0);
        ComPortClose(&other, nullptr, 0);
        // That close put the cooked settings back; bytes are counted raw.
        termios raw{};
        ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
        // In cooked mode the count covers finished lines only, and a frame has no line end, so the
        // wait below would run out.
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
        ASSERT_TRUE(fd_write_all(pty.master, make_frame("b", {66})));
        ASSERT_TRUE(wait_pending(pty.slave, 6));
        // A block refused at its start is still called with the other flags, and has to leave its
        // output alone though a good frame is waiting.
        b.call(1);
        EXPECT_EQ(b.outputs[0], 0);
    }
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

INSTANTIATE_TEST_SUITE_P(DirectMode, DirectPortNameTest,
                         ::testing::Values(NameCase{"Name80", 80, true}, NameCase{"Name81", 81, false}),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
