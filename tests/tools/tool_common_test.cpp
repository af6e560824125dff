// SPDX-License-Identifier: BSD-3-Clause
// The command line the tools share: which argument is an option, a value or
// a word, what is refused and how, and the help made from the option table.
#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tool_common.h"

namespace {

// Runs the shared argument parser and help printer on a small invented program and compares their
// results and text exactly. The option table feeds kProgram; parse() builds an argument vector and
// hands it to tool_parse_arguments, which calls take() for the options it accepts. What take()
// records and the words left over come back in a Parsed, which the table-driven test checks
// against each ArgsCase. The help tests need no parsing and compare tool_help's text directly.
const ToolOption kOptions[] = {
    {"--in", nullptr, "FORMAT", "format received"},
    {"--listen", nullptr, "tcp:PORT", "first line\nsecond line"},
    {"--a-long-option-name", nullptr, "VALUE", "after one space"},
    {"--quiet", "-q", nullptr, "a switch"},
};
// The two null pointers at the end leave out the letter lines and the text after them, which the
// last test fills in.
const ToolProgram kProgram = {"korvane-test", "1.2.3", "Usage: korvane-test [OPTION]... WORD\n\n", kOptions,
                              std::size(kOptions), "\nThe end.\n", nullptr, nullptr};

// Every option the parser hands over, as "name" or "name=value"; "--in bad"
// is refused by the tool.
int take(void *context, const ToolOption &option, const char *value) {
    auto *taken = static_cast<std::vector<std::string> *>(context);
    // A switch comes with a null value, so the pointer is tested before a string is made of it.
    // The nonzero result returned here ends the parsing.
    if (value && std::string(value) == "bad") return tool_usage_error(kProgram, std::string(option.name) + ": bad");
    // The table's name is recorded, not the spelling typed, so "-q" shows up as "--quiet".
    taken->push_back(value ? std::string(option.name) + "=" + value : option.name);
    return 0;
}

// After a refusal the lists still hold what was read before it: "word --in" leaves "word" in
// positional.
struct Parsed {
    int result;
    std::vector<std::string> taken;
    std::vector<std::string> positional;
};

Parsed parse(const std::vector<std::string> &args) {
    std::vector<std::string> line = {"korvane-test"};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // Pointers are taken only once `line` is complete, as a growing vector would move its strings
    // and leave them dangling.
    for (std::string &a : line) argv.push_back(a.data());
    Parsed p;
    p.result = tool_parse_arguments(kProgram, static_cast<int>(argv.size()), argv.data(), take, &p.taken, &p.positional);
    return p;
}

struct ArgsCase {
    const char *name;
    std::vector<std::string> args;
    int result;
    std::vector<std::string> taken;
    std::vector<std::string> positional;
    std::string err;   // standard error, exactly
};

// Defined ahead of kArgsCases, whose initialisers use it: objects in one file are initialised in
// order of definition.
const std::string kHint = "Try 'korvane-test --help'.\n";

const ArgsCase kArgsCases[] = {
    {"ValueMayStartWithADash", {"--in", "-1", "word"}, 0, {"--in=-1"}, {"word"}, ""},
    {"AliasIsTheOption", {"-q", "--quiet"}, 0, {"--quiet", "--quiet"}, {}, ""},
    {"LoneDashIsAWord", {"-", "word"}, 0, {}, {"-", "word"}, ""},
    {"UnknownOption", {"--bogus", "word"}, kToolExitUsage, {}, {}, "korvane-test: unknown option --bogus\n" + kHint},
    {"UnknownShortOption", {"-x"}, kToolExitUsage, {}, {}, "korvane-test: unknown option -x\n" + kHint},
    {"MissingValue", {"word", "--in"}, kToolExitUsage, {}, {"word"}, "korvane-test: --in needs a value\n" + kHint},
    {"RefusalStopsTheReading", {"--in", "bad", "--quiet"}, kToolExitUsage, {}, {}, "korvane-test: --in: bad\n" + kHint},
    {"ErrorBeforeHelpIsSaid", {"--bogus", "--help"}, kToolExitUsage, {}, {}, "korvane-test: unknown option --bogus\n" + kHint},
};

// GoogleTest finds this by argument type, so it stays in the namespace of ArgsCase; failures then
// show the case's name.
void PrintTo(const ArgsCase &c, std::ostream *os) { *os << c.name; }

class ToolArguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ToolArguments, SortsOptionsValuesAndWords) {
    const ArgsCase &c = GetParam();
    ::testing::internal::CaptureStderr();
    const Parsed p = parse(c.args);
    // Ends the capture, so it comes before the other checks.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.taken, c.taken);
    EXPECT_EQ(p.positional, c.positional);
}

// The case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ToolArguments, ::testing::ValuesIn(kArgsCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --help and --version print and end the reading at once, whatever follows.
TEST(ToolArguments, HelpAndVersionPrintAndStop) {
    // Each argument after the help or version option would be refused if it were read: "--bogus"
    // is unknown and the last "--in" lacks its value.
    struct {
        std::vector<std::string> args;
        std::string out;
    } const cases[] = {{{"--help", "--bogus"}, tool_help(kProgram)},
                       {{"-h"}, tool_help(kProgram)},
                       {{"word", "--version", "--in"}, "korvane-test 1.2.3\n"}};
    for (const auto &c : cases) {
        ::testing::internal::CaptureStdout();
        const Parsed p = parse(c.args);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.args[0];
        EXPECT_EQ(p.result, kToolExitDone);
        EXPECT_TRUE(p.taken.empty());
    }
}

// Descriptions start after 20 characters: "  --listen tcp:PORT" takes 19 and a space. A longer
// option pushes its own description right, and a second line is indented to the column.
TEST(ToolHelp, ListsEveryOptionInOneColumn) {
    EXPECT_EQ(tool_help(kProgram),
              "Usage: korvane-test [OPTION]... WORD\n"
              "\n"
              "Options\n"
              "  --in FORMAT       format received\n"
              "  --listen tcp:PORT first line\n"
              "                    second line\n"
              "  --a-long-option-name VALUE after one space\n"
              "  --quiet           a switch\n"
              "  --help            this text\n"
              "  --version         the program's version\n"
              "\n"
              "The end.\n");
}

TEST(ToolHelp, WithoutOptionsHasNoListAndCanHoldTheLetters) {
    const ToolProgram bare = {"korvane-test", "1.2.3", "Intro:\n", nullptr, 0, "", "    ", "Last.\n"};
    // The letter lines come from the same function the help is expected to use, so this checks
    // their place and indent, not their wording.
    EXPECT_EQ(tool_help(bare), "Intro:\n" + tool_letter_lines("    ") + "Last.\n");
}

}  // namespace
