// SPDX-License-Identifier: BSD-3-Clause
// The link under faults, through korvane_fnc on real pseudo-terminals, in
// direct and in threaded mode: nothing sent is lost at the ending, no step
// is held by a device that floods the line or takes nothing, every failure
// is said once on the console, instances a run never ended can be ended,
// and ports that cannot hold a double are refused.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// First: it declares korvane_fnc once the host's block record is known.
#include "test_host.h"

#include "block/link.h"
#include "block/state.h"
#include "frame_reference.h"
#include "port_record.h"
#include "pty_pair.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The frame of one "w" field, as the device expects it.
std::string word_frame(uint32_t v) {
    return ref::frame_of({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}

BlockState *state_of(TestBlock &b) { return static_cast<BlockState *>(b.work_slot); }

int count_frames(const std::string &text) { return static_cast<int>(std::count(text.begin(), text.end(), '>')); }

// Lines printed since the last host_reset that contain `part`.
int printed_with(const std::string &part) {
    int n = 0;
    for (const std::string &line : host_counters().printed) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

std::string all_printed() {
    std::string text;
    for (const std::string &line : host_counters().printed) text += line;
    return text;
}

// Fills the line from the block's side until the device side takes nothing
// more, also once the driver has moved along what it holds.
void fill_until_stuck(int slave) {
    const int fd = dup(slave);
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<char> filler(4096, '.');
    for (int quiet = 0; quiet < 5;) {
        bool took = false;
        while (write(fd, filler.data(), filler.size()) > 0) took = true;
        quiet = took ? 0 : quiet + 1;
        std::this_thread::sleep_for(20ms);
    }
    close(fd);
}

// A thread that keeps reading the device side and keeps what came.
struct Reader {
    int fd;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::string text;
    std::thread thread;

    explicit Reader(int master) : fd(master) {
        thread = std::thread([this] {
            std::string piece;
            while (!stop.load(std::memory_order_relaxed)) {  // relaxed: a plain flag; joined after
                piece.clear();
                if (fd_read_available(fd, &piece, 5ms) == 0) continue;
                std::lock_guard<std::mutex> lock(mutex);
                text += piece;
            }
        });
    }
    std::string taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
    ~Reader() {
        stop = true;
        thread.join();
    }
};

struct ModeCase {
    const char *name;
    int threaded;
};

void PrintTo(const ModeCase &mode, std::ostream *out) { *out << mode.name; }

const ModeCase kModes[] = {{"direct", 0}, {"threaded", 1}};

class LinkFaults : public ::testing::TestWithParam<ModeCase> {
protected:
    Pty pty;
    void SetUp() override {
        host_reset();
        ASSERT_TRUE(pty_open(&pty));
    }
    void TearDown() override {
        pty_close(&pty);
        EXPECT_EQ(host_counters().live, 0);
    }
    bool threaded() const { return GetParam().threaded != 0; }
    std::unique_ptr<TestBlock> start(const std::string &port, const std::string &in = "w",
                                     const std::string &out = "w") {
        auto b = std::make_unique<TestBlock>(korvane_ipar(port, 115200, GetParam().threaded, in, out),
                                             port_count(in), port_count(out));
        b->call(4);
        EXPECT_NE(b->work_slot, nullptr) << host_counters().error;
        return b;
    }
    // The pause a threaded ending makes after its worker.
    long long settle_ms() const { return threaded() ? 300 : 0; }
};

// ---- ending sends what was sent ---------------------------------------------

// "Start, one state update, end", 200 times: the run's one frame always
// arrives. Threaded runs go eight pseudo-terminals at a time, since each
// ending pauses 300 ms after its worker.
TEST_P(LinkFaults, LastFrameOfEveryShortRunArrives) {
    const int lanes = threaded() ? 8 : 1;
    const int runs = 200 / lanes;
    std::vector<std::string> failures(static_cast<size_t>(lanes));
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        threads.emplace_back([&, lane] {
            Pty line;
            if (!pty_open(&line)) {
                failures[static_cast<size_t>(lane)] = "no pseudo-terminal";
                return;
            }
            for (int run = 0; run < runs; ++run) {
                const uint32_t value = static_cast<uint32_t>(lane * 1000 + run);
                TestBlock b(korvane_ipar(line.slave_path, 115200, GetParam().threaded, "w", "w"), 1, 1);
                b.call(4);
                b.inputs[0] = value;
                b.call(2);
                b.call(5);
                const std::string want = word_frame(value);
                const std::string got = fd_read_for(line.master, want.size(), 2s);
                if (got != want) {
                    failures[static_cast<size_t>(lane)] =
                        "run " + std::to_string(run) + ": got \"" + got + "\", want \"" + want + "\"";
                    break;
                }
            }
            pty_close(&line);
        });
    }
    for (std::thread &t : threads) t.join();
    for (const std::string &f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(printed_with("korvane"), 0) << all_printed();
}

// A device that takes nothing: the state update gives up after the stall
// limit, and the ending keeps to the close's bound (plus the pause).
TEST_P(LinkFaults, DeviceThatNeverReadsHoldsNeitherTheStepNorTheEndingLong) {
    fill_until_stuck(pty.slave);
    auto b = start(pty.slave_path);
    const auto step_start = Clock::now();
    b->inputs[0] = 7;
    b->step();
    const long long step_ms = ms_since(step_start);
    const auto end_start = Clock::now();
    b->call(5);
    const long long end_ms = ms_since(end_start);
    std::printf("[ figures  ] %s, device that never reads: state update %lld ms, ending %lld ms\n",
                GetParam().name, step_ms, end_ms);
    EXPECT_LE(step_ms, kComPortStallMs + 500);
    // A worker already waiting on its write finishes that wait first.
    EXPECT_LE(end_ms, kComPortCloseMaxMs + settle_ms() + 500);
    EXPECT_EQ(b->work_slot, nullptr);
}

// ---- bounded steps ---------------------------------------------------------------

// Three writers flood the line with noise and frames while the block runs:
// every output update returns at once, the block's own frames still reach
// the device, and the ending is prompt.
TEST_P(LinkFaults, FloodingWritersHoldNoStep) {
    auto b = start(pty.slave_path);
    // No frame carries it: writer 0's first frame carries 0.
    b->outputs[0] = -1;
    Reader device(pty.master);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            std::string burst;
            for (int k = 0; k < 200; ++k) burst += word_frame(static_cast<uint32_t>(w * 10000 + k)) + "noise";
            while (!stop.load(std::memory_order_relaxed)) {  // relaxed: a plain flag; joined after
                pollfd p{pty.master, POLLOUT, 0};
                if (poll(&p, 1, 5) > 0 && write(pty.master, burst.data(), burst.size()) < 0 && errno != EAGAIN)
                    break;
            }
        });
    }
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    long long longest_us = 0;
    const int steps = 400;
    for (int i = 0; i < steps; ++i) {
        const auto start_update = Clock::now();
        b->call(1);
        longest_us = std::max<long long>(
            longest_us, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_update).count());
        b->inputs[0] = 60000 + i;
        b->call(2);
        std::this_thread::sleep_for(1ms);
    }
    // Frames still queued reach the device before the ending is asked for.
    wait_until([&] { return count_frames(device.taken()) >= steps; }, 2s);
    const auto end_start = Clock::now();
    b->call(5);
    const long long end_ms = ms_since(end_start);
    stop = true;
    for (std::thread &t : writers) t.join();
    const int arrived = count_frames(device.taken());
    std::printf("[ figures  ] %s, three flooding writers: longest output update %.2f ms, %d of %d frames "
                "reached the device, ending %lld ms\n",
                GetParam().name, static_cast<double>(longest_us) / 1000.0, arrived, steps, end_ms);
    // A read until the line is quiet takes seconds under this flood; the
    // bound leaves room for a loaded machine holding one update up under a
    // sanitizer (150 ms seen under ThreadSanitizer).
    EXPECT_LE(longest_us, 500000) << "an output update took " << longest_us << " us";
    EXPECT_EQ(arrived, steps);
    EXPECT_LE(end_ms, 1000 + settle_ms());
    EXPECT_NE(b->outputs[0], -1) << "no flooding frame was taken in";
}

// ---- a stalled device ---------------------------------------------------------

// 200 activations against a device that takes nothing cost the stall limit
// once, not at every one; the frames are dropped and counted, said once, and
// flow again once the device reads.
TEST_P(LinkFaults, StalledDeviceCostsTheStallOnceAndFlowsAgain) {
    fill_until_stuck(pty.slave);
    auto b = start(pty.slave_path);
    const auto run_start = Clock::now();
    for (int i = 0; i < 200; ++i) {
        b->inputs[0] = i;
        b->step();
    }
    const long long run_ms = ms_since(run_start);
    if (threaded()) {
        // The worker notices on its own thread and posts the notice after it
        // sets the state; a step after the posting says it.
        ASSERT_TRUE(wait_until(
            [&] {
                b->step();
                const std::string said =
                    std::string("korvane: the device on \"").append(pty.slave_path).append("\" takes no data");
                return printed_with(said) > 0;
            },
            5s));
    }
    const LinkCounters c = link_counters(state_of(*b));
    std::printf("[ figures  ] %s, 200 activations on a device that takes nothing: %lld ms, %u frames dropped, "
                "%u bytes lost\n",
                GetParam().name, run_ms, c.frames_dropped, c.bytes_lost);
    EXPECT_LE(run_ms, kComPortStallMs + 1000);
    EXPECT_EQ(link_status(state_of(*b)), kLinkStalled);
    if (!threaded()) {
        EXPECT_EQ(c.frames_dropped, 200u);
    }
    EXPECT_EQ(printed_with("korvane: the device on \"" + pty.slave_path + "\" takes no data"), 1) << all_printed();

    // Dropped from now on, in both modes, without waiting.
    const uint32_t before = c.frames_dropped;
    for (int i = 0; i < 10; ++i) b->step();
    EXPECT_EQ(link_counters(state_of(*b)).frames_dropped, before + 10);

    // The device reads again: the block's frames come through.
    Reader device(pty.master);
    const bool flowing = wait_until(
        [&] {
            b->inputs[0] = 4242;
            b->step();
            return device.taken().find(word_frame(4242)) != std::string::npos;
        },
        5s);
    EXPECT_TRUE(flowing);
    EXPECT_EQ(link_status(state_of(*b)), kLinkUp);
    EXPECT_EQ(printed_with("takes data again;"), 1) << all_printed();
    b->call(5);
    EXPECT_EQ(printed_with("korvane"), 2) << all_printed();
}

// ---- failures said once ---------------------------------------------------------

struct OpenFailure {
    const char *what;
    std::string name;   // port name; "" for the test's pseudo-terminal
    const char *said;   // part of the reason
    int hold;           // 0 nothing, 1 the test locks the device, 2 exclusive mode
};

TEST_P(LinkFaults, PortThatDoesNotOpenIsSaidOnceAndTheRunGoesOn) {
    const OpenFailure cases[] = {
        {"missing", "/dev/ttyKORVANEmissing0", "No such file or directory", 0},
        {"not a terminal", "/dev/null", "it is not a serial device (not a terminal)", 0},
        // Refused by its number, as a console is (the port tests show every
        // such number without a real console), and harmless if it were not.
        {"a terminal that is never a line", "/dev/ptmx", "never a line to a device", 0},
        {"locked by another program", "", "in exclusive use by another program", 1},
        {"in exclusive mode elsewhere", "", "in exclusive use by another program", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        const std::string name = c.name.empty() ? pty.slave_path : c.name;
        if (c.hold == 1) {
            ASSERT_EQ(flock(pty.slave, LOCK_EX | LOCK_NB), 0);
        }
        if (c.hold == 2) {
            ASSERT_EQ(ioctl(pty.slave, TIOCEXCL), 0);
        }
        auto b = start(name);
        b->outputs[0] = 5;
        for (int i = 0; i < 5; ++i) b->step();
        b->call(5);
        flock(pty.slave, LOCK_UN);
        ioctl(pty.slave, TIOCNXCL);
        const std::vector<std::string> printed = host_counters().printed;
        ASSERT_EQ(printed.size(), 1u) << all_printed();
        EXPECT_EQ(printed[0].rfind("korvane: cannot open \"" + name + "\": ", 0), 0u) << printed[0];
        EXPECT_NE(printed[0].find(c.said), std::string::npos) << printed[0];
        EXPECT_NE(printed[0].find("the block runs on without a device and its outputs keep their values\n"),
                  std::string::npos)
            << printed[0];
        EXPECT_EQ(host_counters().error, "");
        EXPECT_EQ(b->outputs[0], 5);
    }
}

// A second block on a port this process holds already: the remedy is named.
TEST_P(LinkFaults, PortHeldByAnotherBlockOfThisProcessNamesTheRemedy) {
    auto first = start(pty.slave_path);
    auto second = start(pty.slave_path);
    ASSERT_EQ(host_counters().printed.size(), 1u) << all_printed();
    const std::string line = host_counters().printed[0];
    EXPECT_EQ(line.rfind("korvane: cannot open \"" + pty.slave_path + "\": it is held by another korvane block", 0),
              0u)
        << line;
    EXPECT_NE(line.find("korvane_close_all()"), std::string::npos) << line;
    second->call(5);
    first->call(5);
}

// A device that vanishes mid-run is said once, when noticed.
TEST_P(LinkFaults, VanishedDeviceIsSaidOnceWhenNoticed) {
    auto b = start(pty.slave_path);
    b->step();
    EXPECT_EQ(fd_read_for(pty.master, 6, 2s), word_frame(0));
    close(pty.master);
    pty.master = -1;
    pty_close_slave(&pty);
    const bool said = wait_until(
        [&] {
            b->step();
            return printed_with("lost the device on \"" + pty.slave_path + "\"") > 0;
        },
        5s);
    EXPECT_TRUE(said) << all_printed();
    for (int i = 0; i < 20; ++i) b->step();
    b->call(5);
    EXPECT_EQ(printed_with("korvane"), 1) << all_printed();
    EXPECT_NE(all_printed().find("the block runs on without it"), std::string::npos) << all_printed();
}

// ---- instances a run never ended ------------------------------------------------

TEST_P(LinkFaults, CloseAllEndsInstancesThatNeverGotTheirEnding) {
    auto on_line = start(pty.slave_path);
    auto mirror = start("mirror");
    on_line->inputs[0] = 77;
    on_line->call(2);
    // The run fails here: no ending comes.
    EXPECT_EQ(korvane_close_all(), 2);
    EXPECT_EQ(fd_read_for(pty.master, 6, 2s), word_frame(77)) << "what was sent before went out";
    // The port is free again, and nothing is left to end.
    ComPort port = closed_port();
    EXPECT_EQ(ComPortOpen(&port, pty.slave_path.c_str(), 9600), 0);
    ComPortClose(&port, nullptr, 0);
    int32_t ended = -1;
    korvane_close_all_scilab(&ended);
    EXPECT_EQ(ended, 0);
    // The states stay until an ending, or the next run, gives them back;
    // an ending that comes after all does nothing else.
    EXPECT_EQ(host_counters().live, 2);
    on_line->call(5);
    mirror->call(5);
    EXPECT_EQ(on_line->work_slot, nullptr);
    EXPECT_EQ(host_counters().live, 0);
    EXPECT_EQ(printed_with("korvane"), 0) << all_printed();
}

// korvane_close_all from inside a run (a Scilab-coded block calls it): the
// engine goes on calling the blocks, which do nothing from then on, and its
// ending gives the states back.
TEST_P(LinkFaults, CloseAllDuringARunLeavesTheStatesToTheEnding) {
    auto on_line = start(pty.slave_path);
    on_line->inputs[0] = 5;
    on_line->outputs[0] = -1;
    on_line->step();
    EXPECT_EQ(fd_read_for(pty.master, 6, 2s), word_frame(5));
    EXPECT_EQ(korvane_close_all(), 1);
    const std::string answer = word_frame(9);
    ASSERT_EQ(write(pty.master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    for (int i = 0; i < 5; ++i) on_line->step();
    EXPECT_EQ(on_line->outputs[0], -1) << "an ended block reads nothing";
    std::string sent;
    EXPECT_EQ(fd_read_available(pty.master, &sent, 100ms), 0) << "an ended block sends nothing: " << sent;
    EXPECT_EQ(host_counters().live, 1);
    on_line->call(5);
    EXPECT_EQ(on_line->work_slot, nullptr);
    EXPECT_EQ(korvane_close_all(), 0);
    EXPECT_EQ(printed_with("korvane"), 0) << all_printed();
}

// What a run left running when it failed before its end (its blocks never
// got their ending), and a second initialisation of one block without an
// ending between: the next initialisation ends it and gives it back, with
// one line each, and the port is the new block's.
TEST_P(LinkFaults, NextRunTakesBackWhatAFailedRunLeftRunning) {
    const struct {
        const char *what;
        bool same_record;   // the engine initialises the same block record again
    } cases[] = {{"a failed run", false}, {"a second initialisation", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        auto failed = start(pty.slave_path);
        failed->inputs[0] = 1;
        failed->step();
        EXPECT_EQ(fd_read_for(pty.master, 6, 2s), word_frame(1));
        std::unique_ptr<TestBlock> next;
        TestBlock *again = failed.get();
        if (c.same_record) {
            failed->call(4);
        } else {
            next = start(pty.slave_path);
            again = next.get();
        }
        ASSERT_NE(again->work_slot, nullptr);
        ASSERT_EQ(host_counters().printed.size(), 1u) << all_printed();
        EXPECT_EQ(host_counters().printed[0],
                  std::string("korvane: ended a block on \"").append(pty.slave_path).append("\" left running by a run that failed before its end\n"));
        EXPECT_EQ(host_counters().live, 1);
        again->inputs[0] = 2;
        again->step();
        EXPECT_EQ(fd_read_for(pty.master, 6, 2s), word_frame(2)) << "the port is the new block's";
        again->call(5);
        EXPECT_EQ(host_counters().live, 0);
        EXPECT_EQ(korvane_close_all(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LinkFaults, ::testing::ValuesIn(kModes),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- port types -----------------------------------------------------------------

TEST(PortTypes, PortsOfValueLettersMustBeRealDoublesWithAnElement) {
    // Formats "bW" in, "b_d" out, scalar ports; or counts, "w8f2b" on both
    // sides, ports of 1, 8 and 2 elements.
    const struct {
        const char *what;
        bool counts;
        bool input;       // the port changed is an input (else an output)
        int port;         // 0-based
        int rows, columns, type;
        const char *said;   // "" when the block starts
    } cases[] = {
        {"int8 output", false, false, 0, 1, 1, 81, "korvane: output port 1 (letter b) has type 81"},
        {"complex input", false, true, 1, 1, 1, 11, "korvane: input port 2 (letter W) has type 11"},
        {"uint32 output after a pad byte", false, false, 1, 1, 1, 86, "korvane: output port 2 (letter d) has type 86"},
        {"empty input", false, true, 0, 0, 1, 10, "korvane: input port 1 (letter b) is 0 by 1"},
        {"empty output", false, false, 1, 1, 0, 10, "korvane: output port 2 (letter d) is 1 by 0"},
        {"vector ports are fine", false, true, 1, 3, 2, 10, ""},
        {"the column of a count", true, true, 1, 8, 1, 10, ""},
        {"a row of a count", true, false, 1, 1, 8, 10, ""},
        {"one element short of a count", true, true, 1, 7, 1, 10,
         "korvane: input port 2 (letters 8f) is 7 by 1; it must be a column (or a row) of 8 elements"},
        {"one element over a count", true, false, 2, 3, 1, 10,
         "korvane: output port 3 (letters 2b) is 3 by 1; it must be a column (or a row) of 2 elements"},
        {"a matrix of a count's elements", true, true, 1, 2, 4, 10,
         "korvane: input port 2 (letters 8f) is 2 by 4; it must be a column (or a row) of 8 elements"},
        {"a scalar for a count", true, false, 1, 1, 1, 10,
         "korvane: output port 2 (letters 8f) is 1 by 1; it must be a column (or a row) of 8 elements"},
        {"a count's port of the wrong type", true, true, 2, 2, 1, 81, "korvane: input port 3 (letters 2b) has type 81"},
        {"the scalar before counts", true, true, 0, 0, 1, 10, "korvane: input port 1 (letter w) is 0 by 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        const int ports = c.counts ? 3 : 2;
        TestBlock b(c.counts ? korvane_ipar("mirror", 9600, 0, "w8f2b", "w8f2b") : korvane_ipar("mirror", 9600, 0, "bW", "b_d"),
                    ports, ports);
        if (c.counts) b.with_port_rows({1, 8, 2}, {1, 8, 2});
        std::vector<int> &sizes = c.input ? b.insz : b.outsz;
        sizes[static_cast<size_t>(c.port)] = c.rows;
        sizes[static_cast<size_t>(ports + c.port)] = c.columns;
        sizes[static_cast<size_t>(2 * ports + c.port)] = c.type;
        b.call(4);
        if (*c.said) {
            EXPECT_EQ(b.work_slot, nullptr);
            EXPECT_EQ(host_counters().error.rfind(c.said, 0), 0u) << host_counters().error;
            EXPECT_EQ(host_counters().live, 0);
        } else {
            EXPECT_NE(b.work_slot, nullptr) << host_counters().error;
            b.call(5);
        }
    }
}

}  // namespace
