// SPDX-License-Identifier: BSD-3-Clause
// korvane-frame as a user runs it: frames out, explanations of a captured
// line, and clear refusals of bad arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "letter_values.h"

namespace {

// One run of the tool and what it must give back. A row of kCases fills the fields by position, so
// adding or moving a field here shifts the meaning of the whole table.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, or GoogleTest rejects it.
    const char *name;
    std::vector<std::string> args;
    std::string input;   // standard input
    // In the table, refused arguments exit with 2. A decode exits with 0 even if it reports a CRC
    // mismatch or a wrong length, since those are findings about the text and not errors of the
    // run.
    int status;
    std::string out;     // expected standard output, exactly ("*" prefix: a regex)
    std::string err;     // a part of standard error; empty: nothing on it
};

// A frame's body is base64 of the payload followed by the CRC, low byte first: QfKT is 41 F2 93,
// so the payload is 65 and the CRC 0x93F2. Lower-case letters send the low byte first and capitals
// the high byte: 258 through "wW" gives 02 01 01 02. Positions in decode output count from 0, so
// the ">" of "<QfKT>" is at 5.
const Case kCases[] = {
    // The frames the block sends for these inputs.
    {"EncodeEmptyFormat", {"encode", ""}, "", 0, "<pkM=>\n", ""},
    {"EncodeByte", {"encode", "b", "65"}, "", 0, "<QfKT>\n", ""},
    {"EncodeWordsBothOrders", {"encode", "wW", "258", "258"}, "", 0, "<AgEBAtVZ>\n", ""},
    {"EncodeRoundsHalfUp", {"encode", "bwd", "1.4", "1.5", "2.5"}, "", 0, "<AQIAAwAAALEB>\n", ""},
    {"EncodePadTakesNoValue", {"encode", "b_b", "65", "66"}, "", 0, "<QQBCvIg=>\n", ""},
    {"EncodeBigEndianDouble", {"encode", "D", "258"}, "", 0, "<AAABAn86>\n", ""},
    // floor(-1.5 + 0.5) is -1, sent as its low 16 bits; so is -1 itself;
    // -0.5 sends 0.
    {"EncodeNegativeValue", {"encode", "w", "-1.5"}, "", 0, "<//8Iew==>\n", ""},
    {"EncodeMinusOneSendsAllOnes", {"encode", "w", "-1"}, "", 0, "<//8Iew==>\n", ""},
    {"EncodeMinusHalfSendsZero", {"encode", "w", "-0.5"}, "", 0, "<AACwiw==>\n", ""},
    {"EncodeSignedAsUnsigned", {"encode", "s", "-1"}, "", 0, "<//8Iew==>\n", ""},
    {"DecodeSigned", {"decode", "sw", "</////yzz>"}, "", 0,
     "9: accepted: -1 65535\n10 characters: 1 accepted, 0 CRC mismatch, 0 wrong length\n", ""},
    {"EncodeFloat", {"encode", "f", "1"}, "", 0, "<AACAPw1F>\n", ""},
    {"EncodeHexValue", {"encode", "b", "0x41"}, "", 0, "<QfKT>\n", ""},
    // A count: one value per port, a vector port's values as a list; the
    // frame of the spelled-out format.
    {"EncodeCounts", {"encode", "w2f", "513", "1,-2.5"}, "", 0, "<AQIAAIA/AAAgwJg/>\n", ""},
    {"EncodeCountsSpelledOut", {"encode", "wff", "513", "1", "-2.5"}, "", 0, "<AQIAAIA/AAAgwJg/>\n", ""},
    {"EncodePadCount", {"encode", "3_b", "7"}, "", 0, "<AAAABwp0>\n", ""},
    {"DecodeCountsAsLists", {"decode", "w2f", "<AQIAAIA/AAAgwJg/>"}, "", 0,
     "17: accepted: 513 1,-2.5\n18 characters: 1 accepted, 0 CRC mismatch, 0 wrong length\n", ""},
    {"CountListTooShort", {"encode", "w3f", "1", "1,2"}, "", 2, "",
     "value 2 \"1,2\" is for a port of 3 values (3f), got 2; separate them with commas"},
    {"CountListNotANumber", {"encode", "2b", "1,x"}, "", 2, "", "value 1 \"1,x\": \"x\" is not a number"},
    {"ScalarGivenAList", {"encode", "b", "1,2"}, "", 2, "", "value 1 \"1,2\" is for a port of 1 value (1b), got 2"},
    {"CountsTakeOneValuePerPort", {"encode", "w2f", "1", "2", "3"}, "", 2, "", "takes 2 values, one per port, got 3"},
    {"CountAtTheEnd", {"encode", "b2", "1"}, "", 2, "", "format \"b2\" ends with the count 2"},
    {"CountZero", {"decode", "0b"}, "", 2, "", "has the count 0 before \"b\"; counts are 1 to 98"},
    {"CountPastTheLimit", {"decode", "99b"}, "", 2, "", "has the count 99 before \"b\""},
    {"CountsPastThePayload", {"encode", "25d", "1"}, "", 2, "", "payload of 100 bytes, over the limit of 98"},
    // Every ">" explained.
    {"DecodeGoodFrame", {"decode", "b", "<QfKT>"}, "", 0,
     "5: accepted: 65\n6 characters: 1 accepted, 0 CRC mismatch, 0 wrong length\n", ""},
    {"DecodeCrcMismatchShowsBoth", {"decode", "b", "<QfKU>"}, "", 0,
     "5: CRC mismatch: payload gives 0x93F2, frame carries 0x94F2\n"
     "6 characters: 0 accepted, 1 CRC mismatch, 0 wrong length\n", ""},
    {"DecodeWrongLengthSaysHowLong", {"decode", "b", "<QfKTAAAA>"}, "", 0,
     "9: wrong length: body decoded to 6 bytes, format \"b\" needs 3 (1 payload + 2 CRC); not a frame end\n"
     "10 characters: 0 accepted, 0 CRC mismatch, 1 wrong length\n", ""},
    {"DecodeSecondEndTestsAgain", {"decode", "b", "<QfKT>>"}, "", 0,
     "5: accepted: 65\n6: accepted: 65\n7 characters: 2 accepted, 0 CRC mismatch, 0 wrong length\n", ""},
    {"DecodeLostStart", {"decode", "b", "<QfKT>QfKT>"}, "", 0,
     "5: accepted: 65\n"
     "10: wrong length: body decoded to 6 bytes, format \"b\" needs 3 (1 payload + 2 CRC); not a frame end\n"
     "11 characters: 1 accepted, 0 CRC mismatch, 1 wrong length\n", ""},
    {"DecodeManyPorts", {"decode", "b_bwWdDfF", "<QQBCAQIBAgQDAgEBAgMEAADAPz/AAADNhw==>"}, "", 0,
     "37: accepted: 65 66 513 258 16909060 16909060 1.5 1.5\n"
     "38 characters: 1 accepted, 0 CRC mismatch, 0 wrong length\n", ""},
    {"DecodeFromStandardInputWithNoise", {"decode", "b"}, "ju>\r\n<QfKT>\r\n noise <Qmmh>", 0,
     "2: wrong length: body decoded to 1 byte, format \"b\" needs 3 (1 payload + 2 CRC); not a frame end\n"
     "10: accepted: 65\n25: accepted: 66\n26 characters: 2 accepted, 0 CRC mismatch, 1 wrong length\n", ""},
    {"DecodeUnsignedDouble", {"decode", "d", "</////yzz>"}, "", 0,
     "9: accepted: 4294967295\n10 characters: 1 accepted, 0 CRC mismatch, 0 wrong length\n", ""},
    {"DecodeNothing", {"decode", "b", ""}, "", 0, "0 characters: 0 accepted, 0 CRC mismatch, 0 wrong length\n", ""},
    // Refusals.
    {"UnknownLetter", {"encode", "bxw", "1", "2"}, "", 2, "", "unknown type letter 'x' at position 2"},
    {"UnknownLetterDecode", {"decode", "q"}, "", 2, "", "unknown type letter 'q'"},
    {"PayloadOverLimit", {"encode", std::string(25, 'd'), "1"}, "", 2, "",
     "payload of 100 bytes, over the limit of 98"},
    {"TooFewValues", {"encode", "bw", "1"}, "", 2, "", "takes 2 values, got 1"},
    {"TooManyValues", {"encode", "b", "1", "2"}, "", 2, "", "takes 1 value, got 2"},
    {"NotANumber", {"encode", "bw", "1", "12abc"}, "", 2, "", "value 2 \"12abc\" is not a number"},
    {"EmptyValue", {"encode", "b", ""}, "", 2, "", "value 1 \"\" is not a number"},
    {"NoCommand", {}, "", 2, "", "missing command"},
    {"UnknownCommand", {"send", "b"}, "", 2, "", "unknown command \"send\""},
    {"MissingFormat", {"decode"}, "", 2, "", "missing FORMAT"},
    {"TwoTexts", {"decode", "b", "<QfKT>", "<QfKT>"}, "", 2, "", "one TEXT at most"},
    {"Help", {"--help"}, "", 0, "*Usage: korvane-frame encode FORMAT VALUE\\.\\.\\.\n[^]*", ""},
    {"Version", {"--version"}, "", 0, "korvane-frame " KORVANE_VERSION "\n", ""},
    {"UnknownOption", {"--bogus"}, "", 2, "", "korvane-frame: unknown option --bogus\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a parameter would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Table rows run as Cases/FrameTool.PrintsAndExitsAsExpected/EncodeByte and so on, while the plain
// TESTs further down run as FrameTool.*. A filter of FrameTool.* therefore leaves the table out.
class FrameTool : public ::testing::TestWithParam<Case> {};

TEST_P(FrameTool, PrintsAndExitsAsExpected) {
    const Case &c = GetParam();
    const RunResult r = run_program(KORVANE_FRAME_TOOL, c.args, c.input);
    // EXPECT and not ASSERT, so that a wrong status still lets both output streams be compared.
    EXPECT_EQ(r.status, c.status) << r.err;
    // The "*" is cut off before the rest is compiled. regex_match has to cover the whole output,
    // which is why the help pattern ends in [^]*: unlike a dot, that also matches line breaks. An
    // empty expectation goes to the exact comparison, so a refusal must leave standard output
    // empty.
    if (!c.out.empty() && c.out[0] == '*')
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out.substr(1)))) << r.out;
    else
        EXPECT_EQ(r.out, c.out);
    // Empty needs a branch of its own: find("") succeeds on any string, so the search below would
    // let unexpected messages through.
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameTool, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A long capture through standard input: encode many frames with the tool,
// join them with noise, and decode them all back.
TEST(FrameTool, DecodesALongCaptureWithNoise) {
    // A fixed seed, and a generator whose sequence the C++ standard fixes, so a failure repeats
    // with the same values.
    std::mt19937 rng(42);
    std::string capture;
    std::vector<int> sent;
    for (int i = 0; i < 200; ++i) {
        // Kept to 0..65535, the range of a two-byte W, so the value comes back unchanged and can
        // be compared directly.
        const int v = static_cast<int>(rng() % 65536);
        // The pad takes no value, so one number is enough for the two letters.
        const RunResult e = run_program(KORVANE_FRAME_TOOL, {"encode", "_W", std::to_string(v)});
        ASSERT_EQ(e.status, 0);
        // Drops the newline the tool prints after a frame, leaving the noise added next as the
        // only separator.
        capture += e.out.substr(0, e.out.size() - 1);
        // Cycles through a line break, blanks and nothing at all, so frame 2 is followed directly
        // by frame 3 with no gap between ">" and "<".
        capture += (i % 3 == 0) ? "\r\n" : (i % 3 == 1 ? " \t" : "");
        sent.push_back(v);
    }
    // With no TEXT argument, decode reads the capture from standard input.
    const RunResult d = run_program(KORVANE_FRAME_TOOL, {"decode", "_W"}, capture);
    ASSERT_EQ(d.status, 0);
    std::vector<int> got;
    // The first number is the position of the ">", and the group takes the value. The summary line
    // does not match, because its count stands between the colon and "accepted".
    const std::regex accepted(R"(\d+: accepted: (\d+))");
    for (auto it = std::sregex_iterator(d.out.begin(), d.out.end(), accepted); it != std::sregex_iterator(); ++it)
        got.push_back(std::stoi((*it)[1]));
    // Compares count, order and values at once, so a lost, repeated or swapped frame fails here.
    EXPECT_EQ(got, sent);
    // The list above holds accepted frames only; the summary also shows that the noise caused no
    // mismatch or wrong length report.
    EXPECT_NE(d.out.find("200 accepted, 0 CRC mismatch, 0 wrong length"), std::string::npos) << d.out;
}

// The shared table of values through every value letter: encoded by the
// tool into one frame, and that frame decoded by the tool again.
TEST(FrameTool, ValueTableThroughEveryLetter) {
    const std::string &letters = letter_values::kValueLetters;
    for (const letter_values::Row &row : letter_values::kRows) {
        char text[40];
        // 17 significant digits bring a double back exactly when parsed. The longest such text,
        // with sign, point and exponent, is 24 characters, well inside the buffer.
        std::snprintf(text, sizeof text, "%.17g", row.sent);
        std::vector<std::string> args{"encode", letters};
        // Repeats the same text once per letter, as encode wants one value for each.
        args.insert(args.end(), letters.size(), text);
        const RunResult e = run_program(KORVANE_FRAME_TOOL, args);
        ASSERT_EQ(e.status, 0) << text << ": " << e.err;
        // The frame goes in as the TEXT argument this time, again without its trailing newline.
        const RunResult d = run_program(KORVANE_FRAME_TOOL, {"decode", letters, e.out.substr(0, e.out.size() - 1)});
        ASSERT_EQ(d.status, 0) << d.err;
        const size_t at = d.out.find(": accepted:");
        // Has to stop the test here, since the position is used for pointer arithmetic next.
        ASSERT_NE(at, std::string::npos) << text << ": " << d.out;
        const char *p = d.out.c_str() + at + std::strlen(": accepted:");
        // Walks letters and printed values in step: strtod skips the blank before a number and
        // leaves end just after it, where the next letter's value begins.
        for (char letter : letters) {
            char *end = nullptr;
            double got = std::strtod(p, &end);
            // strtod leaves end at p when it finds no number, so this stops on a missing value
            // instead of comparing the 0 it returns.
            ASSERT_NE(end, p) << d.out;
            p = end;
            // Floats print with the 9 digits that tell single values apart.
            if (letter == 'f' || letter == 'F') got = static_cast<float>(got);
            // The expected value depends on the letter as well as the row: -1 comes back as -1
            // through s but as 65535 through w.
            EXPECT_TRUE(letter_values::same(got, letter_values::received(row, letter)))
                << "'" << letter << "' sent " << text << " came back as " << got;
        }
    }
}

}  // namespace
