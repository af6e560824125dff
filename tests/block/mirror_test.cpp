// SPDX-License-Identifier: BSD-3-Clause
// Mirror mode through korvane_fnc, as the engine drives it: after a state
// update and then an output update, the outputs are the inputs as they
// travelled through a frame. Ports of a count ("8f") too: each element of a
// vector port travels in its own field, and the line carries the frame of
// the spelled-out format.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

// The test host first: it declares korvane_fnc, which needs the host's
// block record before the library's header.
#include "test_host.h"
#include "block/state.h"
#include "letter_values.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Outputs are preset to this value before the block runs, so an output the block leaves alone can
// be told from one it set to 0.
constexpr double kUntouched = -7.0;

// Valid between call(4), which fills work_slot, and call(5), after which the slot is null again.
// Tests therefore assert that the slot is set before they use the result.
BlockState *state(TestBlock &b) { return static_cast<BlockState *>(b.work_slot); }

// Walks from read_pos to write_pos without moving either, so a test can look at a frame and still
// let the next call(1) consume it. Equal positions mean an empty queue. The modulo carries the
// walk from the last slot back to slot 0.
std::string queued(SerialFIFO *fifo) {
    std::string s;
    for (int32_t p = fifo->read_pos; p != fifo->write_pos; p = (p + 1) % SERIAL_FIFO_SLOTS)
        s.push_back(static_cast<char>(fifo->data[p]));
    return s;
}

// NaN never equals itself, so EXPECT_EQ would reject a correct NaN result; that case goes through
// isnan. Infinities compare equal and need no special path.
void expect_same(double got, double want, const std::string &where) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << where << ": got " << got;
    } else {
        EXPECT_EQ(got, want) << where;
    }
}

// One row of the table. inputs and outputs hold one value for each letter that takes a port; pads
// and unknown letters take none, so "b_x" has a single value. The name becomes part of the test's
// name and must be unique, made of letters, digits and underscores.
struct MirrorCase {
    const char *name;
    std::string in_format, out_format;
    std::vector<double> inputs;
    std::vector<double> outputs;  // kUntouched: the port keeps its value
};

// GoogleTest finds this through the argument's namespace, so it must stay in the same one as
// MirrorCase. Failures then show the case's name instead of a dump of the object.
void PrintTo(const MirrorCase &c, std::ostream *os) { *os << c.name; }

// Serves the TEST_P cases. The plain TEST cases that share the suite name derive from
// testing::Test and do not use this class.
class MirrorMode : public ::testing::TestWithParam<MirrorCase> {};

}  // namespace

TEST(MirrorMode, OutputFollowsInputThroughAFrame) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    b.inputs[0] = 65;
    b.call(2);
    // The state update alone puts the whole frame on the receiving side and leaves nothing waiting
    // in tx_fifo; the output is set by the call(1) that follows, which also empties rx_fifo.
    EXPECT_EQ(queued(&state(b)->rx_fifo), "<QfKT>");
    EXPECT_EQ(queued(&state(b)->tx_fifo), "");
    b.call(1);
    EXPECT_EQ(b.outputs[0], 65);
    EXPECT_EQ(queued(&state(b)->rx_fifo), "");
    b.call(5);
    EXPECT_EQ(b.work_slot, nullptr);
    EXPECT_EQ(host_counters().live, 0);
}

TEST_P(MirrorMode, OutputsAreWhatTheFrameCarries) {
    const MirrorCase &c = GetParam();
    host_reset();
    const int nin = port_count(c.in_format);
    const int nout = port_count(c.out_format);
    // These two must stop the test, not just report: the loops below index the case's vectors by
    // nin and nout and would run past a shorter one.
    ASSERT_EQ(static_cast<size_t>(nin), c.inputs.size());
    ASSERT_EQ(static_cast<size_t>(nout), c.outputs.size());
    // One port more on each side than the letters take: it is never touched.
    TestBlock b(korvane_ipar("mirror", 9600, 0, c.in_format, c.out_format), nin + 1, nout + 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    for (int k = 0; k < nin; ++k) b.inputs[static_cast<size_t>(k)] = c.inputs[static_cast<size_t>(k)];
    // A recognisable value on the spare input, which no letter of the format claims.
    b.inputs[static_cast<size_t>(nin)] = 12345;
    for (auto &o : b.outputs) o = kUntouched;
    b.call(2);
    b.call(1);
    for (int k = 0; k < nout; ++k)
        expect_same(b.outputs[static_cast<size_t>(k)], c.outputs[static_cast<size_t>(k)],
                    "output " + std::to_string(k));
    EXPECT_EQ(b.outputs[static_cast<size_t>(nout)], kUntouched);
    // The same inputs make the same frame, and the outputs stay.
    b.call(2);
    // The outputs are not preset again here, so this pass checks that a repeated frame gives the
    // same values, not that the ports were written a second time.
    b.call(1);
    for (int k = 0; k < nout; ++k)
        expect_same(b.outputs[static_cast<size_t>(k)], c.outputs[static_cast<size_t>(k)],
                    "output " + std::to_string(k) + " after a second step");
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
    EXPECT_EQ(host_counters().error, "");
}

// Integers round half up, then wrap to the field: -1.5 becomes -1 and reads back as 255, 300 - 256
// = 44, 70000 - 65536 = 4464, and 200 through 'c' is 200 - 256 = -56. Values too far out give 0
// instead of wrapping: 40000 modulo 256 would be 64, but 'b' yields 0. Lower-case letters put the
// low byte first and capitals the high byte, so 0x0102 sent as 'w' travels as 02 01 and 'W' reads
// 0x0201. When the two formats differ in size, the frame is not accepted and the output keeps its
// value.
INSTANTIATE_TEST_SUITE_P(
    Letters, MirrorMode,
    ::testing::Values(
        MirrorCase{"b", "b", "b", {65}, {65}}, MirrorCase{"b_wraps", "b", "b", {300}, {44}},
        MirrorCase{"b_rounds_half_up", "b", "b", {1.5}, {2}}, MirrorCase{"b_rounds_down", "b", "b", {1.4}, {1}},
        MirrorCase{"b_minus_one_and_a_half", "b", "b", {-1.5}, {255}},
        MirrorCase{"b_minus_one", "b", "b", {-1.0}, {255}}, MirrorCase{"b_minus_half", "b", "b", {-0.5}, {0}}, MirrorCase{"b_out_of_range", "b", "b", {40000}, {0}},
        MirrorCase{"b_nan", "b", "b", {kNaN}, {0}}, MirrorCase{"w", "w", "w", {70000}, {4464}},
        MirrorCase{"w_negative", "w", "w", {-2}, {65534}}, MirrorCase{"W", "W", "W", {258}, {258}},
        MirrorCase{"d", "d", "d", {5000000000.0}, {705032704}},
        MirrorCase{"d_unsigned", "d", "d", {-2}, {4294967294.0}},
        MirrorCase{"c_negative", "c", "c", {-5}, {-5}}, MirrorCase{"c_wraps", "c", "c", {200}, {-56}},
        MirrorCase{"s_negative", "s", "s", {-5}, {-5}}, MirrorCase{"S_lowest", "S", "S", {-32768}, {-32768}},
        MirrorCase{"i_negative", "i", "i", {-5}, {-5}}, MirrorCase{"I_lowest", "I", "I", {-2147483648.0}, {-2147483648.0}},
        MirrorCase{"signed_sent_read_unsigned", "csi", "bwd", {-1, -2, -3}, {255, 65534, 4294967293.0}},
        MirrorCase{"unsigned_sent_read_signed", "WD", "SI", {65535, 4294967295.0}, {-1, -1}}, MirrorCase{"d_huge", "d", "d", {1e300}, {0}},
        MirrorCase{"D", "D", "D", {4294967295.0}, {4294967295.0}},
        MirrorCase{"f", "f", "f", {0.1}, {static_cast<double>(0.1f)}},
        MirrorCase{"f_overflow", "f", "f", {1e300}, {kInf}}, MirrorCase{"f_nan", "f", "f", {kNaN}, {kNaN}},
        MirrorCase{"F", "F", "F", {-1e300}, {-kInf}}, MirrorCase{"F_exact", "F", "F", {-2.5}, {-2.5}},
        MirrorCase{"pad_only", "_", "_", {}, {}}, MirrorCase{"unknown_only", "x", "x", {}, {}},
        MirrorCase{"empty", "", "", {}, {}},
        MirrorCase{"mixed", "b_xwWdDfF", "b_xwWdDfF", {65, 513, 70000, 5000000000.0, 258, 0.1, 1.0},
                   {65, 513, 4464, 705032704, 258, static_cast<double>(0.1f), 1.0}},
        MirrorCase{"unknown_letters_between", "?b.w", "zbyw", {7, 258}, {7, 258}},
        // Both sides agree only on sizes: the frame's bytes are read by the
        // output letters.
        MirrorCase{"bytes_read_as_a_word", "bb", "w", {0x41, 0x42}, {0x4241}},
        MirrorCase{"word_read_big_endian", "w", "W", {0x0102}, {0x0201}},
        MirrorCase{"pad_skipped_on_receipt", "bb", "_b", {1, 2}, {2}},
        MirrorCase{"sizes_differ_nothing_accepted", "b", "w", {65}, {kUntouched}},
        MirrorCase{"largest_payload", std::string(24, 'd') + "w", std::string(24, 'D') + "W",
                   [] {
                       // 24 four-byte fields and one two-byte field make 24 * 4 + 2 = 98 bytes.
                       // Adding i, at most 23, changes just the lowest byte (0x04 to 0x1B) without
                       // a carry.
                       std::vector<double> v;
                       for (int i = 0; i < 24; ++i) v.push_back(0x01020304 + i);
                       v.push_back(0x0A0B);
                       return v;
                   }(),
                   [] {
                       std::vector<double> v;
                       // The low byte sent first is read as the highest, so i moves up by 24 bits:
                       // for i = 1, 0x01020305 comes back as 0x05030201.
                       for (int i = 0; i < 24; ++i) v.push_back(static_cast<double>(0x04030201 + (i << 24)));
                       v.push_back(0x0B0A);
                       return v;
                   }()}),
    [](const auto &info) { return std::string(info.param.name); });

// The shared table of values, every value letter side by side in one frame.
TEST(MirrorMode, ValueTableThroughEveryLetter) {
    host_reset();
    const std::string &letters = letter_values::kValueLetters;
    const int n = static_cast<int>(letters.size());
    TestBlock b(korvane_ipar("mirror", 9600, 0, letters, letters), n, n);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    for (const letter_values::Row &row : letter_values::kRows) {
        // The same number goes to each port, so one frame carries it in the encoding of each
        // letter.
        for (double &v : b.inputs) v = row.sent;
        // Without this reset, a row whose frame was not accepted could pass on the values left by
        // the row before.
        for (double &v : b.outputs) v = kUntouched;
        b.call(2);
        b.call(1);
        for (int k = 0; k < n; ++k) {
            const char letter = letters[static_cast<size_t>(k)];
            expect_same(b.outputs[static_cast<size_t>(k)], letter_values::received(row, letter),
                        std::string("'") + letter + "' sent " + std::to_string(row.sent));
        }
    }
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

TEST(MirrorMode, OutputsFollowTheInputsOneStepLater) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "w", "w"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    b.outputs[0] = kUntouched;
    // The engine's step is an output update, then a state update.
    for (int i = 0; i < 500; ++i) {
        b.inputs[0] = 100 + i;
        b.step();
        // Step 0 updates the output before any frame exists, so the preset value stays. Step 1
        // then delivers the 100 that step 0 sent, and so on, always one step behind.
        EXPECT_EQ(b.outputs[0], i == 0 ? kUntouched : 100 + i - 1) << "step " << i;
    }
    b.call(5);
}

TEST(MirrorMode, EmptyFormatStillSendsAFrameEveryStateUpdate) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "", ""), 0, 0);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    b.call(2);
    // A second state update with no output update between them: the frames queue one behind the
    // other, and the single call(1) below takes both.
    b.call(2);
    EXPECT_EQ(queued(&state(b)->rx_fifo), "<pkM=><pkM=>");
    b.call(1);
    EXPECT_EQ(queued(&state(b)->rx_fifo), "");
    b.call(5);
}

TEST(MirrorMode, PadsAroundAByte) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "_b_", "_b_"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    // The pads take a byte each but no port, so the one input belongs to the middle letter and
    // lands in payload byte 1, between two zero bytes.
    b.inputs[0] = 0x41;
    b.call(2);
    const BlockState *s = state(b);
    EXPECT_EQ(s->tx_payload[0], 0x00);
    EXPECT_EQ(s->tx_payload[1], 0x41);
    EXPECT_EQ(s->tx_payload[2], 0x00);
    b.call(1);
    EXPECT_EQ(b.outputs[0], 0x41);
    b.call(5);
}

namespace {

// The frame a block with one scalar port per value letter of `spelled`
// sends for `values`.
std::string spelled_out_frame(const std::string &spelled, const std::vector<double> &values) {
    TestBlock b(korvane_ipar("mirror", 9600, 0, spelled, ""), port_count(spelled), 0);
    b.call(4);
    EXPECT_NE(b.work_slot, nullptr) << host_counters().error;
    // ASSERT macros cannot be used in a function that returns a value, hence the check above and
    // this early return before the state is read.
    if (!b.work_slot) return "";
    b.inputs = values;
    // Assigning the vector may move its storage, so each port is pointed at its element again.
    for (size_t k = 0; k < values.size(); ++k) b.inptr[k] = &b.inputs[k];
    b.call(2);
    // Copied out before call(5), which ends the life of the state that holds the queue.
    const std::string frame = queued(&state(b)->rx_fifo);
    b.call(5);
    return frame;
}

// in_rows and out_rows give the number of elements of each port, and their sums must match the
// sizes of inputs and outputs: "w8f2b" has rows 1, 8 and 2 for 11 values. spelled is in_format
// with its counts written out, one letter per field.
struct VectorCase {
    const char *name;
    std::string in_format, out_format, spelled;
    std::vector<int> in_rows, out_rows;
    std::vector<double> inputs, outputs;   // every port's values, one after the other
};

void PrintTo(const VectorCase &c, std::ostream *os) { *os << c.name; }

class VectorPorts : public ::testing::TestWithParam<VectorCase> {};

}  // namespace

TEST_P(VectorPorts, EachElementTravelsInItsField) {
    const VectorCase &c = GetParam();
    host_reset();
    // The reference comes from a separate block that is already closed when the block under test
    // is created, so their queues cannot mix.
    const std::string frame = spelled_out_frame(c.spelled, c.inputs);
    TestBlock b(korvane_ipar("mirror", 9600, 0, c.in_format, c.out_format), static_cast<int>(c.in_rows.size()),
                static_cast<int>(c.out_rows.size()));
    // Port sizes must be in place before call(4), so that initialisation sees them.
    b.with_port_rows(c.in_rows, c.out_rows);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // With equal sizes the assign below reuses the vector's storage, so pointers into it stay
    // valid.
    ASSERT_EQ(b.inputs.size(), c.inputs.size());
    b.inputs.assign(c.inputs.begin(), c.inputs.end());
    for (double &o : b.outputs) o = kUntouched;
    b.call(2);
    EXPECT_EQ(queued(&state(b)->rx_fifo), frame) << "not the frame of \"" << c.spelled << "\"";
    b.call(1);
    EXPECT_EQ(b.outputs, c.outputs);
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
    EXPECT_EQ(host_counters().error, "");
}

// In "pads" the frame is three zero bytes, then 65 and 66; the receiver takes its two values from
// the front, so both are 0. "largest_count" fills the 98-byte payload from a single port.
INSTANTIATE_TEST_SUITE_P(
    Formats, VectorPorts,
    ::testing::Values(
        VectorCase{"floats", "8f", "8f", "ffffffff", {8}, {8},
                   {1, 2, 3, 4, 5, 6, 7, 0.5}, {1, 2, 3, 4, 5, 6, 7, 0.5}},
        VectorCase{"three_ports", "w8f2b", "w8f2b", "wffffffffbb", {1, 8, 2}, {1, 8, 2},
                   {513, -1, -2, -3, -4, -5, -6, -7, -8, 300, 66}, {513, -1, -2, -3, -4, -5, -6, -7, -8, 44, 66}},
        VectorCase{"pads", "3_2b", "2b3_", "___bb", {2}, {2}, {65, 66}, {0, 0}},
        // Ports are grouped by each side's own format: the bytes stay.
        VectorCase{"regrouped", "4b", "2b2b", "bbbb", {4}, {2, 2}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        VectorCase{"vector_read_as_scalars", "2w", "ww", "ww", {2}, {1, 1}, {258, 772}, {258, 772}},
        VectorCase{"signed", "2s", "2s", "ss", {2}, {2}, {-5, 7}, {-5, 7}},
        VectorCase{"largest_count", "98b", "98b", std::string(98, 'b'), {98}, {98},
                   std::vector<double>(98, 200), std::vector<double>(98, 200)}),
    [](const auto &info) { return std::string(info.param.name); });

// A port with more elements than a letter without a count needs keeps
// working, as it always did: the block uses its first element.
TEST(VectorPorts, ScalarLetterUsesTheFirstElementOfALargerPort) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 1);
    b.with_port_rows({3}, {3});
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    b.inputs = {65, 1, 2};
    b.outptr[0] = b.outputs.data();
    b.inptr[0] = b.inputs.data();
    b.outputs = {kUntouched, kUntouched, kUntouched};
    b.call(2);
    b.call(1);
    // The scalar letter writes the first element and leaves the other two as they were.
    EXPECT_EQ(b.outputs, (std::vector<double>{65, kUntouched, kUntouched}));
    b.call(5);
}

// The status output follows the value ports, however many values they hold.
TEST(VectorPorts, StatusOutputFollowsTheVectorPorts) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "4w", "4w", 1), 1, 2);
    b.with_port_rows({4}, {4, 1});
    b.with_status_port(6);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // The index counts ports, not values: "4w" holds four values but is one port, number 0, so the
    // status output is port 1.
    EXPECT_EQ(state(b)->status_port, 1);
    b.inputs = {1, 2, 3, 4};
    b.call(2);
    b.call(1);
    EXPECT_EQ(std::vector<double>(b.outputs.begin(), b.outputs.begin() + 4), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(b.status[0], 1) << "link up";
    EXPECT_EQ(b.status[1], 1) << "one frame accepted";
    b.call(5);
}
