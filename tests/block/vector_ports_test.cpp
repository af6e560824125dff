// SPDX-License-Identifier: BSD-3-Clause
// Ports of a count ("8f"): through korvane_fnc in mirror mode, each element
// of a vector port travels in its own field, the line carries the frame of
// the spelled-out format, and initialisation holds every port to the
// elements its count gives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_host.h"
#include "block/state.h"

namespace {

// Preset into outputs before an update, so an element the block leaves alone can be told from one
// it wrote: the letter b yields 0 to 255, never -7.
constexpr double kUntouched = -7.0;

// Usable only between a call(4) that succeeded and call(5); outside that the slot is null.
BlockState *state(TestBlock &b) { return static_cast<BlockState *>(b.work_slot); }

// Copies what lies between the read and write positions without moving either, so a following
// call(1) still finds the frame. Equal positions mean an empty queue, and the modulo carries the
// walk over the end of the ring.
std::string queued(SerialFIFO *fifo) {
    std::string s;
    for (int32_t p = fifo->read_pos; p != fifo->write_pos; p = (p + 1) % SERIAL_FIFO_SLOTS)
        s.push_back(static_cast<char>(fifo->data[p]));
    return s;
}

// The frame a block with one scalar port per value letter of `spelled`
// sends for `values`.
std::string spelled_out_frame(const std::string &spelled, const std::vector<double> &values) {
    TestBlock b(korvane_ipar("mirror", 9600, 0, spelled, ""), port_count(spelled), 0);
    b.call(4);
    EXPECT_NE(b.work_slot, nullptr) << host_counters().error;
    if (!b.work_slot) return "";
    b.inputs = values;
    // The assignment above may move the vector's storage, so each scalar port is pointed at its
    // value again before the frame is sent.
    for (size_t k = 0; k < values.size(); ++k) b.inptr[k] = &b.inputs[k];
    b.call(2);
    // In mirror mode the sent frame lands in the block's own receive queue. It has to be copied
    // out before call(5), which ends the state that holds it.
    const std::string frame = queued(&state(b)->rx_fifo);
    b.call(5);
    return frame;
}

// The rows give the element count of each port, so their sum must equal the length of the matching
// value list. The spelled format is the input format with its counts written out, such as w8f2b as
// wffffffffbb.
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
    const std::string frame = spelled_out_frame(c.spelled, c.inputs);
    TestBlock b(korvane_ipar("mirror", 9600, 0, c.in_format, c.out_format), static_cast<int>(c.in_rows.size()),
                static_cast<int>(c.out_rows.size()));
    b.with_port_rows(c.in_rows, c.out_rows);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    ASSERT_EQ(b.inputs.size(), c.inputs.size());
    // Assigning as many values as the vector holds keeps its storage, so the port pointers stay
    // valid; the size check above guarantees that.
    b.inputs.assign(c.inputs.begin(), c.inputs.end());
    for (double &o : b.outputs) o = kUntouched;
    b.call(2);
    // Looking at the queue does not consume it: the call(1) below decodes this same frame.
    EXPECT_EQ(queued(&state(b)->rx_fifo), frame) << "not the frame of \"" << c.spelled << "\"";
    b.call(1);
    EXPECT_EQ(b.outputs, c.outputs);
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
    EXPECT_EQ(host_counters().error, "");
}

// Expected outputs differ from the inputs where the format changes them. In three_ports, 300 in a
// b field comes back as 300 - 256 = 44. In pads the payload is 0 0 0 65 66, and 2b3_ reads its two
// values from the first two bytes, hence 0 and 0.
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
    // The output pointer was taken before this assignment, so the list must not be longer than the
    // vector already is.
    b.outputs = {kUntouched, kUntouched, kUntouched};
    b.call(2);
    b.call(1);
    EXPECT_EQ(b.outputs, (std::vector<double>{65, kUntouched, kUntouched}));
    b.call(5);
}

// Each case starts from valid sizes for w8f2b and replaces those of one port on one side. A
// refusal must leave no state and no live allocation, and its message counts ports from 1, so port
// 1 here is reported as port 2.
TEST(VectorPorts, EachPortIsHeldToItsCount) {
    const struct {
        const char *what;
        bool input;
        int port;          // 0-based, in w8f2b
        int rows, columns, type;
        const char *said;  // "" when the block starts
    } cases[] = {
        {"the column of the count", true, 1, 8, 1, 10, ""},
        {"a row of the count", false, 1, 1, 8, 10, ""},
        {"one element short", true, 1, 7, 1, 10,
         "korvane: input port 2 (letters 8f) is 7 by 1; it must be a column (or a row) of 8 elements"},
        {"one element over", false, 2, 3, 1, 10,
         "korvane: output port 3 (letters 2b) is 3 by 1; it must be a column (or a row) of 2 elements"},
        {"a matrix of as many elements", true, 1, 2, 4, 10,
         "korvane: input port 2 (letters 8f) is 2 by 4; it must be a column (or a row) of 8 elements"},
        {"a scalar for a vector", false, 1, 1, 1, 10,
         "korvane: output port 2 (letters 8f) is 1 by 1; it must be a column (or a row) of 8 elements"},
        {"the wrong type", true, 2, 2, 1, 81, "korvane: input port 3 (letters 2b) has type 81"},
        {"the scalar before them as before", true, 0, 0, 1, 10, "korvane: input port 1 (letter w) is 0 by 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        TestBlock b(korvane_ipar("mirror", 9600, 0, "w8f2b", "w8f2b"), 3, 3);
        b.with_port_rows({1, 8, 2}, {1, 8, 2});
        std::vector<int> &sizes = c.input ? b.insz : b.outsz;
        // The size array holds the rows of all ports, then all columns, then all types. With three
        // ports, port 1 has its entries at 1, 4 and 7.
        sizes[static_cast<size_t>(c.port)] = c.rows;
        sizes[static_cast<size_t>(3 + c.port)] = c.columns;
        sizes[static_cast<size_t>(6 + c.port)] = c.type;
        b.call(4);
        if (*c.said) {
            EXPECT_EQ(b.work_slot, nullptr);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test and the message may go on after the expected text.
            EXPECT_EQ(host_counters().error.rfind(c.said, 0), 0u) << host_counters().error;
            EXPECT_EQ(host_counters().live, 0);
        } else {
            EXPECT_NE(b.work_slot, nullptr) << host_counters().error;
            b.call(5);
        }
    }
}

// The status output follows the value ports, however many values they hold.
TEST(VectorPorts, StatusOutputFollowsTheVectorPorts) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "4w", "4w", 1), 1, 2);
    b.with_port_rows({4}, {4, 1});
    b.with_status_port(6);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    // Counted from 0: the four w values share output port 0, so the status comes next, at port 1.
    EXPECT_EQ(state(b)->status_port, 1);
    b.inputs = {1, 2, 3, 4};
    b.call(2);
    b.call(1);
    EXPECT_EQ(std::vector<double>(b.outputs.begin(), b.outputs.begin() + 4), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(b.status[0], 1) << "link up";
    EXPECT_EQ(b.status[1], 1) << "one frame accepted";
    b.call(5);
}
