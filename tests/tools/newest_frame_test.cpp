// SPDX-License-Identifier: BSD-3-Clause
// A device that sends far faster than the simulation runs: korvane-device
// generating at its highest rate, 10000 frames a second of 50 characters
// (4 Mbit/s at 8 bits a character) on its pseudo-terminal, against a block
// activated 10 times a second, in both modes. At every output update the
// outputs must show the newest good frame that had arrived when the update
// began, and every frame that reached the block must be counted once:
// accepted (shown), skipped (older than the newest at its update) or
// rejected (damaged).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pty_pair.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Value 1 (a "d") carries the frame number; 34 payload bytes, so a frame is
// "<" + 48 characters + ">".
const char kFormat[] = "fdddddddw";
constexpr size_t kFrameChars = 50;
constexpr double kRate = 10000;                // frames per second: the generator's highest
constexpr auto kActivation = 100ms;            // 10 activations a second
constexpr int kActivations = 30;
constexpr int kStatusRows = 6;
// The bound at every update: two frames' time (the newest may be on its way,
// or damaged) and 5 ms for the worker's wake-up and the machine.
constexpr double kAgeBound = 2.0 / kRate + 0.005;
// A loaded machine (the sanitizer builds, a second test root beside this one)
// can hold the generator or the worker off the processor for a few ms: a few
// updates may pass the bound, but none by much. A block that walks through a
// backlog shows frames 20 to 100 ms old at most of its updates.
constexpr int kUpdatesPastTheBound = 3;
constexpr double kLoadedAgeBound = 0.015;
// The bounds on the age hold at the speed of an optimised build without
// sanitizers; in a slower build they are printed but not judged. Under
// ThreadSanitizer the worker runs 5 to 15 times slower, its frames some 6 ms
// old at a median and 13 ms at worst on a loaded machine: a bound loose
// enough for that would let a block that walks a backlog pass as well. The
// counts hold at any speed and are judged in every build.
#if defined(KORVANE_SANITIZERS)
constexpr const char *kSlowerBuild = "this build (sanitizers: " KORVANE_SANITIZERS ")";
#elif !defined(__OPTIMIZE__)
constexpr const char *kSlowerBuild = "this build (not optimised)";
#else
constexpr const char *kSlowerBuild = nullptr;
#endif

double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// The frame number a frame's body carries, or -1 when its length is wrong;
// `good` tells whether its CRC holds (the generator's damage changes the
// first payload byte only, so a damaged frame still tells its number).
long frame_number(const std::string &body, bool *good) {
    uint8_t bytes[64];
    binarysource d;
    binarysource_init(&d, bytes, sizeof bytes);
    for (char c : body) binarysource_putnextbase64(&d, static_cast<uint8_t>(c));
    if (binarysource_getlength(&d) != 36) return -1;
    uint16_t crc = KORVANE_CRC_INIT;
    for (int i = 0; i < 34; ++i) crc = base64comm_crc(crc, bytes[i]);
    *good = (bytes[34] | (bytes[35] << 8)) == crc;
    return static_cast<long>(bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<uint32_t>(bytes[7]) << 24));
}

struct Generator {
    Child child;
    std::string path;
    double start = 0;    // its frame 0 on this clock, estimated from what came
    long resumed = 0;    // the first frame it sends after the block has the line
};

struct LineRun {
    const char *name;
    int threaded;
    int damage;   // --damage: every Nth frame sent damaged; 0 none
};

void PrintTo(const LineRun &r, std::ostream *os) { *os << r.name; }

class NewestFrame : public ::testing::TestWithParam<LineRun> {
protected:
    Generator g;
    void TearDown() override {
        if (g.child.pid > 0) {
            kill(g.child.pid, SIGCONT);
            child_stop(&g.child, SIGKILL, 10s);
        }
    }

    // Starts the generator, learns its clock from 200 ms of its frames, and
    // stops it with the line empty; the block opens the line after this.
    void start_generator() {
        std::vector<std::string> args = {"--quiet", "--rate", "10000", "--out", kFormat};
        if (GetParam().damage) args.insert(args.end(), {"--damage", std::to_string(GetParam().damage)});
        args.push_back("generate");
        ASSERT_EQ(child_start(&g.child, KORVANE_DEVICE_TOOL, args), 0);
        const std::string line = child_read_line(&g.child, 10s);
        const std::string tag = "korvane-device: listening on ";
        ASSERT_EQ(line.rfind(tag, 0), 0u) << line;
        g.path = line.substr(tag.size());
        const int fd = open(g.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        cfmakeraw(&t);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        // Each good frame was sent no sooner than its time: start is at most
        // the smallest arrival less the frame's time.
        std::string pending;
        long last = -1;
        g.start = 1e300;
        auto take = [&](Clock::time_point at) {
            char piece[4096];
            ssize_t n;
            while ((n = read(fd, piece, sizeof piece)) > 0) pending.append(piece, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('>')) != std::string::npos) {
                const size_t begin = pending.rfind('<', end);
                bool good = false;
                const long number =
                    begin == std::string::npos ? -1 : frame_number(pending.substr(begin + 1, end - begin - 1), &good);
                if (number >= 0) {
                    if (good) g.start = std::min(g.start, seconds(at) - static_cast<double>(number) / kRate);
                    last = number;
                }
                pending.erase(0, end + 1);
            }
        };
        const auto until = Clock::now() + 200ms;
        while (Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 5);
            take(Clock::now());
        }
        ASSERT_EQ(kill(g.child.pid, SIGSTOP), 0);
        // What it wrote before the stop is read to the end of its last frame.
        std::this_thread::sleep_for(20ms);
        take(Clock::now());
        ASSERT_TRUE(pending.empty()) << "the generator stopped inside a frame";
        ASSERT_GE(last, 0) << "no frame came";
        close(fd);
        g.resumed = last + 1;
    }
};

TEST_P(NewestFrame, EveryUpdateShowsTheNewestAndEveryFrameIsCounted) {
    const LineRun &run = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_generator());
    host_reset();
    const int values = port_count(kFormat);
    TestBlock b(korvane_ipar(g.path, 115200, run.threaded, "", kFormat, 1), 0, values + 1);
    b.with_status_port(kStatusRows);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    ASSERT_EQ(kill(g.child.pid, SIGCONT), 0);

    std::vector<double> ages;
    double longest = 0;   // the longest output update
    auto next = Clock::now() + kActivation;
    for (int k = 0; k < kActivations; ++k) {
        std::this_thread::sleep_until(next);
        next += kActivation;
        const double began = seconds(Clock::now());
        b.call(1);
        longest = std::max(longest, seconds(Clock::now()) - began);
        b.call(2);
        ages.push_back(began - g.start - b.outputs[1] / kRate);
    }
    const RunResult stopped = child_stop(&g.child, SIGTERM, 10s);
    const size_t at = stopped.err.rfind("sent ");
    ASSERT_NE(at, std::string::npos) << stopped.err;
    const long sent = std::stol(stopped.err.substr(at + 5));
    // The generator drops the frames of a full terminal nobody read; then
    // fewer than it sent reached the block.
    const bool overrun = stopped.err.find("the line was full") != std::string::npos;
    const long reached = sent - g.resumed;
    // What is still on its way is taken in. A loaded machine can hold the
    // worker off for a while: it is given up to 10 s to count every frame.
    auto counted = [&] { return b.status[1] + b.status[2] + b.status[5]; };
    const auto drain_until = Clock::now() + 10s;
    for (int k = 0;; ++k) {
        const double before = counted();
        std::this_thread::sleep_for(20ms);
        b.call(1);
        if (k < 4) continue;
        if (counted() >= static_cast<double>(reached) || Clock::now() >= drain_until) break;
        if (!run.threaded && counted() == before) break;
    }
    const double accepted = b.status[1], rejected = b.status[2], skipped = b.status[5];
    b.call(5);

    const double worst = *std::max_element(ages.begin(), ages.end());
    const long past = std::count_if(ages.begin(), ages.end(), [](double age) { return age > kAgeBound; });
    std::sort(ages.begin(), ages.end());
    long damaged = 0;
    for (long n = g.resumed; run.damage && n < sent; ++n) damaged += (n + 1) % run.damage == 0 ? 1 : 0;
    std::printf("newest frame, %s: age of the shown frame median %.2f ms, worst %.2f ms (bound %.2f ms); "
                "%ld of %d updates past it; frames sent %ld, accepted %.0f, skipped %.0f, rejected %.0f (damaged %ld)%s; "
                "longest output update %.0f us\n",
                run.name, 1000 * ages[ages.size() / 2], 1000 * worst, 1000 * kAgeBound, past, kActivations, reached,
                accepted, skipped, rejected, damaged, overrun ? ", the generator dropped unread frames" : "",
                1e6 * longest);
    if (kSlowerBuild) {
        std::printf("newest frame, %s: the age bounds are not judged in %s, only in an optimised build without "
                    "sanitizers; the counts are\n",
                    run.name, kSlowerBuild);
    } else {
        EXPECT_LE(ages[ages.size() / 2], kAgeBound) << "the updates showed frames older than the newest that had arrived";
        EXPECT_LE(past, kUpdatesPastTheBound) << "updates showed frames older than the newest that had arrived";
        EXPECT_LE(worst, kLoadedAgeBound) << "an update showed a frame far older than the newest that had arrived";
    }
    if (run.threaded && !overrun) {
        // The worker reads the line as it comes, so nothing is lost on the way.
        EXPECT_EQ(accepted + skipped + rejected, static_cast<double>(reached));
        EXPECT_EQ(rejected, static_cast<double>(damaged));
    } else {
        // The terminal holds about 12 KB, 24 ms of this line, and the updates
        // come 100 ms apart: the generator throws away what nobody read
        // (korvane-device keeps a full terminal's frames recent), so fewer
        // reach the block; a frame it cut that way is not rejected. A worker
        // held off the processor that long meets the same.
        EXPECT_LE(accepted + skipped + rejected, static_cast<double>(reached));
        EXPECT_LE(rejected, static_cast<double>(damaged));
        if (!run.damage) {
            EXPECT_EQ(rejected, 0);
        }
    }
    // An update finds a new frame only if the generator sent one during the
    // activation before it. In a slower build on a loaded machine the
    // generator itself can be held off for longer than that: an update then
    // shows a frame older than the activation, and this check is said as
    // not judged; in an optimised build the age bounds above catch it first.
    if (kSlowerBuild && worst > std::chrono::duration<double>(kActivation).count()) {
        std::printf("newest frame, %s: one frame at every update is not judged: the generator was held off for "
                    "%.0f ms, longer than an activation (%s on a loaded machine)\n",
                    run.name, 1000 * worst, kSlowerBuild);
    } else {
        EXPECT_GE(accepted, static_cast<double>(kActivations)) << "one frame shown at every update";
    }
    if (skipped > 0) {
        const std::vector<std::string> &said = host_counters().printed;
        const std::string line = "korvane: " + std::to_string(static_cast<long>(skipped)) + " frames from \"" + g.path +
                                 "\" were older than the newest at their output update and were skipped\n";
        EXPECT_NE(std::find(said.begin(), said.end(), line), said.end()) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, NewestFrame,
                         ::testing::Values(LineRun{"direct", 0, 0}, LineRun{"threaded", 1, 0}, LineRun{"direct_damaged", 0, 3},
                                           LineRun{"threaded_damaged", 1, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
