// SPDX-License-Identifier: BSD-3-Clause
// Reopening a port whose device is missing, held elsewhere or gone away, in
// direct and in threaded mode, on real pseudo-terminals: the block is given a
// symbolic link that the test points at one device and then another, as a
// udev link in /dev/serial/by-id does when an adapter is plugged in again.
// The status output shows the link at every output update.
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// First: it declares korvane_fnc once the host's block record is known.
#include "test_host.h"

#include "block/state.h"
#include "frame_reference.h"
#include "pty_device.h"
#include "pty_pair.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kStatusOption = 1;
constexpr int kReopenOption = 2;

struct ModeCase {
    const char *name;
    int threaded;
};

void PrintTo(const ModeCase &mode, std::ostream *out) { *out << mode.name; }

class Reopening : public ::testing::TestWithParam<ModeCase> {
protected:
    fs::path dir;
    fs::path name;   // what the block is told to open
    std::unique_ptr<TestBlock> block;

    void SetUp() override {
        host_reset();
        dir = fs::temp_directory_path() / ("korvane-reopen-" + std::to_string(getpid()) + "-" + GetParam().name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        name = dir / "device";
    }
    void TearDown() override {
        if (block) block->call(5);
        block.reset();
        EXPECT_EQ(host_counters().live, 0);
        fs::remove_all(dir);
    }

    // Points the name at `target`, replacing what it pointed at in one step.
    void point_at(const std::string &target) {
        const fs::path fresh = dir / "device.new";
        fs::remove(fresh);
        fs::create_symlink(target, fresh);
        fs::rename(fresh, name);
    }

    void start(int options = kStatusOption | kReopenOption) {
        block = std::make_unique<TestBlock>(korvane_ipar(name.string(), 115200, GetParam().threaded, "b", "b", options),
                                            1, 2);
        block->with_status_port();
        block->outputs[0] = -1;
        block->call(4);
        ASSERT_NE(block->work_slot, nullptr) << host_counters().error;
    }

    // One activation, a few milliseconds apart as a paced run makes them.
    void step() {
        block->call(1);
        block->call(2);
        std::this_thread::sleep_for(2ms);
    }
    double link() const { return block->status[0]; }

    // Steps until `done()` or the time is up; the time it took.
    template <class Pred>
    Clock::duration step_until(Pred done, Clock::duration most) {
        const auto begin = Clock::now();
        while (!done() && Clock::now() - begin < most) step();
        return Clock::now() - begin;
    }

    int lines_with(const std::string &text) {
        int n = 0;
        for (const std::string &line : host_counters().printed) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_P(Reopening, DeviceBackUnderTheSameNameIsUsedAgain) {
    PtyDevice first;
    ASSERT_TRUE(first.open());
    point_at(first.pty.slave_path);
    start();
    first.send(ref::frame_of({uint8_t{11}}));
    step_until([&] { return block->outputs[0] == 11; }, 3s);
    ASSERT_EQ(block->outputs[0], 11);
    EXPECT_EQ(link(), 1.0);
    const double accepted = block->status[1];

    first.vanish();
    step_until([&] { return link() == 0.0; }, 3s);
    ASSERT_EQ(link(), 0.0) << "the vanished device was not noticed";
    // Down: frames are not sent, nothing more is accepted.
    const double unsent = block->status[4];
    for (int i = 0; i < 20; ++i) step();
    EXPECT_GE(block->status[4], unsent + 20);
    EXPECT_EQ(block->status[1], accepted);

    PtyDevice second;
    ASSERT_TRUE(second.open());
    point_at(second.pty.slave_path);
    const auto took = step_until([&] { return link() == 1.0; }, 3s);
    ASSERT_EQ(link(), 1.0) << "the device back under the name was not opened again";
    EXPECT_LE(took, 1500ms);
    second.send(ref::frame_of({uint8_t{22}}));
    step_until([&] { return block->outputs[0] == 22; }, 3s);
    EXPECT_EQ(block->outputs[0], 22);
    EXPECT_EQ(block->status[1], accepted + 1);
    // And the block's frames reach it.
    EXPECT_TRUE(wait_until([&] {
        step();
        return second.frames_taken() > 0;
    }, 3s));
    EXPECT_EQ(lines_with(std::string("lost the device on \"").append(name.string()).append("\"")), 1);
    EXPECT_EQ(lines_with("tries the port again every 500 ms"), 1);
    EXPECT_EQ(lines_with(std::string("\"").append(name.string()).append("\" is back")), 1);
}

TEST_P(Reopening, TriesAtMostEveryHalfSecond) {
    PtyDevice first;
    ASSERT_TRUE(first.open());
    point_at(first.pty.slave_path);
    start();
    first.vanish();
    step_until([&] { return link() == 0.0; }, 3s);
    ASSERT_EQ(link(), 0.0);
    // The name leads to a device at once; the next try is still 500 ms away.
    PtyDevice second;
    ASSERT_TRUE(second.open());
    point_at(second.pty.slave_path);
    const auto took = step_until([&] { return link() == 1.0; }, 3s);
    ASSERT_EQ(link(), 1.0);
    EXPECT_GE(took, 400ms);
    EXPECT_LE(took, 1500ms);
}

TEST_P(Reopening, MissingAtTheStartIsOpenedWhenItAppears) {
    start();
    EXPECT_EQ(lines_with(std::string("cannot open \"").append(name.string()).append("\"")), 1);
    for (int i = 0; i < 50; ++i) step();
    EXPECT_EQ(link(), 0.0);
    // Written at the output update, before the step's own frame.
    EXPECT_EQ(block->status[4], 49);
    PtyDevice device;
    ASSERT_TRUE(device.open());
    point_at(device.pty.slave_path);
    step_until([&] { return link() == 1.0; }, 3s);
    ASSERT_EQ(link(), 1.0);
    device.send(ref::frame_of({uint8_t{33}}));
    step_until([&] { return block->outputs[0] == 33; }, 3s);
    EXPECT_EQ(block->outputs[0], 33);
    EXPECT_EQ(lines_with(std::string("\"").append(name.string()).append("\" is back")), 1);
}

TEST_P(Reopening, HeldElsewhereIsRetriedUntilReleased) {
    PtyDevice device;
    ASSERT_TRUE(device.open());
    point_at(device.pty.slave_path);
    // Another program holds the line the way the block would: the lock.
    const int other = ::open(device.pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    start();
    EXPECT_EQ(lines_with("exclusive use"), 1);
    step_until([] { return false; }, 700ms);
    EXPECT_EQ(link(), 0.0);
    ::close(other);
    step_until([&] { return link() == 1.0; }, 3s);
    EXPECT_EQ(link(), 1.0);
}

TEST_P(Reopening, OffLeavesAVanishedDeviceDown) {
    PtyDevice first;
    ASSERT_TRUE(first.open());
    point_at(first.pty.slave_path);
    start(kStatusOption);
    first.vanish();
    step_until([&] { return link() == 0.0; }, 3s);
    ASSERT_EQ(link(), 0.0);
    PtyDevice second;
    ASSERT_TRUE(second.open());
    point_at(second.pty.slave_path);
    step_until([] { return false; }, 1200ms);
    EXPECT_EQ(link(), 0.0);
    EXPECT_EQ(second.frames_taken(), 0u);
    EXPECT_EQ(lines_with("tries the port again"), 0);
}

// A name that comes to lead to a file, or to /dev/ptmx (whose every open
// makes a new pseudo-terminal that nobody reads), is never opened as the line.
TEST_P(Reopening, NameThatLeadsToNoLineEndsTheTries) {
    const fs::path file = dir / "not-a-device";
    std::ofstream(file) << "x";
    const struct {
        std::string target;
        const char *said;
    } cases[] = {
        {file.string(), "not a serial device"},
        {"/dev/ptmx", "pseudo-terminal multiplexer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        if (block) block->call(5);
        host_reset();
        PtyDevice first;
        ASSERT_TRUE(first.open());
        point_at(first.pty.slave_path);
        start();
        first.vanish();
        point_at(c.target);
        step_until([&] { return lines_with("no longer tries") > 0; }, 3s);
        EXPECT_EQ(lines_with(c.said), 1);
        EXPECT_EQ(lines_with("no longer tries"), 1);
        EXPECT_EQ(link(), 0.0);
        // A device behind the name later is not looked for any more.
        PtyDevice second;
        ASSERT_TRUE(second.open());
        point_at(second.pty.slave_path);
        step_until([] { return false; }, 1200ms);
        EXPECT_EQ(link(), 0.0);
        EXPECT_EQ(lines_with("is back"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Reopening, ::testing::Values(ModeCase{"direct", 0}, ModeCase{"threaded", 1}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
