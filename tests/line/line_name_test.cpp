// SPDX-License-Identifier: BSD-3-Clause
// Port names: which line each leads to, what a network name says, and the
// reason a malformed one is refused with.
#include <gtest/gtest.h>

#include <string>

#include "line/line.h"

namespace {

struct NameCase {
    const char *label;
    const char *name;
    int32_t kind;
    const char *host;     // accepted network names: what they say
    int port;
    int local_port;
    const char *refused;  // refused names: words of the reason
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.label; }

class LineNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LineNames, ParseAsTheyShould) {
    const NameCase &c = GetParam();
    LineName n{};
    char why[160] = "";
    const int32_t r = line_name_parse(c.name, &n, why, sizeof why);
    EXPECT_EQ(line_for_name(c.name)->kind, c.kind);
    if (c.refused) {
        EXPECT_EQ(r, -1);
        EXPECT_NE(std::string(why).find(c.refused), std::string::npos) << why;
        return;
    }
    ASSERT_EQ(r, 0) << why;
    EXPECT_EQ(n.kind, c.kind);
    if (c.host) {
        EXPECT_EQ(std::string(n.host), c.host);
        EXPECT_EQ(n.port, c.port);
        EXPECT_EQ(n.local_port, c.local_port);
    }
}

const NameCase kNames[] = {
    {"serial", "/dev/ttyUSB0", kLineSerial, nullptr, 0, 0, nullptr},
    {"com", "COM3", kLineSerial, nullptr, 0, 0, nullptr},
    {"mirror", "mirror", kLineLoopback, nullptr, 0, 0, nullptr},
    {"mirror_suffix", "mirror7", kLineLoopback, nullptr, 0, 0, nullptr},
    {"upper_case_is_serial", "TCP:host:1", kLineSerial, nullptr, 0, 0, nullptr},
    {"tcp_v4", "tcp:127.0.0.1:5000", kLineTcp, "127.0.0.1", 5000, 0, nullptr},
    {"tcp_name", "tcp:localhost:1", kLineTcp, "localhost", 1, 0, nullptr},
    {"tcp_v6", "tcp:[::1]:65535", kLineTcp, "::1", 65535, 0, nullptr},
    {"udp", "udp:192.168.1.20:9000", kLineUdp, "192.168.1.20", 9000, 0, nullptr},
    {"udp_local", "udp:127.0.0.1:9000@9001", kLineUdp, "127.0.0.1", 9000, 9001, nullptr},
    {"udp_v6_local", "udp:[::1]:9000@1", kLineUdp, "::1", 9000, 1, nullptr},
    {"empty_host", "tcp::5000", kLineTcp, nullptr, 0, 0, "empty host"},
    {"empty_brackets", "tcp:[]:5000", kLineTcp, nullptr, 0, 0, "empty host"},
    {"nothing", "udp:", kLineUdp, nullptr, 0, 0, "no port"},
    {"no_port", "tcp:host", kLineTcp, nullptr, 0, 0, "no port"},
    {"empty_port", "tcp:host:", kLineTcp, nullptr, 0, 0, "no port"},
    {"port_zero", "tcp:host:0", kLineTcp, nullptr, 0, 0, "port 0"},
    {"port_65536", "udp:host:65536", kLineUdp, nullptr, 0, 0, "above 65535"},
    {"port_huge", "tcp:host:99999999999999", kLineTcp, nullptr, 0, 0, "above 65535"},
    {"port_letters", "tcp:host:50a0", kLineTcp, nullptr, 0, 0, "not a number"},
    {"port_negative", "tcp:host:-1", kLineTcp, nullptr, 0, 0, "not a number"},
    {"unclosed", "tcp:[::1:5000", kLineTcp, nullptr, 0, 0, "unclosed bracket"},
    {"v6_bare", "tcp:::1:5000", kLineTcp, nullptr, 0, 0, "brackets"},
    {"v6_no_port", "tcp:[::1]", kLineTcp, nullptr, 0, 0, "no port"},
    {"v6_junk_after", "tcp:[::1]x:5000", kLineTcp, nullptr, 0, 0, "no port"},
    {"tcp_local", "tcp:host:5000@5001", kLineTcp, nullptr, 0, 0, "only udp"},
    {"local_zero", "udp:host:5000@0", kLineUdp, nullptr, 0, 0, "local port 0"},
    {"local_empty", "udp:host:5000@", kLineUdp, nullptr, 0, 0, "no local port"},
    {"local_big", "udp:host:5000@70000", kLineUdp, nullptr, 0, 0, "above 65535"},
    {"host_blank", "tcp:my host:5000", kLineTcp, nullptr, 0, 0, "character"},
    {"host_long", "tcp:hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh:1", kLineTcp, nullptr, 0, 0,
     "at most 64"},
};

INSTANTIATE_TEST_SUITE_P(Names, LineNames, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase> &i) { return std::string(i.param.label); });

}  // namespace
