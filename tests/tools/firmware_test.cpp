// SPDX-License-Identifier: BSD-3-Clause
// Firmware in the loop: the block, as the engine drives it, against the
// project's Arduino example sketch (device/examples/arduino_transform)
// built against the real Arduino core and run by korvane-avr on a simulated
// Uno, paced to real time, on its pseudo-terminal or on a TCP port.
//
// The sketch answers every good frame of "wf" with a frame of "wfww": the
// number doubled (low 16 bits), the float halved, and its counts of frames
// accepted and rejected.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_host.h"  // first: the block's function is declared after the host's record
#include "korvane_test_frames.h"
#include "net_client.h"
#include "pty_pair.h"
#include "block/params.h"
#include "line_setting.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Activations and their period: long enough for a frame there and its
// answer back at 38400 bit/s (14 and 18 characters, under 10 ms) with room
// for a busy machine.
constexpr int kActivations = 30;
constexpr auto kPeriod = 40ms;
constexpr int kFrameOut = 14;   // characters of a "wf" frame
constexpr int kFrameBack = 18;  // characters of a "wfww" frame

struct Case {
    const char *name;
    int threaded;
    int block_baud;
    int sketch_baud;
    bool tcp = false;   // the board's port on TCP (--listen), the block on its name
    const char *sketch_framing = "";   // the sketch built for another framing than 8N1 ("8E1")
    const char *block_line = "8N1";    // the block's line setting, which korvane-avr is told
};

// What korvane-avr's last summary says.
struct Summary {
    long to_firmware = -1, to_damaged = -1, to_lost = -1;
    long from_firmware = -1, from_damaged = -1, from_lost = -1;
    double lag_ms = -1, lag_max_ms = -1;
};

bool parse_summary(const std::string &err, Summary *s) {
    static const std::regex line(
        R"(to firmware (\d+) \((\d+) framing errors, (\d+) lost\), from firmware (\d+) \((\d+) framing errors, (\d+) lost\); lag ([0-9.]+) ms, at most ([0-9.]+) ms)");
    std::smatch m;
    std::string rest = err;
    bool found = false;
    while (std::regex_search(rest, m, line)) {
        s->to_firmware = std::stol(m[1]);
        s->to_damaged = std::stol(m[2]);
        s->to_lost = std::stol(m[3]);
        s->from_firmware = std::stol(m[4]);
        s->from_damaged = std::stol(m[5]);
        s->from_lost = std::stol(m[6]);
        s->lag_ms = std::stod(m[7]);
        s->lag_max_ms = std::stod(m[8]);
        found = true;
        rest = m.suffix();
    }
    return found;
}

// How often a board run by the tests says its counts.
const char kSummaryEvery[] = "0.05";
// Behind the wall clock by less than this, the board keeps time: it runs in
// slices of a few ms.
constexpr double kOnTimeMs = 20;
// A board that keeps time and whose counts stay as they are this long has
// taken and sent all there was.
constexpr auto kSettled = 300ms;

// korvane-avr on a firmware, started with `args` (--summary kSummaryEvery
// for wait_settled), `path` the port it offers.
struct Board {
    Child child;
    std::string path;
    std::string said;   // its standard error as far as wait_settled read it

    bool start(const std::vector<std::string> &args) {
        said.clear();
        if (child_start(&child, KORVANE_AVR_TOOL, args) != 0) return false;
        const std::string line = child_read_line(&child, 10s);
        const std::string tag = "korvane-avr: listening on ";
        if (line.rfind(tag, 0) != 0) return false;
        path = line.substr(tag.size());
        return true;
    }
    // Waits, for at most `most`, until its summaries show `to` characters
    // taken by the firmware and `from` sent by it, or show it keeping time
    // with its counts settled. A machine too busy to run the board in real
    // time holds it back: it is given the time to take in what is on its way
    // before its counts are judged, and what was lost stays missing.
    void wait_settled(long to, long from, std::chrono::milliseconds most) {
        Summary now;
        const auto deadline = Clock::now() + most;
        auto moved = Clock::now();
        size_t scanned = 0;
        while (Clock::now() < deadline) {
            pollfd p{child.err, POLLIN, 0};
            poll(&p, 1, 20);
            char piece[4096];
            ssize_t n;
            while ((n = read(child.err, piece, sizeof piece)) > 0) said.append(piece, static_cast<size_t>(n));
            const size_t whole = said.rfind('\n');
            Summary s;
            if (whole == std::string::npos || !parse_summary(said.substr(scanned, whole - scanned), &s)) continue;
            scanned = whole;
            if (s.to_firmware >= to && s.from_firmware >= from) return;
            if (s.to_firmware != now.to_firmware || s.from_firmware != now.from_firmware || s.lag_ms >= kOnTimeMs)
                moved = Clock::now();
            else if (Clock::now() - moved >= kSettled)
                return;
            now = s;
        }
    }
    // With its standard error whole.
    RunResult stop() {
        RunResult r = child_stop(&child, SIGTERM, 10s);
        r.err = said + r.err;
        return r;
    }
    ~Board() {
        if (child.pid > 0) child_stop(&child, SIGKILL, 10s);
    }
};

// korvane-avr's standard error with its periodic summaries left out, but
// for the last.
std::string without_periodic_summaries(const std::string &err) {
    const std::string summary = "korvane-avr: firmware ";
    const size_t last = err.rfind(summary);
    std::string kept;
    size_t at = 0;
    for (size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
        if (err.compare(at, summary.size(), summary) != 0 || at == last) kept += err.substr(at, end + 1 - at);
    return kept + err.substr(at);
}

// The sketch's transform, modelled from the block's conversions: "w" sends
// floor(v + 0.5), low 16 bits; "f" the nearest float.
double doubled(double v) {
    const long sent = static_cast<long>(std::floor(v + 0.5)) & 0xFFFF;
    return static_cast<double>((2 * sent) & 0xFFFF);
}
double halved(double v) { return static_cast<double>(static_cast<float>(v) / 2.0f); }

// Starts korvane-avr on `elf` with `args` before it, on its pseudo-terminal
// or a TCP port.
void start_board(Board *board, const std::string &elf, bool tcp, std::vector<std::string> args = {}) {
    struct stat st;
    ASSERT_EQ(stat(elf.c_str(), &st), 0) << elf << " is missing: the build makes it (target avr_sketches)";
    args.push_back(elf);
    if (tcp) args.insert(args.begin(), {"--listen", "tcp:0"});
    ASSERT_TRUE(board->start(args)) << "korvane-avr did not offer its port";
}

class FirmwareInTheLoop : public ::testing::TestWithParam<Case> {
protected:
    Board board;

    void start(const std::string &elf, bool tcp, std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--summary", kSummaryEvery});
        start_board(&board, elf, tcp, std::move(args));
    }
};

TEST_P(FirmwareInTheLoop, AnswersEveryFrameByTheNextActivation) {
    const Case c = GetParam();
    const std::string sketch_framing = c.sketch_framing[0] ? c.sketch_framing : "8N1";
    const bool rates_agree = c.block_baud == c.sketch_baud && sketch_framing == c.block_line;
    // A pseudo-terminal carries no parity: korvane-avr is told the block's.
    std::vector<std::string> told;
    if (!c.tcp) told = {"--host-line", c.block_line};
    start(std::string(KORVANE_SKETCH_DIR) + "/arduino_transform_" + std::to_string(c.sketch_baud) +
              (c.sketch_framing[0] ? std::string("_") + c.sketch_framing : "") + ".elf",
          c.tcp, told);
    host_reset();
    std::vector<double> sent0, sent1;
    std::vector<std::vector<double>> got;
    {
        std::vector<int> ipar = korvane_ipar(board.path, c.block_baud, c.threaded, "wf", "wfww");
        if (std::string(c.block_line) != "8N1") {
            ipar.push_back(kParamLineSettings);
            ipar.push_back(line_settings_entry(line_setting(c.block_line)));
        }
        TestBlock b(ipar, 2, 4);
        b.call(4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        auto next = Clock::now();
        for (int k = 0; k < kActivations; ++k) {
            std::this_thread::sleep_until(next);
            next += kPeriod;
            b.call(1);
            got.push_back(b.outputs);
            // Past 65535 too, where the number keeps its low 16 bits.
            b.inputs[0] = 1000 + 2311 * k;
            b.inputs[1] = -3.5 + 0.75 * k;
            sent0.push_back(b.inputs[0]);
            sent1.push_back(b.inputs[1]);
            b.call(2);
        }
        // The answer to the last frame, on its way while the block ends; a
        // board the machine held back takes and answers every frame first.
        std::this_thread::sleep_for(kPeriod);
        board.wait_settled(kFrameOut * kActivations, rates_agree ? kFrameBack * kActivations : 0, 10s);
        b.call(5);
    }
    EXPECT_EQ(host_counters().live, 0);
    const RunResult r = board.stop();
    EXPECT_EQ(r.status, 0) << r.err;
    Summary s;
    ASSERT_TRUE(parse_summary(r.err, &s)) << r.err;
    std::printf("korvane-avr, block at %d bit/s, sketch at %d bit/s: %s", c.block_baud, c.sketch_baud,
                without_periodic_summaries(r.err).c_str());
    RecordProperty("lag_max_ms", std::to_string(s.lag_max_ms));

    // The simulated board keeps to the wall clock unless the machine holds
    // korvane-avr off the processor; one held back for most of an activation
    // cannot answer by the next one.
    const double period_ms = std::chrono::duration<double, std::milli>(kPeriod).count();
    const bool board_kept_time = s.lag_max_ms < period_ms / 2;
    if (rates_agree) {
        // Every character on the line arrived, none damaged or lost.
        EXPECT_EQ(s.to_firmware, kFrameOut * kActivations);
        EXPECT_EQ(s.from_firmware, kFrameBack * kActivations);
        EXPECT_EQ(s.to_damaged + s.to_lost + s.from_damaged + s.from_lost, 0);
        if (!board_kept_time)
            GTEST_SKIP() << "the simulated board fell " << s.lag_max_ms << " ms behind the wall clock (activations "
                         << period_ms << " ms apart): this machine was too busy to judge answers by the next activation";
        // From the third activation on, each output is the answer to the
        // frame of the activation before, and the sketch has taken every
        // frame so far and rejected none.
        for (int k = 2; k < kActivations; ++k) {
            SCOPED_TRACE("activation " + std::to_string(k + 1));
            EXPECT_EQ(got[k][0], doubled(sent0[k - 1]));
            EXPECT_EQ(got[k][1], halved(sent1[k - 1]));
            EXPECT_EQ(got[k][2], k);
            EXPECT_EQ(got[k][3], 0);
        }
    } else {
        // Each character reaches the sketch damaged: it finds no frame to
        // accept, so it never answers, and the outputs never change.
        for (int k = 0; k < kActivations; ++k)
            for (int i = 0; i < 4; ++i) EXPECT_EQ(got[k][i], 0) << "activation " << k + 1 << ", output " << i;
        EXPECT_EQ(s.to_firmware, kFrameOut * kActivations);
        EXPECT_EQ(s.to_damaged, kFrameOut * kActivations);
        EXPECT_EQ(s.from_firmware, 0);
    }
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case kCases[] = {
    {"Direct115200", 0, 115200, 115200},
    {"Threaded115200", 1, 115200, 115200},
    {"Direct38400", 0, 38400, 38400},
    {"Threaded38400", 1, 38400, 38400},
    {"SketchBuiltFor38400BlockAt115200", 0, 115200, 38400},
    {"DirectOverTcp", 0, 115200, 115200, true},
    {"ThreadedOverTcp", 1, 115200, 115200, true},
    // Even parity on both ends; then the block at 8N1, which the sketch
    // cannot read.
    {"SketchAndBlockAt8E1", 0, 115200, 115200, false, "8E1", "8E1"},
    {"ThreadedSketchAndBlockAt8E1", 1, 115200, 115200, false, "8E1", "8E1"},
    {"SketchAt8E1BlockAt8N1", 0, 115200, 115200, false, "8E1", "8N1"},
    {"SketchAt8N1BlockAt8E1", 1, 115200, 115200, false, "", "8E1"},
};

INSTANTIATE_TEST_SUITE_P(Arduino, FirmwareInTheLoop, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- runs that repeat step for step ------------------------------------------

// One run of the diagram against a fresh board, activations back to back
// (no real-time pacing): the outputs after each output update, and how many
// updates k + 1 showed the answer to frame k.
struct Trace {
    std::vector<double> outputs;
    int answered = 0;      // updates that showed the answer to the frame before
    double late = -1;      // the status column's late answers at the end
    double seconds = 0;
};

constexpr int kLockstepActivations = 1000;
constexpr int kLockstepWaitMs = 100;

void run_trace(int threaded, int wait_ms, Trace *t) {
    Board board;
    start_board(&board, std::string(KORVANE_SKETCH_DIR) + "/arduino_transform_115200.elf", false, {"--quiet"});
    if (board.child.pid <= 0) return;
    host_reset();
    std::vector<int> ipar = korvane_ipar(board.path, 115200, threaded, "wf", "wfww", wait_ms > 0 ? 1 | 4 : 1);
    if (wait_ms > 0) ipar.push_back(wait_ms);
    {
        TestBlock b(ipar, 2, 5);
        b.with_status_port(7);
        b.call(4);
        ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
        double sent0 = 0, sent1 = 0;
        const auto began = Clock::now();
        for (int k = 0; k < kLockstepActivations; ++k) {
            b.call(1);
            t->outputs.insert(t->outputs.end(), b.outputs.begin(), b.outputs.begin() + 4);
            if (k > 0 && b.outputs[0] == doubled(sent0) && b.outputs[1] == halved(sent1) && b.outputs[2] == k)
                ++t->answered;
            sent0 = 1000 + 2311 * k;
            sent1 = -3.5 + 0.75 * (k % 97);
            b.inputs[0] = sent0;
            b.inputs[1] = sent1;
            b.call(2);
        }
        t->seconds = std::chrono::duration<double>(Clock::now() - began).count();
        t->late = b.status[6];
        b.call(5);
    }
    EXPECT_EQ(host_counters().live, 0);
    board.stop();
}

class FirmwareLockstep : public ::testing::TestWithParam<int> {};

// With the wait for the answer, two runs of the same diagram give the same
// outputs to the bit, each update shows the answer to the frame before, and
// a run takes what the board needs to answer; without it, how often the
// answer was not there is printed beside.
TEST_P(FirmwareLockstep, TwoRunsGiveTheSameTrace) {
    const int threaded = GetParam();
    Trace first, second, unwaited;
    run_trace(threaded, kLockstepWaitMs, &first);
    run_trace(threaded, kLockstepWaitMs, &second);
    run_trace(threaded, 0, &unwaited);
    if (HasFatalFailure()) return;
    const char *mode = threaded ? "threaded" : "direct";
    std::printf("lockstep %s, %d activations, wait %d ms: runs of %.2f s and %.2f s (%.2f ms an activation), "
                "%d and %d updates showed the answer to the frame before, %g and %g late; traces %s\n",
                mode, kLockstepActivations, kLockstepWaitMs, first.seconds, second.seconds,
                1000 * first.seconds / kLockstepActivations, first.answered, second.answered, first.late, second.late,
                first.outputs == second.outputs ? "bit-identical" : "DIFFERENT");
    std::printf("without the wait %s, %d activations: %.2f s, the answer to the frame before was not there at %d of "
                "%d updates\n",
                mode, kLockstepActivations, unwaited.seconds, kLockstepActivations - 1 - unwaited.answered,
                kLockstepActivations - 1);
    EXPECT_EQ(first.late, 0);
    EXPECT_EQ(second.late, 0);
    EXPECT_EQ(first.answered, kLockstepActivations - 1);
    EXPECT_EQ(second.answered, kLockstepActivations - 1);
    ASSERT_EQ(first.outputs.size(), second.outputs.size());
    EXPECT_EQ(std::memcmp(first.outputs.data(), second.outputs.data(), first.outputs.size() * sizeof(double)), 0);
    // A frame and its answer are 32 characters at 115200 bit/s, under 3 ms:
    // a run is bound by the board, far from a wait on every activation.
    EXPECT_LT(first.seconds, kLockstepActivations * kLockstepWaitMs / 1000.0 / 4);
}

INSTANTIATE_TEST_SUITE_P(Modes, FirmwareLockstep, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? std::string("Threaded") : std::string("Direct"); });

// ---- a request/answer loop behind an adapter's latency timer -----------------

// The block sends a frame and waits for its answer, then sends the next,
// as fast as the line allows, for `run`: the answers per second. The
// sketch's count of accepted frames tells an answer from the one before.
double loop_rate(const std::string &path, std::chrono::milliseconds run, int *loops) {
    host_reset();
    TestBlock b(korvane_ipar(path, 115200, 0, "wf", "wfww"), 2, 4);
    b.call(4);
    if (b.work_slot == nullptr) return -1;
    *loops = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < run) {
        b.inputs[0] = *loops;
        b.call(2);
        const auto asked = Clock::now();
        do {
            std::this_thread::sleep_for(100us);
            b.call(1);
        } while (b.outputs[2] < *loops + 1 && Clock::now() - asked < 1s);
        if (b.outputs[2] < *loops + 1) break;
        ++*loops;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    b.call(5);
    return *loops / seconds;
}

class KorvaneAvrLatency : public FirmwareInTheLoop {};

// Each answer waits for the timer's next tick: at 16 ms a loop takes a
// tick, at 1 ms it takes the line's own time to within a tick or two.
TEST_F(KorvaneAvrLatency, RequestAnswerLoopWaitsForTheTimersTick) {
    const int timers_ms[] = {16, 1};
    double rates[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        start(std::string(KORVANE_SKETCH_DIR) + "/arduino_transform_115200.elf", false,
              {"--latency-ms", std::to_string(timers_ms[i])});
        int loops = 0;
        rates[i] = loop_rate(board.path, 2s, &loops);
        const RunResult r = board.stop();
        Summary s;
        ASSERT_TRUE(parse_summary(r.err, &s)) << r.err;
        ASSERT_GT(loops, 10) << "answers stopped coming: " << r.err;
        std::printf("korvane-avr --latency-ms %d, 115200 bit/s, 14 characters out, 18 back: request/answer loop at "
                    "%.0f Hz (%.1f ms a round trip)\n",
                    timers_ms[i], rates[i], 1000.0 / rates[i]);
        // A board held back for half a tick would hold its answers too.
        if (s.lag_max_ms > 8)
            GTEST_SKIP() << "the simulated board fell " << s.lag_max_ms << " ms behind the wall clock: this machine "
                         << "was too busy to judge the loop";
        RecordProperty("loop_hz_latency_" + std::to_string(timers_ms[i]), std::to_string(rates[i]));
    }
    // No answer before its tick: a loop is never faster than the timer.
    EXPECT_LE(rates[0], 1000.0 / 16 * 1.05);
    EXPECT_LE(rates[1], 1000.0 / 1 * 1.05);
    // And the timer is what holds it back.
    EXPECT_GT(rates[1], 3 * rates[0]);
}

// ---- korvane-avr's line, without the block ----------------------------------

// Opens the terminal as a program would: raw, at `speed`.
int open_at(const std::string &path, speed_t speed) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

std::string sketch(const char *name) { return std::string(KORVANE_SKETCH_DIR) + "/" + name; }

// The test firmware's endless cycle: "0123...m" and a line end.
char stream_char(size_t i) { return i % 64 == 63 ? '\n' : static_cast<char>('0' + i % 64); }

// A firmware that sends without end and never hears back: thousands of
// characters go over the line, every one in its place.
TEST(KorvaneAvrLine, EndlessSenderArrivesWholeWithNobodyAnswering) {
    Board board;
    ASSERT_TRUE(board.start({"--quiet", sketch("stream_115200.elf")}));
    const int fd = open_at(board.path, B115200);
    ASSERT_GE(fd, 0);
    // Whatever went out before the port was set up arrived at another speed.
    tcflush(fd, TCIFLUSH);
    const std::string text = fd_read_for(fd, 8000, 5s);
    close(fd);
    const RunResult r = board.stop();
    EXPECT_EQ(r.status, 0);
    const size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos) << text.substr(0, 200);
    ASSERT_GE(text.size(), first + 4000) << "the line stalled";
    for (size_t i = first; i < text.size(); ++i)
        ASSERT_EQ(text[i], stream_char(i - first + 63)) << "character " << i;
    Summary s;
    ASSERT_TRUE(parse_summary(r.err, &s)) << r.err;
    EXPECT_GE(s.from_firmware, static_cast<long>(text.size()));
}

// Nobody reads for a while: once the terminal's buffer is full, what waits
// there is dropped for what comes, and counted as lost; what is read then
// is whole and in order.
TEST(KorvaneAvrLine, NobodyReadingKeepsTheNewest) {
    Board board;
    ASSERT_TRUE(board.start({"--quiet", sketch("stream_2000000.elf")}));
    const int fd = open_at(board.path, B2000000);
    ASSERT_GE(fd, 0);
    tcflush(fd, TCIFLUSH);
    // 2 Mbit/s fill a pseudo-terminal's buffers (some 64 KiB) in 0.4 s.
    std::this_thread::sleep_for(1s);
    const std::string text = fd_read_for(fd, 6000, 2s);
    close(fd);
    const RunResult r = board.stop();
    EXPECT_EQ(r.status, 0);
    Summary s;
    ASSERT_TRUE(parse_summary(r.err, &s)) << r.err;
    EXPECT_GT(s.from_lost, 0) << r.err;
    const size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos);
    ASSERT_GE(text.size(), first + 4000);
    for (size_t i = first; i < text.size(); ++i)
        ASSERT_EQ(text[i], stream_char(i - first + 63)) << "character " << i;
}

// The host's end set up otherwise than the firmware's (115200 bit/s, 8N1,
// or 8E1, which its UART's registers say): every character the firmware
// sends arrives damaged and counts as a framing error. Within a UART's
// tolerance it arrives whole. (A pseudo-terminal keeps 8 data bits and no
// parity whatever it is asked: korvane-avr is told the host's framing.)
struct HostEnd {
    const char *name;
    speed_t speed;
    tcflag_t set;      // c_cflag bits set on top of 8N1
    bool intact;
    const char *firmware = "stream_115200.elf";
    const char *host_line = nullptr;   // korvane-avr --host-line
};

const HostEnd kHostEnds[] = {
    {"SameSpeed", B115200, 0, true},
    {"TwoStopBits", B115200, CSTOPB, true},   // a receiver checks only the first
    {"HalfSpeed", B57600, 0, false},
    {"DoubleSpeed", B230400, 0, false},
    {"EvenParityToldEven", B115200, 0, true, "stream_115200_8E1.elf", "8E1"},
    {"EvenParityToldEvenTwoStopBits", B115200, 0, true, "stream_115200_8E1.elf", "8E2"},
    {"EvenParityToldNone", B115200, 0, false, "stream_115200_8E1.elf", "8N1"},
    {"EvenParityToldOdd", B115200, 0, false, "stream_115200_8E1.elf", "8O1"},
    {"EvenParityToldSevenDataBits", B115200, 0, false, "stream_115200_8E1.elf", "7E1"},
    {"EvenParityNotTold", B115200, 0, false, "stream_115200_8E1.elf"},
};

void PrintTo(const HostEnd &c, std::ostream *os) { *os << c.name; }

class KorvaneAvrHostEnd : public ::testing::TestWithParam<HostEnd> {};

TEST_P(KorvaneAvrHostEnd, DamagesWhatItCannotReceive) {
    const HostEnd &c = GetParam();
    Board board;
    std::vector<std::string> args = {"--quiet", sketch(c.firmware)};
    if (c.host_line) args.insert(args.begin(), {"--host-line", c.host_line});
    ASSERT_TRUE(board.start(args));
    const int fd = open_at(board.path, c.speed);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    t.c_cflag |= c.set;
    tcsetattr(fd, TCSANOW, &t);
    // From here on, what arrives was sent with these settings in force.
    std::this_thread::sleep_for(20ms);
    tcflush(fd, TCIFLUSH);
    const std::string text = fd_read_for(fd, 2000, 5s);
    close(fd);
    const RunResult r = board.stop();
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(text.size(), 1000u);
    Summary s;
    ASSERT_TRUE(parse_summary(r.err, &s)) << r.err;
    if (c.intact) {
        const size_t first = text.find('\n');
        ASSERT_NE(first, std::string::npos);
        for (size_t i = first; i < text.size(); ++i)
            ASSERT_EQ(text[i], stream_char(i - first + 63)) << "character " << i;
    } else {
        EXPECT_EQ(text.find("0123"), std::string::npos);
        EXPECT_GE(s.from_damaged, static_cast<long>(text.size())) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, KorvaneAvrHostEnd, ::testing::ValuesIn(kHostEnds),
                         [](const auto &info) { return std::string(info.param.name); });


TEST(KorvaneAvrOptions, RefusesAHostLineItCannotPlayOrALatencyOutOfRange) {
    const struct {
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {{"--host-line", "8X1", "x.elf"}, "--host-line: \"8X1\" has parity 'X'"},
        {{"--host-line", "8N1 rtscts", "x.elf"}, "has a handshake; the firmware's line has none"},
        {{"--host-line", "8E1", "--listen", "tcp:0", "x.elf"}, "--host-line is for the pseudo-terminal"},
        {{"--latency-ms", "256", "x.elf"}, "--latency-ms: \"256\" is not a whole number of milliseconds from 0 to 255"},
        {{"--latency-ms", "1.5", "x.elf"}, "--latency-ms: \"1.5\""},
        {{"--latency-ms", "-1", "x.elf"}, "--latency-ms: \"-1\""},
    };
    for (const auto &c : cases) {
        const RunResult r = run_program(KORVANE_AVR_TOOL, c.args);
        EXPECT_EQ(r.status, 2) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

// A firmware that ends (asleep with interrupts off) ends korvane-avr with
// status 0. Nobody had the port open: all it sent was lost, as on a
// closed port.
TEST(KorvaneAvrEnd, FirmwareThatStopsEndsTheRun) {
    Child child;
    ASSERT_EQ(child_start(&child, KORVANE_AVR_TOOL, {"--quiet", sketch("stream_stop.elf")}), 0);
    const std::string line = child_read_line(&child, 10s);
    ASSERT_EQ(line.rfind("korvane-avr: listening on ", 0), 0u) << line;
    // 1000 characters at 115200 bit/s take under 0.1 s.
    const RunResult r = child_stop(&child, 0, 10s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the firmware stopped (it sleeps with interrupts off)"), std::string::npos) << r.err;
    Summary s;
    ASSERT_TRUE(parse_summary(r.err, &s)) << r.err;
    EXPECT_EQ(s.from_firmware, 1000);
    EXPECT_EQ(s.from_lost, 1000);
}

TEST(KorvaneAvrSummary, PrintedPeriodicallyAndAtTheEnd) {
    Board board;
    ASSERT_TRUE(board.start({"--summary", "0.2", sketch("arduino_transform_115200.elf")}));
    std::this_thread::sleep_for(700ms);
    const RunResult r = board.stop();
    EXPECT_EQ(r.status, 0);
    size_t lines = 0;
    for (size_t at = r.err.find("korvane-avr: firmware 117647 bit/s"); at != std::string::npos;
         at = r.err.find("korvane-avr: firmware 117647 bit/s", at + 1))
        ++lines;
    EXPECT_GE(lines, 3u) << r.err;
}

std::string temp_dir() {
    char tmpl[] = "/tmp/korvane-avr-test-XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

TEST(KorvaneAvrLink, PointsAtTheTerminalAndIsRemovedAtTheEnd) {
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string link = dir + "/ttyUNO";
    {
        Board board;
        ASSERT_TRUE(board.start({"--quiet", "--link", link, sketch("arduino_transform_115200.elf")}));
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), board.path);
        EXPECT_EQ(board.stop().status, 0);
    }
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    rmdir(dir.c_str());
}

TEST(KorvaneAvrLink, NeverReplacesAFile) {
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/keep";
    FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("data", f);
    std::fclose(f);
    const RunResult r = run_program(KORVANE_AVR_TOOL, {"--link", file, sketch("arduino_transform_115200.elf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a symbolic link"), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 4);
    unlink(file.c_str());
    rmdir(dir.c_str());
}

// ---- korvane-avr on a TCP port ---------------------------------------------

// The sketch behind --listen, with a plain socket as the block: every frame
// is answered by the rule, every character arrives, none is damaged.
TEST(KorvaneAvrNetwork, TransformSketchAnswersEveryFrame) {
    Board board;
    ASSERT_TRUE(board.start({"--quiet", "--listen", "tcp:0", sketch("arduino_transform_115200.elf")}));
    ASSERT_EQ(board.path.rfind("tcp:127.0.0.1:", 0), 0u) << board.path;
    const int fd = net_connect(board.path);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    constexpr int kFrames = 10;
    LibraryReceiver rx("wfww");
    for (int k = 0; k < kFrames; ++k) {
        const double number = 1000 + 2311 * k, real = -3.5 + 0.75 * k;
        ASSERT_TRUE(fd_write_all(fd, library_frame("wf", {number, real})));
        ASSERT_EQ(read_good_frames(fd, &rx, 1, 2s, [] {}), 1) << "frame " << k;
        EXPECT_EQ(rx.values[0], doubled(number));
        EXPECT_EQ(rx.values[1], halved(real));
        EXPECT_EQ(rx.values[2], k + 1);
        EXPECT_EQ(rx.values[3], 0);
    }
    close(fd);
    const RunResult r = board.stop();
    EXPECT_EQ(r.status, 0);
    Summary s;
    ASSERT_TRUE(parse_summary(r.err, &s)) << r.err;
    EXPECT_EQ(s.to_firmware, kFrameOut * kFrames);
    EXPECT_EQ(s.from_firmware, kFrameBack * kFrames);
    EXPECT_EQ(s.to_damaged + s.to_lost + s.from_damaged + s.from_lost, 0) << r.err;
}

// A client that connects replaces the one before, which meets the end of
// its connection; the firmware's characters go to the new one, in order.
// While nobody is connected they are lost, as on a closed port.
TEST(KorvaneAvrNetwork, NewClientReplacesTheOldOne) {
    Board board;
    ASSERT_TRUE(board.start({"--quiet", "--listen", "tcp:0", sketch("stream_115200.elf")}));
    std::this_thread::sleep_for(100ms);
    const int first = net_connect(board.path);
    ASSERT_GE(first, 0);
    EXPECT_GE(fd_read_for(first, 500, 2s).size(), 500u);
    const int second = net_connect(board.path);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(net_wait_closed(first, 5s));
    const std::string text = fd_read_for(second, 4000, 5s);
    close(first);
    close(second);
    const RunResult r = board.stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("replaced by a new connection"), std::string::npos) << r.err;
    const size_t start = text.find('\n');
    ASSERT_NE(start, std::string::npos);
    ASSERT_GE(text.size(), start + 3000) << "the line stalled";
    for (size_t i = start; i < text.size(); ++i)
        ASSERT_EQ(text[i], stream_char(i - start + 63)) << "character " << i;
    Summary s;
    ASSERT_TRUE(parse_summary(r.err, &s)) << r.err;
    EXPECT_GT(s.from_lost, 0) << "nothing was lost before the first client came: " << r.err;
    EXPECT_EQ(s.from_damaged, 0);
}

// ---- korvane-avr behind ser2net ---------------------------------------------

// The sketch on korvane-avr's pseudo-terminal, ser2net bridging a TCP port
// to it at the bridge's speed, a plain socket as the block. At the
// sketch's speed every frame is answered and every character arrives
// intact; at another, every character reaches the sketch damaged, as on a
// real wire, and nothing is answered.
struct BridgeSpeed {
    const char *name;
    int baud;
    bool answered;
};

const BridgeSpeed kBridgeSpeeds[] = {{"SketchSpeed", 115200, true}, {"OtherSpeed", 38400, false}};

void PrintTo(const BridgeSpeed &c, std::ostream *os) { *os << c.name; }

class KorvaneAvrBehindSer2net : public ::testing::TestWithParam<BridgeSpeed> {};

TEST_P(KorvaneAvrBehindSer2net, FramesCrossTheBridge) {
    const BridgeSpeed &c = GetParam();
    Board board;
    ASSERT_TRUE(board.start({"--summary", kSummaryEvery, sketch("arduino_transform_115200.elf")}));
    Child bridge;
    std::string why;
    const std::string name = bridge_start(&bridge, board.path, c.baud, &why);
    ASSERT_FALSE(name.empty()) << why;
    const int fd = net_connect(name);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    constexpr int kFrames = 5;
    LibraryReceiver rx("wfww");
    int answers = 0;
    for (int k = 0; k < kFrames; ++k) {
        const double number = 7 + 30011 * k, real = 0.25 * k;
        ASSERT_TRUE(fd_write_all(fd, library_frame("wf", {number, real})));
        if (read_good_frames(fd, &rx, 1, c.answered ? 2s : 200ms, [] {}) == 0) continue;
        ++answers;
        EXPECT_EQ(rx.values[0], doubled(number));
        EXPECT_EQ(rx.values[1], halved(real));
        EXPECT_EQ(rx.values[2], k + 1);
    }
    board.wait_settled(kFrameOut * kFrames, c.answered ? kFrameBack * kFrames : 0, 10s);
    close(fd);
    EXPECT_EQ(child_stop(&bridge, SIGTERM, 10s).status, 0);
    const RunResult r = board.stop();
    EXPECT_EQ(r.status, 0);
    Summary s;
    ASSERT_TRUE(parse_summary(r.err, &s)) << r.err;
    EXPECT_EQ(s.to_firmware, kFrameOut * kFrames);
    if (c.answered) {
        EXPECT_EQ(answers, kFrames);
        EXPECT_EQ(s.from_firmware, kFrameBack * kFrames);
        EXPECT_EQ(s.to_damaged + s.from_damaged, 0) << r.err;
    } else {
        EXPECT_EQ(answers, 0);
        EXPECT_EQ(s.to_damaged, kFrameOut * kFrames) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, KorvaneAvrBehindSer2net, ::testing::ValuesIn(kBridgeSpeeds),
                         [](const auto &info) { return std::string(info.param.name); });

// A program that ends without closing its port (here: killed) leaves the
// pseudo-terminal in exclusive mode; the emulator sees the close and clears
// it, and the next program opens the port, twice over.
TEST(KorvaneAvrExclusiveMode, LeftByAProgramThatEndedIsCleared) {
    Board board;
    ASSERT_TRUE(board.start({"--quiet", sketch("arduino_transform_115200.elf")}));
    for (int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_EQ(open_after_a_holder_ended(board.path, signal, 3s), "");
    }
    const RunResult r = board.stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("korvane-avr: the program that had " + board.path +
                         " left it in exclusive use when it ended; cleared"),
              std::string::npos)
        << r.err;
}

// ---- damaged firmware files ------------------------------------------------

// The good firmware's bytes, with its ELF headers read by the test's own
// reading of the format.
struct ElfImage {
    std::vector<uint8_t> bytes;

    uint32_t get(size_t at, int size) const {
        uint32_t v = 0;
        for (int i = size - 1; i >= 0; --i) v = v << 8 | bytes[at + static_cast<size_t>(i)];
        return v;
    }
    void put(size_t at, int size, uint32_t v) {
        for (int i = 0; i < size; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
    size_t section_header(uint32_t index) const { return get(32, 4) + index * 40u; }
    // The header of the section named `name`.
    size_t section(const std::string &name) const {
        const size_t names = get(section_header(get(50, 2)) + 16, 4);
        for (uint32_t i = 1; i < get(48, 2); ++i) {
            const size_t h = section_header(i);
            if (name == reinterpret_cast<const char *>(&bytes[names + get(h, 4)])) return h;
        }
        return 0;
    }
    size_t section_of_type(uint32_t type) const {
        for (uint32_t i = 1; i < get(48, 2); ++i)
            if (get(section_header(i) + 4, 4) == type) return section_header(i);
        return 0;
    }
};

bool load_image(const std::string &path, ElfImage *image) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int c;
    while ((c = std::fgetc(f)) != EOF) image->bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return image->bytes.size() > 52;
}

bool save_image(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && whole;
}

// How long korvane-avr is given to offer its port or refuse the file, and
// then to end once stopped, when many run at once; and when one runs alone.
struct Limits {
    std::chrono::milliseconds ready, end;
};
constexpr Limits kTogether = {20s, 10s};
constexpr Limits kAlone = {60s, 60s};

std::string how_it_ended(const RunResult &r) {
    if (r.killed) return "not at all: killed at the time limit";
    if (r.signal != 0) return "by signal " + std::to_string(r.signal) + " (" + strsignal(r.signal) + ")";
    return "with exit status " + std::to_string(r.status);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs korvane-avr on each file at once: how each ended. A file it takes
// runs until it is stopped (exit 0), once it has offered its port, so that
// the stop finds it ready for it; one it refuses ends with exit 1. One that
// was not ready or not done within the limits of so many at once (a loaded
// machine, a sanitizer) is run again alone with longer ones, and its times
// are said: what is left then is a hang, or an end by a signal of its own.
std::vector<RunResult> run_each(const std::vector<std::string> &files, const Limits &limits = kTogether) {
    std::vector<Child> children(files.size());
    for (size_t i = 0; i < files.size(); ++i) child_start(&children[i], KORVANE_AVR_TOOL, {"--quiet", files[i]});
    std::vector<RunResult> results;
    std::vector<bool> ready;
    const auto start = Clock::now();
    for (Child &child : children) {
        // Its line, or the end of its output when it refused the file.
        const bool offered = !child_read_line(&child, limits.ready).empty();
        char c;
        ready.push_back(offered || read(child.out, &c, 1) == 0);
        results.push_back(child_stop(&child, SIGTERM, limits.end));
    }
    const double together_s = seconds_since(start);
    for (size_t i = 0; files.size() > 1 && i < files.size(); ++i) {
        if (ready[i] && !results[i].killed) continue;
        const std::string together = how_it_ended(results[i]);
        const auto alone = Clock::now();
        results[i] = run_each({files[i]}, kAlone)[0];
        std::printf("%s: not %s within the limits beside %zu others (a busy machine; they took %.1f s), it ended %s; "
                    "alone it ended %s after %.2f s\n",
                    files[i].c_str(), ready[i] ? "done" : "ready", files.size() - 1, together_s, together.c_str(),
                    how_it_ended(results[i]).c_str(), seconds_since(alone));
    }
    return results;
}

class KorvaneAvrDamagedFirmware : public ::testing::Test {
protected:
    ElfImage good;
    std::string dir;

    void SetUp() override {
        ASSERT_TRUE(load_image(sketch("arduino_transform_115200.elf"), &good));
        dir = temp_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// Each header, table and size the simulator's reader trusts, made wrong:
// refused with the reason, exit 1.
TEST_F(KorvaneAvrDamagedFirmware, TargetedDamageIsRefusedWithTheReason) {
    const size_t text = good.section(".text"), bss = good.section(".bss");
    const size_t symtab = good.section_of_type(2);
    ASSERT_NE(text, 0u);
    ASSERT_NE(bss, 0u);
    ASSERT_NE(symtab, 0u);
    const size_t strtab = good.section_header(good.get(symtab + 24, 4));
    const size_t names = good.section_header(good.get(50, 2));
    const uint32_t size = static_cast<uint32_t>(good.bytes.size());
    const struct {
        const char *what;
        std::function<void(ElfImage &)> damage;
        const char *said;
    } cases[] = {
        {"cut after the ELF header", [](ElfImage &e) { e.bytes.resize(52); }, "lies outside the file"},
        {"cut in half", [](ElfImage &e) { e.bytes.resize(e.bytes.size() / 2); }, "lies outside the file"},
        {"cut inside the ELF header", [](ElfImage &e) { e.bytes.resize(30); }, "cut short"},
        {"64-bit", [](ElfImage &e) { e.bytes[4] = 2; }, "for another processor"},
        {"big-endian", [](ElfImage &e) { e.bytes[5] = 2; }, "for another processor"},
        {"section table beyond the end", [size](ElfImage &e) { e.put(32, 4, size); }, "table of sections lies outside"},
        {"section table offset wrapping round", [](ElfImage &e) { e.put(32, 4, 0xFFFFFFF0u); }, "table of sections"},
        {"sections of no size", [](ElfImage &e) { e.put(46, 2, 0); }, "table of sections"},
        {"no sections", [](ElfImage &e) { e.put(48, 2, 0); }, "table of sections"},
        {"too many sections", [](ElfImage &e) { e.put(48, 2, 0xFEFF); }, "table of sections"},
        {"names in a section that does not exist", [](ElfImage &e) { e.put(50, 2, 200); }, "no table of section names"},
        {"names kept elsewhere", [](ElfImage &e) { e.put(50, 2, 0xFFFF); }, "no table of section names"},
        {"names not ended", [names](ElfImage &e) { e.bytes[e.get(names + 16, 4) + e.get(names + 20, 4) - 1] = 'x'; },
         "no table of section names"},
        {"segment table beyond the end", [size](ElfImage &e) { e.put(28, 4, size - 8); }, "table of segments"},
        {"a name outside the names", [text](ElfImage &e) { e.put(text, 4, 0x00FFFFFF); }, "name outside"},
        {"program beyond the end", [text, size](ElfImage &e) { e.put(text + 16, 4, size - 4); },
         "lies beyond the end of the file"},
        {"program of a huge size", [text](ElfImage &e) { e.put(text + 20, 4, 0xFFFFFF00u); },
         "lies beyond the end of the file"},
        {"program without bytes", [text](ElfImage &e) { e.put(text + 4, 4, 8); }, "holds no bytes of the file"},
        {"no program", [text](ElfImage &e) { e.put(text + 20, 4, 0); }, "holds no program"},
        {"program larger than the flash",
         [text](ElfImage &e) {
             const uint32_t at = static_cast<uint32_t>(e.bytes.size());
             e.bytes.resize(e.bytes.size() + 40000, 0xFF);
             e.put(text + 16, 4, at);
             e.put(text + 20, 4, 40000);
         },
         "more than the chip's 32768 bytes of flash"},
        {"zeroed memory of another type", [bss](ElfImage &e) { e.put(bss + 4, 4, 4); }, "is of type 4"},
        {"symbols of no size", [symtab](ElfImage &e) { e.put(symtab + 36, 4, 0); }, "entries of another size"},
        {"symbols cut inside one", [symtab](ElfImage &e) { e.put(symtab + 20, 4, e.get(symtab + 20, 4) - 3); },
         "entries of another size"},
        {"symbol names in no table", [symtab](ElfImage &e) { e.put(symtab + 24, 4, 0); }, "no string table"},
        {"symbol names in the program", [symtab](ElfImage &e) { e.put(symtab + 24, 4, 2); }, "no string table"},
        {"symbol names cut short", [strtab](ElfImage &e) { e.put(strtab + 20, 4, 1); }, "outside its string table"},
        {"a symbol named outside its names",
         [symtab](ElfImage &e) { e.put(e.get(symtab + 16, 4) + 16 * 5, 4, 0x7FFFFFFF); },
         "names symbol 5 outside"},
    };
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(cases); ++i) {
        ElfImage damaged = good;
        cases[i].damage(damaged);
        files.push_back(dir + "/targeted" + std::to_string(i) + ".elf");
        ASSERT_TRUE(save_image(files.back(), damaged.bytes));
    }
    const std::vector<RunResult> results = run_each(files);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(results[i].status, 1) << results[i].err;
        EXPECT_EQ(results[i].out, "");
        EXPECT_NE(results[i].err.find("korvane-avr: " + files[i] + " "), std::string::npos) << results[i].err;
        EXPECT_NE(results[i].err.find(cases[i].said), std::string::npos) << results[i].err;
    }
}

// One byte changed, at places spread over the whole file with values from a
// fixed sequence: each file runs (stopped: exit 0) or is refused (exit 1),
// never ends by a signal.
TEST_F(KorvaneAvrDamagedFirmware, OneByteChangesNeverEndItByASignal) {
    constexpr int kMutants = 160;
    constexpr int kAtOnce = 16;
    uint32_t random = 20261225;
    auto next = [&random] {
        random = random * 1664525u + 1013904223u;
        return random >> 8;
    };
    int refused = 0;
    for (int first = 0; first < kMutants; first += kAtOnce) {
        std::vector<std::string> files;
        std::vector<std::string> changes;
        for (int k = first; k < first + kAtOnce; ++k) {
            std::vector<uint8_t> bytes = good.bytes;
            // A quarter in the ELF header, a quarter in the table of
            // sections, the rest anywhere.
            const size_t tables = good.get(32, 4);
            size_t at;
            switch (k % 4) {
            case 0: at = next() % 52; break;
            case 1: at = tables + next() % (bytes.size() - tables); break;
            default: at = next() % bytes.size(); break;
            }
            const uint8_t value = static_cast<uint8_t>(bytes[at] ^ (1 + next() % 255));
            bytes[at] = value;
            files.push_back(dir + "/mutant" + std::to_string(k) + ".elf");
            changes.push_back("byte " + std::to_string(at) + " made " + std::to_string(value));
            ASSERT_TRUE(save_image(files.back(), bytes));
        }
        const std::vector<RunResult> results = run_each(files);
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_TRUE(results[i].status == 0 || results[i].status == 1)
                << changes[i] << ": ended " << how_it_ended(results[i]) << "\n"
                << results[i].err;
            refused += results[i].status == 1 ? 1 : 0;
        }
    }
    std::printf("%d of %d one-byte mutants refused, the others ran\n", refused, kMutants);
}

struct Refusal {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message;
};

const Refusal kRefusals[] = {
    {"NoFirmware", {}, 2, "missing FIRMWARE.elf"},
    {"TwoFirmwares", {"a.elf", "b.elf"}, 2, "too many arguments"},
    {"UnknownOption", {"--baud", "9600", "a.elf"}, 2, "unknown option --baud"},
    {"NegativeSummary", {"--summary", "-1", "a.elf"}, 2, "--summary: \"-1\" is not a number of seconds"},
    {"EmptyLink", {"--link", "", "a.elf"}, 2, "--link: empty path"},
    {"ListenNotTcp", {"--listen", "5000", "a.elf"}, 2, "--listen: \"5000\" is not tcp:PORT"},
    {"BindWithoutListen", {"--bind", "::1", "a.elf"}, 2, "--bind needs --listen"},
    {"LinkWithListen", {"--listen", "tcp:0", "--link", "x", "a.elf"}, 2,
     "--link is for the pseudo-terminal, not a network port"},
    {"MissingFile", {"/nonexistent/firmware.elf"}, 1, "cannot open /nonexistent/firmware.elf"},
    {"Folder", {"/"}, 1, "/ is not a file"},
    {"NotAnElfFile", {KORVANE_SKETCH_DIR "/arduino_transform_115200.build/arduino_transform/arduino_transform.ino"}, 1,
     "is not an ELF file of AVR firmware"},
    {"ElfForAnotherProcessor", {KORVANE_AVR_TOOL}, 1, "is an ELF file for another processor"},
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class KorvaneAvrArguments : public ::testing::TestWithParam<Refusal> {};

TEST_P(KorvaneAvrArguments, RefusedWithAReason) {
    const Refusal &c = GetParam();
    const RunResult r = run_program(KORVANE_AVR_TOOL, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Usage, KorvaneAvrArguments, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
