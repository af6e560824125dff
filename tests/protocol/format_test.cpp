// SPDX-License-Identifier: BSD-3-Clause
// Repeat counts: what a written format expands to, which ports its fields
// take, which counts are refused and why, and that a count's frame is the
// spelled-out format's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fifo/fifo.h"
#include "protocol/format.h"
#include "protocol/frame.h"

namespace {

// One row of the table below. A refused row is judged by its fault and its refusal text alone, and
// an accepted row must give an empty refusal.
struct ExpandCase {
    const char *name;
    // Held as a std::string so that a row can carry a NUL character; such rows pass their length,
    // as in std::string("w2\0b", 4).
    std::string written;
    FormatFault fault;
    std::string letters;        // expanded, when accepted
    // Pads and unknown letters add no entry: "w8f2b" gives {1, 8, 2}, and "3_" gives none.
    std::vector<int> elements;  // of each value port, in order
    // Payload bytes with pads counted but without the CRC: "b_wf" is 1 + 1 + 2 + 4 = 8.
    int size;
    std::string refusal;        // the sentence's end, when refused
};

// GoogleTest finds this through the argument's namespace and prints the written format when a row
// fails, instead of the raw bytes of the struct.
void PrintTo(const ExpandCase &c, std::ostream *os) { *os << '"' << c.written << '"'; }

std::string repeat(char ch, int n) { return std::string(static_cast<size_t>(n), ch); }

// The instantiation's prefix makes this suite Formats/FormatCounts, so the plain
// TEST(FormatCounts, ...) further down belongs to a different suite and needs no fixture.
class FormatCounts : public ::testing::TestWithParam<ExpandCase> {};

}  // namespace

TEST_P(FormatCounts, ExpandOrRefuse) {
    const ExpandCase &c = GetParam();
    char letters[kStringMax + 1];
    FieldPlace places[kStringMax];
    // The length comes from size(), not from a terminator, so a NUL inside the format is reached
    // and judged like another character.
    const FormatExpansion e = format_expand(c.written.c_str(), static_cast<int>(c.written.size()), letters, places);
    EXPECT_EQ(e.fault, c.fault);
    char why[160];
    // Called for accepted formats too, where the text must come out empty.
    format_fault_text(e, c.written.c_str(), why, sizeof why);
    EXPECT_EQ(std::string(why), c.refusal);
    // Letters, places and sizes are judged only for an accepted format.
    if (c.fault != kFormatOk) return;
    // Built from the returned letter count because a NUL can be one of the letters: reading up to
    // a terminator would cut "bb\0w" after "bb".
    EXPECT_EQ(std::string(letters, static_cast<size_t>(e.letters)), c.letters);
    EXPECT_EQ(e.letters, static_cast<int>(c.letters.size()));
    EXPECT_EQ(e.size, c.size);
    // Each value port's fields in order, one element each; ports in order.
    std::vector<int> elements;
    // Running sum of the field sizes. For "2s3_2S" the fields must start at 0, 2, 4, 5, 6, 7 and
    // 9, and the size is 11.
    int offset = 0;
    for (int i = 0; i < e.letters; ++i) {
        // Every field knows its first payload byte, and whether it has a port.
        EXPECT_EQ(places[i].offset, offset) << "field " << i;
        EXPECT_EQ(places[i].value != 0, field_takes_port(letters[i])) << "field " << i;
        offset += field_size(letters[i]);
        if (!field_takes_port(letters[i])) continue;
        if (places[i].element == 0) {
            // Element 0 opens a new port, whose number must equal the count of ports already seen,
            // so ports are numbered from 0 without gaps.
            EXPECT_EQ(places[i].port, elements.size()) << "field " << i;
            elements.push_back(format_port_elements(places, e.letters, i));
        } else {
            // A later element belongs to the port pushed last, hence the one added to its number.
            EXPECT_EQ(places[i].port + 1u, elements.size()) << "field " << i;
            // Elements of a port lie in neighbouring fields and count up by one, with no pad
            // between them.
            EXPECT_EQ(places[i].element, places[i - 1].element + 1) << "field " << i;
        }
    }
    EXPECT_EQ(elements, c.elements);
    EXPECT_EQ(e.ports, static_cast<int>(c.elements.size()));
}

// The limit is on letters after expansion, not on bytes: "98_x" makes 99 letters and passes,
// "98_xx" makes 100 and is refused, while "25d" passes here with 100 payload bytes. The refusal
// quotes the count as written, so "08" keeps its zero and a count of twenty digits is shown whole.
// Row names become test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatCounts,
    ::testing::Values(
        ExpandCase{"empty", "", kFormatOk, "", {}, 0, ""},
        ExpandCase{"no_counts", "b_wf", kFormatOk, "b_wf", {1, 1, 1}, 8, ""},
        ExpandCase{"vector", "8f", kFormatOk, "ffffffff", {8}, 32, ""},
        ExpandCase{"pad_bytes", "3_", kFormatOk, "___", {}, 3, ""},
        ExpandCase{"three_ports", "w8f2b", kFormatOk, "wffffffffbb", {1, 8, 2}, 36, ""},
        ExpandCase{"count_of_one", "1b", kFormatOk, "b", {1}, 1, ""},
        ExpandCase{"two_counts_in_a_row", "2b2b", kFormatOk, "bbbb", {2, 2}, 4, ""},
        ExpandCase{"pads_between_vectors", "2s3_2S", kFormatOk, "ss___SS", {2, 2}, 11, ""},
        ExpandCase{"unknown_letters_kept", "x2wx", kFormatOk, "xwwx", {2}, 4, ""},
        ExpandCase{"largest_count", "98b", kFormatOk, repeat('b', 98), {98}, 98, ""},
        ExpandCase{"letters_at_their_limit", "98_x", kFormatOk, repeat('_', 98) + "x", {}, 98, ""},
        ExpandCase{"payload_past_its_limit_is_the_callers", "25d", kFormatOk, repeat('d', 25), {25}, 100, ""},
        ExpandCase{"count_at_the_end", "b8", kFormatCountAtEnd, "", {}, 0,
                   "ends with the count 8, which needs a type letter after it"},
        ExpandCase{"count_alone", "12", kFormatCountAtEnd, "", {}, 0,
                   "ends with the count 12, which needs a type letter after it"},
        ExpandCase{"count_before_no_letter", "w2x", kFormatCountNoLetter, "", {}, 0,
                   "has the count 2 before \"x\", which is no type letter"},
        ExpandCase{"count_before_a_blank", "3 f", kFormatCountNoLetter, "", {}, 0,
                   "has the count 3 before the character of code 32, which is no type letter"},
        ExpandCase{"count_before_a_nul", std::string("w2\0b", 4), kFormatCountNoLetter, "", {}, 0,
                   "has the count 2 before the character of code 0, which is no type letter"},
        ExpandCase{"nul_is_a_letter_of_no_byte", std::string("2b\0w", 4), kFormatOk, std::string("bb\0w", 4), {2, 1}, 4, ""},
        ExpandCase{"zero", "0f", kFormatCountZero, "", {}, 0,
                   "has the count 0 before \"f\"; counts are 1 to 98, without a leading 0"},
        ExpandCase{"leading_zero", "b08f", kFormatCountZero, "", {}, 0,
                   "has the count 08 before \"f\"; counts are 1 to 98, without a leading 0"},
        ExpandCase{"one_past_the_largest", "99b", kFormatCountTooLarge, "", {}, 0,
                   "has the count 99 before \"b\"; counts are 1 to 98, without a leading 0"},
        ExpandCase{"past_any_integer", "99999999999999999999_", kFormatCountTooLarge, "", {}, 0,
                   "has the count 99999999999999999999 before \"_\"; counts are 1 to 98, without a leading 0"},
        ExpandCase{"letters_past_their_limit", "98_xx", kFormatTooManyLetters, "", {}, 0,
                   "has 100 letters with its counts expanded; at most 99 are allowed"},
        ExpandCase{"many_counts_past_the_limit", "90b90b", kFormatTooManyLetters, "", {}, 0,
                   "has 180 letters with its counts expanded; at most 99 are allowed"}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

// The frame that frame_send makes of `values` (one flat array, in field
// order) under the written format, its ports as the format groups them.
std::string frame_of(const std::string &written, std::vector<double> values) {
    FormatBuffer b;
    format_buffer_expand(&b, written.c_str());
    EXPECT_EQ(b.expansion.fault, kFormatOk) << written;
    const FrameFormat f = b.frame();
    // Each port points at its first value.
    std::vector<void *> ports;
    // Counts value fields only, so pads use up no value. In "2S3_2i" the ports start at values 0
    // and 2.
    size_t at = 0;
    for (int i = 0; i < f.count; ++i) {
        if (!field_takes_port(f.letters[i])) continue;
        if (f.places[i].element == 0) ports.push_back(&values[at]);
        ++at;
    }
    // The queue is shared by all calls, so it is started again each time and holds nothing from an
    // earlier frame.
    static SerialFIFO tx;
    SerialFIFOInit(&tx);
    uint8_t payload[kPayloadBuffer];
    binarysource encoder;
    // The encoder goes in without being started; frame_send does that itself.
    frame_send(f, ports.data(), payload, &encoder, &tx);
    std::string text;
    uint8_t ch;
    while (SerialFIFORead(&tx, &ch) == 0) text += static_cast<char>(ch);
    return text;
}

}  // namespace

// Devices see no difference: a count sends the spelled-out format's bytes,
// and a frame of it unpacks into the elements of its port in order.
TEST(FormatCounts, FrameIsTheSpelledOutFormats) {
    // Some values, such as 0.1 and 1e300, do not survive the trip through a float field. That does
    // no harm, since frames are compared with frames and not values with values.
    const struct {
        std::string counted, spelled;
        std::vector<double> values;
    } cases[] = {
        {"8f", "ffffffff", {1, 2.5, -3, 4, 1e300, 0.1, 7, -0.0}},
        {"3_", "___", {}},
        {"w8f2b", "wffffffffbb", {513, 1, 2, 3, 4, 5, 6, 7, 8, 65, 66}},
        {"2S3_2i", "SS___ii", {-1, 258, -7, 70000}},
        {"24f", repeat('f', 24), std::vector<double>(24, 0.5)},
    };
    for (const auto &c : cases) {
        const std::string counted = frame_of(c.counted, c.values);
        EXPECT_EQ(counted, frame_of(c.spelled, c.values)) << c.counted;

        FormatBuffer b;
        format_buffer_expand(&b, c.counted.c_str());
        const FrameFormat f = b.frame();
        SerialFIFO rx;
        SerialFIFOInit(&rx);
        for (char ch : counted) {
            const uint8_t byte = static_cast<uint8_t>(ch);
            ASSERT_EQ(SerialFIFOWrite(&rx, &byte), 0);
        }
        // One slot more than there are values. It starts at -7 like the others and must still be
        // -7 after the frame is unpacked, which shows that the last port was not overrun.
        std::vector<double> out(c.values.size() + 1, -7.0);
        std::vector<void *> ports;
        for (int i = 0, at = 0; i < f.count; ++i) {
            if (!field_takes_port(f.letters[i])) continue;
            // Only the first element of a port gets a pointer; the receive path must reach the
            // others by stepping on from it.
            if (f.places[i].element == 0) ports.push_back(&out[static_cast<size_t>(at)]);
            ++at;
        }
        uint8_t payload[kPayloadBuffer];
        binarysource decoder;
        // Unlike the encoder, the decoder has to be started over its payload buffer before the
        // receive path first uses it.
        binarysource_init(&decoder, payload, kPayloadBuffer);
        ASSERT_EQ(frame_receive(f, &rx, &decoder, payload, ports.data()), 1) << c.counted;
        // What a spelled-out frame carries, a value per field in order.
        const std::string again = frame_of(c.spelled, std::vector<double>(out.begin(), out.end() - 1));
        // The unpacked values are sent again in the spelled-out format. A value that has already
        // been narrowed to its field packs into the same bytes, so equal frames prove that each
        // element landed in its own place.
        EXPECT_EQ(again, counted) << c.counted;
        EXPECT_EQ(out.back(), -7.0) << c.counted << ": a value past the last port's elements was written";
    }
}
