// SPDX-License-Identifier: BSD-3-Clause
// The parameter parse under arbitrary vectors and port counts, then a few
// steps and the ending. The port name always starts with the letters of
// "mirror" (unless the vector is cut inside them), so that no device is
// ever opened; everything after them is the fuzzer's: strings of any
// length, entries of any value, vectors that end anywhere.
//
// A configuration is refused exactly when a string is longer than 99
// characters, a format has a malformed count or more than 99 letters with
// its counts spelled out, a payload exceeds 98 bytes, a format has more
// ports than the block, or, for a block that would open a port (its
// name cut short of "mirror"), the name is longer than 80 characters or the
// speed is below 1, the entry after the output format's ending 0 (the
// options) has a bit besides status output (1), reopen (2), a wait (4),
// line settings (8) and leaving the driver's latency (16), the wait entry
// after it is not 1 to 10000 ms when its bit is set, a loopback block's
// line settings are not 8N1, or the
// status output is asked for and the port after the value ports is missing
// or not a column of 5 doubles; a refused one reports an error and leaves
// no state. An accepted one holds what an independent parse gives,
// and its outputs follow what the model decodes from its own frames. Each
// port has the elements its format's count gives it.
//
// Input: nin, nout, options (bit 0: the allocator fails; bits 1-2: how to
// cut the vector; bit 3: the port after the output format's value ports is
// a status column of 5 doubles), a cut length, speed (4 bytes), entries 2 and 3, then
// the entries after "mirror": a byte below F8 is that entry, F8..FF takes
// the next four bytes as a signed entry.
#include <cstdint>
#include <string>
#include <vector>

// The test host first: it brings the host's block record that korvane.h
// needs to declare the computational function.
#include "test_host.h"

#include "fuzz_check.h"
#include "frame_reference.h"

namespace {

struct RefConfig {
    std::string port, in, out;
    int longest = 0;     // full length of the longest string
    int port_length = 0; // full length of the port name
    int options = 0;     // the entry after the output format's ending 0, or 0
    int wait_ms = 0;     // the entry after the options, or 0
    bool has_line = false;   // the line settings' entry, after the wait's when there is one
    int line = 0;
};

// The parse as the block's parameters are documented: strings of low
// bytes, each ended by 0, the end of the vector or its 99th character,
// then one entry skipped.
RefConfig ref_parse(const std::vector<int> &ipar) {
    RefConfig c;
    const int n = static_cast<int>(ipar.size());
    int pos = 4;
    std::string *strings[] = {&c.port, &c.in, &c.out};
    for (std::string *s : strings) {
        while (pos < n && s->size() < 99 && ipar[static_cast<size_t>(pos)] != 0) {
            *s += static_cast<char>(ipar[static_cast<size_t>(pos)] & 0xFF);
            ++pos;
        }
        int full = static_cast<int>(s->size());
        for (int at = pos; at < n && ipar[static_cast<size_t>(at)] != 0; ++at) ++full;
        c.longest = std::max(c.longest, full);
        if (s == &c.port) c.port_length = full;
        // The options: the entry after the output format's ending 0.
        if (s == &c.out && pos < n && ipar[static_cast<size_t>(pos)] == 0 && pos + 1 < n)
            c.options = ipar[static_cast<size_t>(pos) + 1];
        if (s == &c.out && pos < n && ipar[static_cast<size_t>(pos)] == 0 && pos + 2 < n)
            c.wait_ms = ipar[static_cast<size_t>(pos) + 2];
        if (s == &c.out && pos < n && ipar[static_cast<size_t>(pos)] == 0) {
            const int at = pos + 2 + ((c.options & 4) ? 1 : 0);
            c.has_line = at < n;
            c.line = c.has_line ? ipar[static_cast<size_t>(at)] : 0;
        }
        pos += 2;
    }
    return c;
}

// An entry whose low byte is 0 but which is not 0 itself puts a NUL inside
// a string, so the strings are compared byte for byte.
bool same_string(const char *held, const std::string &want) {
    return std::memcmp(held, want.data(), want.size()) == 0 && held[want.size()] == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    host_reset();
    ByteReader in{data, size};
    const int nin = in.byte() % 12;
    const int nout = in.byte() % 12;
    const uint8_t options = in.byte();
    const uint8_t cut = in.byte();

    std::vector<int> ipar;
    ipar.push_back(static_cast<int>(in.u32()));
    ipar.push_back(0);  // never threaded: a worker per input is far too slow
    ipar.push_back(static_cast<int>(in.byte()));
    ipar.push_back(static_cast<int>(in.byte()));
    for (char c : std::string("mirror")) ipar.push_back(c);
    while (in.more() && ipar.size() < 1000) {
        const uint8_t b = in.byte();
        ipar.push_back(b < 0xF8 ? b : static_cast<int>(in.u32()));
    }
    switch ((options >> 1) & 3) {
        case 1: ipar.resize(std::min<size_t>(ipar.size(), cut % 12)); break;  // ends early
        case 2: ipar.resize(std::min<size_t>(ipar.size(), cut)); break;
        default: break;
    }
    const RefConfig want = ref_parse(ipar);
    const ref::Spelled in_spelled = ref::spell_out(want.in), out_spelled = ref::spell_out(want.out);
    const int in_ports = static_cast<int>(in_spelled.ports.size());
    const int out_ports = static_cast<int>(out_spelled.ports.size());
    const bool malloc_fails = options & 1;
    const bool opens_port = want.port.compare(0, 6, "mirror") != 0;
    const int speed = ipar.empty() ? 0 : ipar[0];
    const int status_at = out_ports;
    const bool status_port = (options & 8) && status_at < nout;
    const bool status = want.options & 1;
    const bool refused = malloc_fails || want.longest > 99 || in_spelled.refused || out_spelled.refused ||
                         ref::format_size(in_spelled.letters) > 98 || ref::format_size(out_spelled.letters) > 98 ||
                         in_ports > nin || out_ports > nout ||
                         (opens_port && (want.port_length > 80 || speed < 1)) ||
                         (want.options & ~(1 | 2 | 4 | 8 | 16)) != 0 || (status && !status_port) ||
                         ((want.options & 4) && (want.wait_ms < 1 || want.wait_ms > 10000)) ||
                         ((want.options & 8) && !opens_port && (!want.has_line || want.line != 801));
    // A serial line takes line settings besides 8N1 (801), which this model
    // does not judge: such a vector is only run, not held to a verdict.
    const bool unjudged = !refused && (want.options & 8) && opens_port && (!want.has_line || want.line != 801);
    if (unjudged) {
        TestBlock b(ipar, nin, nout);
        for (int flag : {4, 1, 2, 1, 5}) b.call(flag);
        FUZZ_CHECK(host_counters().live == 0);
        return 0;
    }

    {
        TestBlock b(ipar, nin, nout);
        // Each port as the format's counts give it, one element past them.
        std::vector<int> in_rows = in_spelled.ports, out_rows = out_spelled.ports;
        in_rows.resize(static_cast<size_t>(std::max(nin, in_ports)), 1);
        out_rows.resize(static_cast<size_t>(std::max(nout, out_ports)), 1);
        b.with_port_rows(in_rows, out_rows);
        for (double &v : b.outputs) v = -0.5;
        if (status_port) b.with_status_port(5, 1, 10, status_at);
        host_fail_malloc(malloc_fails);
        b.call(4);
        host_fail_malloc(false);
        if (refused) {
            FUZZ_CHECK(b.work_slot == nullptr);
            FUZZ_CHECK(host_counters().live == 0);
            const HostCounters h = host_counters();
            FUZZ_CHECK(!h.error.empty() || h.block_error != 0);
            for (int flag : {1, 2, 1, 5}) b.call(flag);  // nothing to act on
            FUZZ_CHECK(host_counters().live == 0);
            return 0;
        }
        auto *s = static_cast<BlockState *>(b.work_slot);
        FUZZ_CHECK(s != nullptr);
        FUZZ_CHECK(same_string(s->port_name, want.port));
        FUZZ_CHECK(same_string(s->in_format, in_spelled.letters) && in_spelled.letters.size() == s->in_count);
        FUZZ_CHECK(same_string(s->out_format, out_spelled.letters) && out_spelled.letters.size() == s->out_count);
        FUZZ_CHECK(ref::format_size(in_spelled.letters) == s->in_size);
        FUZZ_CHECK(ref::format_size(out_spelled.letters) == s->out_size);
        FUZZ_CHECK((s->line == &kLineLoopbackOps) == (want.port.compare(0, 6, "mirror") == 0));
        FUZZ_CHECK(s->baud_rate == (ipar.empty() ? 0 : ipar[0]) && s->threaded == 0);
        FUZZ_CHECK(s->options == want.options);
        FUZZ_CHECK(s->wait_ms == ((want.options & 4) ? want.wait_ms : 0));

        // The outputs one after the other, as the model holds them.
        ref::Receiver model(out_spelled.letters, std::vector<double>(b.outputs.size(), -0.5));
        uint32_t seed = ipar.empty() ? 1u : static_cast<uint32_t>(ipar[0]);
        for (int step = 0; step < 3; ++step) {
            for (double &v : b.inputs) {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<double>(seed >> 8) / 3.0 - 1000.0;
            }
            b.call(2);
            model.feed(fifo_peek(s->rx_fifo));
            b.call(1);
            for (size_t k = 0; k < b.outputs.size(); ++k)
                FUZZ_CHECK(ref::same_value(b.outputs[k], model.outputs[k]));
            if (status) {
                // Every frame is whole and judged: accepted exactly when the
                // two formats take the same bytes.
                FUZZ_CHECK(b.status[0] == 1.0 && b.status[4] == 0.0);
                FUZZ_CHECK(b.status[1] == static_cast<double>(model.accepted));
                FUZZ_CHECK(b.status[1] + b.status[2] == step + 1);
                // ... so either every update accepted one or none did.
                FUZZ_CHECK(b.status[3] == (model.accepted == step + 1 ? 0.0 : step + 1.0));
            } else if (status_port) {
                FUZZ_CHECK(b.status == std::vector<double>(5, -1.0));
            }
        }
        b.call(5);
        FUZZ_CHECK(b.work_slot == nullptr);
    }
    FUZZ_CHECK(host_counters().live == 0);
    return 0;
}
