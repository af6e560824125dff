// SPDX-License-Identifier: BSD-3-Clause
// The lifecycle of an instance through korvane_fnc: the flags that do
// nothing, the configurations initialisation refuses, a host allocator that
// yields nothing, ending, and instances side by side.
#include <gtest/gtest.h>

#include <dirent.h>
#include <termios.h>

#include <cstring>
#include <string>
#include <vector>

#include "pty_pair.h"
// The test host first: it declares korvane_fnc, which needs the host's
// block record before the library's header.
#include "test_host.h"
#include "block/params.h"
#include "block/state.h"
#include "line_setting.h"

namespace {

constexpr double kUntouched = -7.0;

BlockState *state(TestBlock &b) { return static_cast<BlockState *>(b.work_slot); }

void inject(TestBlock &b, const std::string &chars) {
    for (unsigned char c : chars) ASSERT_EQ(SerialFIFOWrite(&state(b)->rx_fifo, &c), 0);
}

// Entries of a /proc/self folder: open descriptors, or threads.
int count_entries(const char *folder) {
    DIR *d = opendir(folder);
    if (!d) return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - (std::strcmp(folder, "/proc/self/fd") == 0 ? 1 : 0);  // the listing's own
}

std::vector<unsigned char> snapshot(TestBlock &b) {
    const auto *p = reinterpret_cast<const unsigned char *>(state(b));
    return {p, p + sizeof(BlockState)};
}

}  // namespace

TEST(BlockFlags, OtherFlagsDoNothingAndTouchNoState) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    b.inputs[0] = 66;
    b.outputs[0] = kUntouched;
    // A good frame waits in the receive queue: a scan would take it.
    inject(b, "<QfKT>");
    void *const slot = b.work_slot;
    const std::vector<unsigned char> before = snapshot(b);
    const HostCounters counters = host_counters();
    for (int flag : {0, 3, 6, 9, 7, 10, -1, -5, 100}) {
        b.call(flag);
        EXPECT_EQ(b.work_slot, slot) << "flag " << flag;
        EXPECT_EQ(snapshot(b), before) << "flag " << flag;
        EXPECT_EQ(b.outputs[0], kUntouched) << "flag " << flag;
        EXPECT_EQ(b.inputs[0], 66) << "flag " << flag;
    }
    EXPECT_EQ(host_counters().mallocs, counters.mallocs);
    EXPECT_EQ(host_counters().frees, counters.frees);
    EXPECT_EQ(host_counters().error, "");
    b.call(1);
    EXPECT_EQ(b.outputs[0], 65) << "the frame was still waiting";
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

TEST(BlockFlags, UpdatesAndEndingWithoutStateDoNothing) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 1);
    b.outputs[0] = kUntouched;
    b.inputs[0] = 65;
    for (int flag : {1, 2, 5, 2, 1, 5}) {
        b.call(flag);
        EXPECT_EQ(b.work_slot, nullptr) << "flag " << flag;
        EXPECT_EQ(b.outputs[0], kUntouched) << "flag " << flag;
    }
    EXPECT_EQ(host_counters().mallocs, 0);
    EXPECT_EQ(host_counters().frees, 0);
}

TEST(BlockEnding, GivesTheStateBackOnceAndClearsTheSlot) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    EXPECT_EQ(host_counters().mallocs, 1);
    EXPECT_EQ(host_counters().live, 1);
    b.call(5);
    EXPECT_EQ(b.work_slot, nullptr);
    b.call(5);
    b.call(1);
    b.call(2);
    EXPECT_EQ(host_counters().frees, 1);
    EXPECT_EQ(host_counters().live, 0);
}

TEST(BlockAllocation, NoMemoryIsReportedAndLaterFlagsDoNothing) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 1);
    b.outputs[0] = kUntouched;
    b.inputs[0] = 65;
    host_fail_malloc(true);
    b.call(4);
    host_fail_malloc(false);
    EXPECT_EQ(host_counters().block_error, -16);
    EXPECT_EQ(host_counters().error, "");
    EXPECT_EQ(b.work_slot, nullptr);
    for (int flag : {2, 1, 2, 1, 5, 5}) b.call(flag);
    EXPECT_EQ(b.outputs[0], kUntouched);
    EXPECT_EQ(host_counters().mallocs, 0);
    EXPECT_EQ(host_counters().frees, 0);
    EXPECT_EQ(host_counters().live, 0);
}

// ---- refused configurations --------------------------------------------------

namespace {

enum class Mode { mirror, direct, threaded };

struct RefusalCase {
    const char *name;
    Mode mode;
    std::string port_tail;  // after "mirror" or the device path
    std::string in_format, out_format;
    int nin, nout;
    std::vector<std::string> message;  // pieces the host's message holds
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class BlockRefusal : public ::testing::TestWithParam<RefusalCase> {};

std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

}  // namespace

TEST_P(BlockRefusal, ReportsTheLimitAndStartsNothing) {
    const RefusalCase &c = GetParam();
    host_reset();
    Pty pty;
    std::string port = "mirror";
    if (c.mode != Mode::mirror) {
        ASSERT_TRUE(pty_open(&pty));
        port = pty.slave_path;
    }
    port += c.port_tail;
    TestBlock b(korvane_ipar(port, 9600, c.mode == Mode::threaded ? 1 : 0, c.in_format, c.out_format), c.nin,
                c.nout);
    for (size_t k = 0; k < b.inputs.size(); ++k) b.inputs[k] = 65;
    for (auto &o : b.outputs) o = kUntouched;
    const int fds = count_entries("/proc/self/fd");
    const int threads = count_entries("/proc/self/task");

    b.call(4);
    const HostCounters after = host_counters();
    for (const std::string &piece : c.message)
        EXPECT_NE(after.error.find(piece), std::string::npos) << "'" << piece << "' not in: " << after.error;
    EXPECT_EQ(after.error.rfind("korvane: ", 0), 0u) << after.error;
    EXPECT_EQ(b.work_slot, nullptr);
    EXPECT_EQ(after.mallocs, 1);
    EXPECT_EQ(after.live, 0) << "the state is given back at once";
    EXPECT_EQ(count_entries("/proc/self/fd"), fds) << "a port was opened";
    EXPECT_EQ(count_entries("/proc/self/task"), threads) << "a worker was started";

    // No frame goes out or comes in afterwards, and ending does nothing.
    for (int flag : {2, 1, 2, 1}) b.call(flag);
    for (double o : b.outputs) EXPECT_EQ(o, kUntouched);
    if (c.mode != Mode::mirror) {
        std::string text;
        fd_read_available(pty.master, &text, std::chrono::milliseconds(20));
        EXPECT_EQ(text, "") << "the line carried something";
    }
    b.call(5);
    EXPECT_EQ(host_counters().frees, 1);
    EXPECT_EQ(host_counters().live, 0);
    if (c.mode != Mode::mirror) pty_close(&pty);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRefusal,
    ::testing::Values(
        RefusalCase{"input_payload_99", Mode::mirror, "", repeat("b", 99), "b", 99, 1,
                    {"input format", "99 payload bytes", "at most 98"}},
        RefusalCase{"input_payload_of_words", Mode::direct, "", repeat("d", 24) + "www", "", 27, 0,
                    {"input format", "102 payload bytes", "at most 98"}},
        RefusalCase{"output_payload_100", Mode::mirror, "", "", repeat("d", 25), 0, 25,
                    {"output format", "100 payload bytes", "at most 98"}},
        RefusalCase{"output_payload_of_a_count", Mode::direct, "", "b", "25d", 1, 1,
                    {"output format", "100 payload bytes", "at most 98"}},
        RefusalCase{"input_letters_of_counts", Mode::mirror, "", "98_xx", "b", 0, 1,
                    {"input format", "100 letters with its counts expanded", "at most 99"}},
        RefusalCase{"input_count_at_the_end", Mode::threaded, "", "b8", "b", 1, 1,
                    {"input format", "ends with the count 8", "type letter after it"}},
        RefusalCase{"output_count_before_no_letter", Mode::mirror, "", "b", "2x", 1, 1,
                    {"output format", "count 2 before \"x\"", "no type letter"}},
        RefusalCase{"output_count_zero", Mode::mirror, "", "b", "w0f", 1, 2,
                    {"output format", "count 0 before \"f\"", "counts are 1 to 98"}},
        RefusalCase{"input_count_99", Mode::direct, "", "99b", "b", 1, 1,
                    {"input format", "count 99 before \"b\"", "counts are 1 to 98"}},
        RefusalCase{"too_few_ports_for_counts", Mode::mirror, "", "w8f2b", "b", 2, 1,
                    {"input format takes 3 ports", "2 input ports"}},
        RefusalCase{"output_payload_threaded", Mode::threaded, "", "b", repeat("F", 30), 1, 30,
                    {"output format", "120 payload bytes", "at most 98"}},
        RefusalCase{"output_payload_of_pads", Mode::direct, "", "b", repeat("_", 99), 1, 0,
                    {"output format", "99 payload bytes", "at most 98"}},
        RefusalCase{"port_name_100", Mode::mirror, repeat("z", 94), "b", "b", 1, 1,
                    {"port name", "100 characters", "at most 99"}},
        RefusalCase{"port_name_long_threaded", Mode::threaded, repeat("z", 150), "b", "b", 1, 1,
                    {"port name", "characters", "at most 80"}},
        RefusalCase{"input_format_100", Mode::mirror, "", repeat("x", 100), "b", 0, 1,
                    {"input format", "100 characters", "at most 99"}},
        RefusalCase{"output_format_150", Mode::direct, "", "b", repeat("q", 150), 1, 0,
                    {"output format", "150 characters", "at most 99"}},
        RefusalCase{"too_few_input_ports", Mode::mirror, "", "b_w", "b", 1, 1,
                    {"input", "takes 2 ports", "1 input port"}},
        RefusalCase{"too_few_output_ports", Mode::threaded, "", "b", "fFdD", 1, 3,
                    {"output", "takes 4 ports", "3 output port"}},
        RefusalCase{"no_output_ports", Mode::direct, "", "", "b", 0, 0,
                    {"output", "takes 1 port ", "0 output port"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BlockRefusal, LimitsThemselvesAreAccepted) {
    host_reset();
    const std::string port = "mirror" + repeat("z", 93);
    TestBlock b(korvane_ipar(port, 9600, 0, repeat("b", 98) + "x", repeat("d", 24) + "_b"), 98, 25);
    b.call(4);
    EXPECT_EQ(host_counters().error, "");
    ASSERT_NE(b.work_slot, nullptr);
    for (size_t k = 0; k < b.inputs.size(); ++k) b.inputs[k] = static_cast<double>(k);
    b.call(2);
    b.call(1);
    // The payload is 98 bytes on both sides: the output side reads the
    // first 96 as words, skips one, and takes the last byte.
    EXPECT_EQ(b.outputs[0], 0x03020100);
    EXPECT_EQ(b.outputs[24], 97);
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

// ---- instances side by side -------------------------------------------------

TEST(BlockInstances, SideBySideKeepSeparateStates) {
    host_reset();
    TestBlock a(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 1);
    TestBlock b(korvane_ipar("mirror2", 19200, 0, "w", "w"), 1, 1);
    a.call(4);
    b.call(4);
    ASSERT_NE(a.work_slot, nullptr);
    ASSERT_NE(b.work_slot, nullptr);
    EXPECT_NE(a.work_slot, b.work_slot);
    EXPECT_EQ(host_counters().mallocs, 2);
    EXPECT_EQ(state(a)->baud_rate, 9600);
    EXPECT_EQ(state(b)->baud_rate, 19200);
    a.outputs[0] = kUntouched;
    b.outputs[0] = kUntouched;

    a.inputs[0] = 65;
    b.inputs[0] = 1000;
    a.call(2);
    EXPECT_EQ(state(b)->rx_fifo.write_pos, 0) << "a's frame reached b";
    b.call(1);
    EXPECT_EQ(b.outputs[0], kUntouched);
    a.call(1);
    EXPECT_EQ(a.outputs[0], 65);
    b.call(2);
    b.call(1);
    EXPECT_EQ(b.outputs[0], 1000);
    EXPECT_EQ(a.outputs[0], 65);

    // A half frame in one instance does not disturb the other.
    inject(a, "<Qm");
    b.inputs[0] = 2000;
    b.call(2);
    b.call(1);
    inject(a, "mh>");
    a.call(1);
    EXPECT_EQ(a.outputs[0], 66);
    EXPECT_EQ(b.outputs[0], 2000);

    a.call(5);
    EXPECT_EQ(a.work_slot, nullptr);
    EXPECT_EQ(host_counters().live, 1);
    b.inputs[0] = 3000;
    b.call(2);
    b.call(1);
    EXPECT_EQ(b.outputs[0], 3000) << "ending one instance leaves the other running";
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

TEST(BlockAllocation, OneAllocationPerInstanceAndNoneWhileStepping) {
    host_reset();
    TestBlock a(korvane_ipar("mirror", 9600, 0, "bwWdDfF", "bwWdDfF"), 7, 7);
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 1);
    a.call(4);
    b.call(4);
    EXPECT_EQ(host_counters().mallocs, 2);
    for (int i = 0; i < 20000; ++i) {
        for (size_t k = 0; k < a.inputs.size(); ++k) a.inputs[k] = i + static_cast<double>(k);
        b.inputs[0] = i % 256;
        a.step();
        b.step();
    }
    EXPECT_EQ(b.outputs[0], 19998 % 256);
    EXPECT_EQ(host_counters().mallocs, 2);
    EXPECT_EQ(host_counters().frees, 0);
    a.call(5);
    b.call(5);
    EXPECT_EQ(host_counters().frees, 2);
    EXPECT_EQ(host_counters().live, 0);
}

// The block's line setting reaches the port it opens, in both modes, and
// the port's own settings are back after the ending. (On a
// pseudo-terminal, the stop bits and the handshake are what shows.)
TEST(BlockLineSettings, ReachThePortInBothModesAndAreUndoneAtTheEnd) {
    for (int threaded = 0; threaded < 2; ++threaded) {
        SCOPED_TRACE(threaded ? "threaded" : "direct");
        Pty pty;
        ASSERT_TRUE(pty_open(&pty));
        termios before{};
        ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
        ASSERT_EQ(before.c_cflag & (CSTOPB | CRTSCTS), 0u);
        std::vector<int> ipar = korvane_ipar(pty.slave_path, 9600, threaded, "b", "b", kParamLineSettings);
        ipar.push_back(line_settings_entry(line_setting("7E2 rtscts")));
        host_reset();
        {
            TestBlock b(ipar, 1, 1);
            b.call(4);
            ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
            EXPECT_EQ(host_counters().error, "");
            termios during{};
            ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
            EXPECT_EQ(during.c_cflag & (CSTOPB | CRTSCTS), static_cast<tcflag_t>(CSTOPB | CRTSCTS));
            EXPECT_EQ(state(b)->port.character_bits, 11);
            b.call(5);
        }
        termios after{};
        ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(host_counters().live, 0);
        pty_close(&pty);
    }
}
