// SPDX-License-Identifier: BSD-3-Clause
// The parameter vector as initialisation parses it into the block's state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The test host first: it declares korvane_fnc, which needs the host's
// block record before the library's header.
#include "test_host.h"
#include "block/state.h"

namespace {

BlockState *state(TestBlock &b) { return static_cast<BlockState *>(b.work_slot); }

struct ParseCase {
    const char *name;
    std::vector<int> ipar;
    int nin, nout;
    int baud, threaded, mirror;
    std::string port, in_format, out_format;
    int in_size, out_size;
};

void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class ParamsParse : public ::testing::TestWithParam<ParseCase> {};

// Cases outside mirror mode run in direct mode against names that no
// device answers to.
TEST_P(ParamsParse, FillsTheState) {
    const ParseCase &c = GetParam();
    host_reset();
    TestBlock b(c.ipar, c.nin, c.nout);
    if (c.ipar.empty()) b.block.ipar = nullptr;
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr) << host_counters().error;
    const BlockState *s = state(b);
    EXPECT_EQ(s->baud_rate, c.baud);
    EXPECT_EQ(s->threaded, c.threaded);
    EXPECT_EQ(s->line == &kLineLoopbackOps, c.mirror != 0);
    EXPECT_EQ(std::string(s->port_name), c.port);
    EXPECT_EQ(std::string(s->in_format), c.in_format);
    EXPECT_EQ(s->in_count, c.in_format.size());
    EXPECT_EQ(s->in_size, c.in_size);
    EXPECT_EQ(std::string(s->out_format), c.out_format);
    EXPECT_EQ(s->out_count, c.out_format.size());
    EXPECT_EQ(s->out_size, c.out_size);
    EXPECT_EQ(s->tx_fifo.write_pos, 0);
    EXPECT_EQ(s->tx_fifo.read_pos, 0);
    EXPECT_EQ(s->rx_fifo.write_pos, 0);
    EXPECT_EQ(s->rx_fifo.read_pos, 0);
    EXPECT_EQ(host_counters().error, "");
    EXPECT_EQ(host_counters().block_error, 0);
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

std::vector<int> with_port(const std::string &port, std::vector<int> tail = {0, 0, 0}) {
    std::vector<int> v{9600, 0, 0, 0};
    for (unsigned char ch : port) v.push_back(ch);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamsParse,
    ::testing::Values(
        // Entries 4, 2 and 1 before the strings are not interpreted.
        ParseCase{"example_vector", {9600, 0, 0, 4, 67, 79, 77, 49, 0, 2, 98, 119, 0, 1, 100, 0}, 2, 1,
                  9600, 0, 0, "COM1", "bw", "d", 3, 4},
        ParseCase{"mirror_alone", with_port("mirror"), 0, 0, 9600, 0, 1, "mirror", "", "", 0, 0},
        ParseCase{"mirror_and_more", with_port("mirror7"), 0, 0, 9600, 0, 1, "mirror7", "", "", 0, 0},
        ParseCase{"capital_mirror", with_port("Mirror"), 0, 0, 9600, 0, 0, "Mirror", "", "", 0, 0},
        ParseCase{"five_letters", with_port("mirro"), 0, 0, 9600, 0, 0, "mirro", "", "", 0, 0},
        // " mirror" is no mirror either; the refusals below show it.
        ParseCase{"character_before", with_port("_mirror"), 0, 0, 9600, 0, 0, "_mirror", "", "", 0, 0},
        // Characters are the low 8 bits of their entries: 356 is 'd',
        // 0x16D is 'm', 0x7269 is 'i', 0x1E9 is 0xE9 and -158 is 'b'.
        ParseCase{"low_eight_bits",
                  {1200, 0, 0, 0, 0x16D, 0x7269, 'r', 'r', 'o', 'r', 0x1E9, 0, 9, 356, 0, 9, -158, 0}, 1, 1, 1200, 0,
                  1, "mirror\xE9", "d", "b", 4, 1},
        ParseCase{"pad_and_unknown", {9600, 0, 0, 0, 'm', 'i', 'r', 'r', 'o', 'r', 0, 0, 'b', '_', 'x', 0, 0, 0},
                  1, 0, 9600, 0, 1, "mirror", "b_x", "", 2, 0},
        ParseCase{"empty_formats", with_port("mirror", {0, 0, 0, 0, 0}), 0, 0, 9600, 0, 1, "mirror", "", "", 0,
                  0},
        // Strings end at the end of the vector as well as at a 0.
        ParseCase{"vector_ends_in_a_format", {9600, 0, 0, 0, 'm', 'i', 'r', 'r', 'o', 'r', 0, 0, 'w', 'W'}, 2, 0,
                  9600, 0, 1, "mirror", "wW", "", 4, 0},
        ParseCase{"vector_ends_in_the_name", {9600, 0, 0, 0, 'm', 'i', 'r', 'r', 'o', 'r'}, 0, 0, 9600, 0, 1,
                  "mirror", "", "", 0, 0},
        ParseCase{"two_entries", {4800, 0}, 0, 0, 4800, 0, 0, "", "", "", 0, 0},
        ParseCase{"one_entry", {4800}, 0, 0, 4800, 0, 0, "", "", "", 0, 0},
        // A mirror block opens no port: its speed is not used.
        ParseCase{"mirror_speed_0", {0, 0, 0, 0, 'm', 'i', 'r', 'r', 'o', 'r'}, 0, 0, 0, 0, 1, "mirror", "", "",
                  0, 0},
        ParseCase{"mirror_speed_negative", {-9600, 0, 0, 0, 'm', 'i', 'r', 'r', 'o', 'r'}, 0, 0, -9600, 0, 1,
                  "mirror", "", "", 0, 0},
        // Any non-zero worker entry means threaded.
        ParseCase{"worker_entry_2", {9600, 2, 0, 0, 'm', 'i', 'r', 'r', 'o', 'r'}, 0, 0, 9600, 2, 1, "mirror",
                  "", "", 0, 0},
        ParseCase{"worker_entry_negative", {9600, -1, 0, 0, 'm', 'i', 'r', 'r', 'o', 'r'}, 0, 0, 9600, -1, 1,
                  "mirror", "", "", 0, 0},
        // The signed letters take the sizes of their unsigned twins.
        ParseCase{"signed_letters", {9600, 0, 0, 0, 'm', 'i', 'r', 'r', 'o', 'r', 0, 0, 'c', 's', 'S', 0, 0, 'i', 'I', 0},
                  3, 2, 9600, 0, 1, "mirror", "csS", "iI", 5, 8},
        // The largest configuration the buffers hold: 99 letters, 98 bytes.
        ParseCase{"longest_strings",
                  [] {
                      std::vector<int> v{9600, 0, 0, 0};
                      for (char ch : "mirror" + std::string(93, 'z')) v.push_back(ch);
                      v.insert(v.end(), {0, 0});
                      for (char ch : std::string(98, 'b') + "x") v.push_back(ch);
                      v.insert(v.end(), {0, 0});
                      for (char ch : std::string(24, 'f') + "w" + std::string(74, 'q')) v.push_back(ch);
                      v.push_back(0);
                      return v;
                  }(),
                  98, 25, 9600, 0, 1, "mirror" + std::string(93, 'z'), std::string(98, 'b') + "x",
                  std::string(24, 'f') + "w" + std::string(74, 'q'), 98, 98}),
    [](const auto &info) { return std::string(info.param.name); });

// Settings that would only fail once the block tries its port are refused
// at initialisation, with the limit and the value; a mirror block, which
// opens no port, keeps them.
struct SettingCase {
    const char *name;
    std::vector<int> ipar;
    std::string message;  // "" when accepted
};

void PrintTo(const SettingCase &c, std::ostream *os) { *os << c.name; }

class ParamsPortSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ParamsPortSettings, RefusedBeforeAnyPortIsTried) {
    const SettingCase &c = GetParam();
    host_reset();
    TestBlock b(c.ipar, 1, 1);
    if (c.ipar.empty()) b.block.ipar = nullptr;
    b.call(4);
    if (c.message.empty()) {
        EXPECT_NE(b.work_slot, nullptr);
        EXPECT_EQ(host_counters().error, "");
    } else {
        EXPECT_EQ(b.work_slot, nullptr);
        EXPECT_EQ(host_counters().error, c.message);
        EXPECT_EQ(host_counters().live, 0);
    }
    b.call(5);
    EXPECT_EQ(host_counters().live, 0);
}

std::vector<int> settings(int baud, int threaded, const std::string &port) {
    return korvane_ipar(port, baud, threaded, "b", "b");
}

// Names no device answers to, of a given length.
std::string absent_port(size_t length) {
    std::string name = "/nonexistent/korvane-";
    name.resize(length, 'z');
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamsPortSettings,
    ::testing::Values(
        // Names of no device: were the refusal to come too late, no device
        // of the machine would be opened.
        SettingCase{"direct_speed_0", settings(0, 0, absent_port(30)),
                    "korvane: the line speed is 0 bit/s; a port needs at least 1 bit/s"},
        SettingCase{"direct_speed_negative", settings(-9600, 0, "korvane-no-port"),
                    "korvane: the line speed is -9600 bit/s; a port needs at least 1 bit/s"},
        SettingCase{"threaded_speed_0", settings(0, 1, absent_port(40)),
                    "korvane: the line speed is 0 bit/s; a port needs at least 1 bit/s"},
        SettingCase{"threaded_speed_lowest", settings(INT32_MIN, 3, absent_port(40)),
                    "korvane: the line speed is -2147483648 bit/s; a port needs at least 1 bit/s"},
        SettingCase{"no_entries", {}, "korvane: the line speed is 0 bit/s; a port needs at least 1 bit/s"},
        SettingCase{"direct_speed_1", settings(1, 0, absent_port(30)), ""},
        SettingCase{"direct_name_80", settings(9600, 0, absent_port(80)), ""},
        SettingCase{"direct_name_81", settings(9600, 0, absent_port(81)),
                    "korvane: the port name has 81 characters; at most 80 are allowed"},
        SettingCase{"threaded_name_99", settings(9600, 1, absent_port(99)),
                    "korvane: the port name has 99 characters; at most 80 are allowed"},
        SettingCase{"direct_name_150", settings(9600, 0, absent_port(150)),
                    "korvane: the port name has 150 characters; at most 80 are allowed"},
        // The name is said before the speed: both must be mended.
        SettingCase{"direct_name_81_speed_0", settings(0, 0, absent_port(81)),
                    "korvane: the port name has 81 characters; at most 80 are allowed"},
        SettingCase{"mirror_name_99_speed_0", settings(0, 0, "mirror" + std::string(93, 'z')), ""},
        SettingCase{"threaded_mirror_speed_negative", settings(-1, 1, "mirror"), ""},
        SettingCase{"mirror_name_100", settings(9600, 0, "mirror" + std::string(94, 'z')),
                    "korvane: the port name has 100 characters; at most 99 are allowed"},
        // Blanks at an end are refused before the speed, on any port the
        // block opens; inside the name they are the name's own.
        SettingCase{"trailing_blank", settings(9600, 0, "ttyUSB0 "),
                    "korvane: the port name \"ttyUSB0 \" has a blank at its start or end; remove it"},
        SettingCase{"leading_blank_threaded_speed_0", settings(0, 1, " COM3"),
                    "korvane: the port name \" COM3\" has a blank at its start or end; remove it"},
        SettingCase{"trailing_tab", settings(9600, 0, "/dev/ttyACM0\t"),
                    "korvane: the port name \"/dev/ttyACM0\t\" has a blank at its start or end; remove it"},
        SettingCase{"only_blanks", settings(9600, 0, "   "),
                    "korvane: the port name \"   \" has a blank at its start or end; remove it"},
        SettingCase{"leading_blank_is_no_mirror", settings(9600, 0, " mirror"),
                    "korvane: the port name \" mirror\" has a blank at its start or end; remove it"},
        SettingCase{"blank_inside", settings(9600, 0, "/nonexistent/korvane dir/tty"), ""},
        // A stored mirror block opens no port: its name stays as it was.
        SettingCase{"mirror_trailing_blank", settings(9600, 0, "mirror "), ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The line-settings entry after the options entry (bit 8): read, and
// refused with its reason when it means no setting or when the line is no
// serial port.
std::vector<int> with_line(const std::string &port, std::vector<int> after_options, int options = 8) {
    std::vector<int> v = korvane_ipar(port, 9600, 0, "b", "b", options);
    v.insert(v.end(), after_options.begin(), after_options.end());
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    LineSettings, ParamsPortSettings,
    ::testing::Values(
        SettingCase{"serial_8E1", with_line(absent_port(30), {811}), ""},
        SettingCase{"serial_7E2_rtscts", with_line(absent_port(30), {1712}), ""},
        SettingCase{"serial_5O1_xonxoff", with_line(absent_port(30), {2521}), ""},
        SettingCase{"serial_with_reopen", with_line(absent_port(30), {811}, 8 | 2), ""},
        SettingCase{"mirror_8N1", with_line("mirror", {801}), ""},
        SettingCase{"tcp_8N1", with_line("tcp:127.0.0.1:5000", {801}), ""},
        SettingCase{"entry_missing", with_line(absent_port(30), {}),
                    "korvane: the options entry announces line settings (bit 8) but the vector ends before them"},
        SettingCase{"data_bits_9", with_line(absent_port(30), {901}),
                    "korvane: the line settings entry 901 has 9 data bits; a serial line has 5 to 8"},
        SettingCase{"data_bits_4", with_line(absent_port(30), {401}),
                    "korvane: the line settings entry 401 has 4 data bits; a serial line has 5 to 8"},
        SettingCase{"parity_3", with_line(absent_port(30), {831}),
                    "korvane: the line settings entry 831 has parity 3; it is 0 (none), 1 (even) or 2 (odd)"},
        SettingCase{"stop_bits_3", with_line(absent_port(30), {803}),
                    "korvane: the line settings entry 803 has 3 stop bits; a serial line has 1 or 2"},
        SettingCase{"stop_bits_0", with_line(absent_port(30), {800}),
                    "korvane: the line settings entry 800 has 0 stop bits; a serial line has 1 or 2"},
        SettingCase{"flow_3", with_line(absent_port(30), {3801}),
                    "korvane: the line settings entry 3801 has flow control 3; it is 0 (none), 1 (RTS/CTS) or 2 "
                    "(XON/XOFF)"},
        SettingCase{"negative", with_line(absent_port(30), {-801}),
                    "korvane: the line settings entry -801 is not of the form FDPS (flow, data bits, parity, stop "
                    "bits; 801 is 8N1)"},
        SettingCase{"five_digits", with_line(absent_port(30), {10801}),
                    "korvane: the line settings entry 10801 is not of the form FDPS (flow, data bits, parity, stop "
                    "bits; 801 is 8N1)"},
        SettingCase{"mirror_8E1", with_line("mirror", {811}),
                    "korvane: the line setting \"8E1\" is for a serial port; \"mirror\" carries bytes, not "
                    "characters on a wire: set the line to 8N1"},
        SettingCase{"tcp_xonxoff", with_line("tcp:127.0.0.1:5000", {2801}),
                    "korvane: the line setting \"8N1 xonxoff\" is for a serial port; \"tcp:127.0.0.1:5000\" carries "
                    "bytes, not characters on a wire: set the line to 8N1"},
        SettingCase{"udp_7E1", with_line("udp:127.0.0.1:5000", {711}),
                    "korvane: the line setting \"7E1\" is for a serial port; \"udp:127.0.0.1:5000\" carries "
                    "bytes, not characters on a wire: set the line to 8N1"},
        // Without bit 8 an entry after the options is not the line's.
        SettingCase{"entry_without_its_bit", with_line("mirror", {811}, 0), ""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
