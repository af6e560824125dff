// SPDX-License-Identifier: BSD-3-Clause
// One mirror-mode step of the block (state update, then output update)
// beside the work that any implementation of this frame format must do for
// the same payload: the CRC computed by the sender and checked by the
// receiver, and a plain table-driven base64 encode and decode of payload and
// CRC. A mirror step is both ends of the line, so the reference is both ends
// too. Prints the ratios at the end.
//
// Also: the step with one vector port of 24 floats against the spelled-out
// 24 scalar ports (the same frame; the vector must not be slower), the same
// step with the status output on against off (its counting
// must cost nothing measurable), and what a try at reopening a missing
// device costs (a failed open, then letting the handle go), beside a step
// of a block whose link is down with reopening on.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "median_reporter.h"
#include "protocol/fields.h"
#include "line/serial/port.h"
#include "test_host.h"

namespace {

// ---- the unavoidable work, written plainly ------------------------------

constexpr std::array<uint16_t, 256> make_crc_table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i;
        for (int k = 0; k < 8; ++k) v = (v & 1u) ? (v >> 1) ^ 0x8408u : v >> 1;
        t[i] = static_cast<uint16_t>(v);
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = make_crc_table();

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> make_decode_table() {
    std::array<uint8_t, 256> t{};
    for (auto &v : t) v = 0xFF;
    for (unsigned i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return t;
}
constexpr std::array<uint8_t, 256> kDecodeTable = make_decode_table();

uint16_t plain_crc(const uint8_t *p, int n) {
    uint16_t crc = 0x43A6;
    for (int i = 0; i < n; ++i) crc = static_cast<uint16_t>(kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

int plain_encode(const uint8_t *in, int n, char *out) {
    int o = 0, i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        const uint32_t v = uint32_t{in[i]} << 16;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (n - i == 2) {
        const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = '=';
    }
    return o;
}

int plain_decode(const char *in, int n, uint8_t *out) {
    uint32_t acc = 0;
    int bits = 0, o = 0;
    for (int i = 0; i < n && in[i] != '='; ++i) {
        const uint8_t v = kDecodeTable[static_cast<uint8_t>(in[i])];
        if (v == 0xFF) continue;
        acc = acc << 6 | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = static_cast<uint8_t>(acc >> bits);
        }
    }
    return o;
}

std::vector<uint8_t> payload_of(int n) {
    std::vector<uint8_t> p(static_cast<size_t>(n) + 2);
    for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);
    return p;
}

// One frame's unavoidable work for an n-byte payload.
struct Reference {
    int n;
    std::vector<uint8_t> payload;
    char text[140];
    uint8_t back[102];

    explicit Reference(int bytes) : n(bytes), payload(payload_of(bytes)) {}
    void run() {
        uint8_t *p = payload.data();
        benchmark::DoNotOptimize(p);
        const uint16_t crc = plain_crc(p, n);
        p[n] = static_cast<uint8_t>(crc);
        p[n + 1] = static_cast<uint8_t>(crc >> 8);
        const int chars = plain_encode(p, n + 2, text);
        benchmark::DoNotOptimize(text);
        const int got = plain_decode(text, chars, back);
        benchmark::DoNotOptimize(back);
        const bool good = got == n + 2 && plain_crc(back, n) == (back[n] | back[n + 1] << 8);
        benchmark::DoNotOptimize(good);
    }
};

void BM_UnavoidableWork(benchmark::State &state, int n) {
    Reference r(n);
    for (auto _ : state) r.run();
    state.SetBytesProcessed(state.iterations() * n);
}

// ---- the block's step ---------------------------------------------------

int payload_bytes(const std::string &format) {
    int bytes = 0;
    for (char c : format) bytes += field_size(c);
    return bytes;
}

// A mirror-mode instance of `format` on both sides, initialised; with
// `status`, its status output on, as one more output port. `rows` gives a
// format with counts its ports' elements; without, a port per value letter.
struct Instance {
    int ports;
    TestBlock b;
    explicit Instance(const std::string &format, bool status = false, const std::vector<int> &rows = {})
        : ports(rows.empty() ? port_count(format) : static_cast<int>(rows.size())),
          b(korvane_ipar("mirror", 9600, 0, format, format, status ? 1 : -1), ports, ports + (status ? 1 : 0)) {
        host_reset();
        if (!rows.empty()) b.with_port_rows(rows, rows);
        if (status) b.with_status_port();
        b.call(4);
        for (size_t k = 0; k < b.inputs.size(); ++k) b.inputs[k] = 11.0 + 37.0 * static_cast<double>(k);
    }
    ~Instance() { b.call(5); }
    void step() {
        b.call(2);
        b.call(1);
        benchmark::DoNotOptimize(b.outputs.data());
    }
    bool good() const {
        return b.work_slot && (ports == 0 || b.outputs[0] == b.inputs[0]) && (b.status.empty() || b.status[0] == 1.0);
    }
};

void BM_MirrorStep(benchmark::State &state, std::string format) {
    Instance i(format);
    if (!i.b.work_slot) {
        state.SkipWithError("the block refused its configuration");
        return;
    }
    for (auto _ : state) i.step();
    if (!i.good()) state.SkipWithError("the outputs do not follow the inputs");
    state.SetBytesProcessed(state.iterations() * payload_bytes(format));
    state.counters["payload_bytes"] = payload_bytes(format);
}

// Both in turn, a batch of each per iteration, so that a change in the
// machine's load between two separate runs does not show in the ratio.
void BM_StepAndWorkInTurn(benchmark::State &state, std::string format) {
    Instance i(format);
    Reference r(payload_bytes(format));
    constexpr int kBatch = 64;
    double step_ns = 0, work_ns = 0;
    // Each iteration's ratio: their median is left alone by the iterations
    // that another process's turn on the processor lengthened.
    std::vector<double> ratios;
    bool step_first = true;
    const auto step_batch = [&i] {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kBatch; ++k) i.step();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    };
    const auto work_batch = [&r] {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kBatch; ++k) r.run();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    };
    for (auto _ : state) {
        // Each goes first every other time, as in BM_StatusOnOffInTurn.
        double step = 0, work = 0;
        if (step_first) {
            step = step_batch();
            work = work_batch();
        } else {
            work = work_batch();
            step = step_batch();
        }
        step_ns += step;
        work_ns += work;
        if (work > 0) ratios.push_back(step / work);
        step_first = !step_first;
    }
    if (!i.good()) state.SkipWithError("the outputs do not follow the inputs");
    const double steps = static_cast<double>(state.iterations()) * kBatch;
    state.counters["step_ns"] = step_ns / steps;
    state.counters["work_ns"] = work_ns / steps;
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["ratio"] = ratios[ratios.size() / 2];
    }
}

void BM_MirrorStepStatus(benchmark::State &state, std::string format) {
    Instance i(format, true);
    if (!i.b.work_slot) {
        state.SkipWithError("the block refused its configuration");
        return;
    }
    for (auto _ : state) i.step();
    if (!i.good()) state.SkipWithError("the outputs do not follow the inputs");
    state.counters["payload_bytes"] = payload_bytes(format);
}

// Two instances stepped in turn, a batch of each per iteration, each going
// first every other time, so that neither always finds the caches as the
// other left them; "ratio" is the first's time over the second's.
void steps_in_turn(benchmark::State &state, Instance &first, Instance &second) {
    constexpr int kBatch = 64;
    double first_ns = 0, second_ns = 0;
    bool first_leads = true;
    for (auto _ : state) {
        Instance &a = first_leads ? first : second, &b = first_leads ? second : first;
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kBatch; ++k) a.step();
        const auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < kBatch; ++k) b.step();
        const auto t2 = std::chrono::steady_clock::now();
        const double lead = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double follow = std::chrono::duration<double, std::nano>(t2 - t1).count();
        first_ns += first_leads ? lead : follow;
        second_ns += first_leads ? follow : lead;
        first_leads = !first_leads;
    }
    const double steps = static_cast<double>(state.iterations()) * kBatch;
    state.counters["step_ns"] = first_ns / steps;
    state.counters["work_ns"] = second_ns / steps;
    if (second_ns > 0) state.counters["ratio"] = first_ns / second_ns;
}

// Status on and off in turn; "ratio" is on over off.
void BM_StatusOnOffInTurn(benchmark::State &state, std::string format) {
    Instance on(format, true);
    Instance off(format);
    steps_in_turn(state, on, off);
    if (!on.good() || !off.good()) state.SkipWithError("the outputs do not follow the inputs");
}

// One port of 24 floats against 24 scalar ports, the same frame; in turn,
// "ratio" is vector over scalars.
const std::string kVector24 = "24f";
const std::string kScalars24(24, 'f');

void BM_MirrorStepVector(benchmark::State &state, std::string format) {
    Instance i(format, false, {24});
    if (!i.b.work_slot) {
        state.SkipWithError("the block refused its configuration");
        return;
    }
    for (auto _ : state) i.step();
    if (!i.good() || i.b.outputs != i.b.inputs) state.SkipWithError("the outputs do not follow the inputs");
    state.counters["payload_bytes"] = payload_bytes(kScalars24);
}

void BM_VectorScalarsInTurn(benchmark::State &state) {
    Instance vector(kVector24, false, {24});
    Instance scalars(kScalars24);
    steps_in_turn(state, vector, scalars);
    if (!vector.good() || !scalars.good() || vector.b.outputs != scalars.b.outputs)
        state.SkipWithError("the two blocks do not show the same values");
}

// One try at reopening a device that is not there: the open that fails, and
// letting go of a handle (none here).
void BM_ReopenTryOnAMissingDevice(benchmark::State &state) {
    ComPort port;
    ComPortReset(&port);
    const char *name = "/dev/serial/by-id/usb-korvane-bench-no-such-adapter-if00-port0";
    for (auto _ : state) {
        ComPortDiscard(&port);
        const int32_t r = ComPortOpen(&port, name, 115200);
        benchmark::DoNotOptimize(r);
        if (r == 0) {
            state.SkipWithError("the missing device opened");
            ComPortClose(&port, nullptr, 0);
            return;
        }
    }
}

// A step of a direct-mode block whose device is missing, with the status
// output and reopening on: between tries the step only counts its frame.
void BM_StepWhileDownWithReopen(benchmark::State &state) {
    host_reset();
    TestBlock b(korvane_ipar("/dev/serial/by-id/usb-korvane-bench-no-such-adapter-if00-port0", 115200, 0, "b", "b", 3),
                1, 2);
    b.with_status_port();
    b.call(4);
    if (!b.work_slot) {
        state.SkipWithError("the block refused its configuration");
        return;
    }
    for (auto _ : state) {
        b.call(2);
        b.call(1);
        benchmark::DoNotOptimize(b.status.data());
    }
    if (b.status[0] != 0.0) state.SkipWithError("the missing device is up");
    b.call(5);
}

const std::string kWords98 = std::string(24, 'd') + "w";
const std::string kBytes98(98, 'b');

BENCHMARK_CAPTURE(BM_MirrorStep, b, std::string("b"))->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_UnavoidableWork, b, 1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_MirrorStep, words98, kWords98)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_MirrorStep, bytes98, kBytes98)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_UnavoidableWork, payload98, 98)->Repetitions(5)->ReportAggregatesOnly(true);
// Repeated: the ratios printed are the medians of the repetitions'.
BENCHMARK_CAPTURE(BM_StepAndWorkInTurn, b, std::string("b"))->Repetitions(7);
BENCHMARK_CAPTURE(BM_StepAndWorkInTurn, words98, kWords98)->Repetitions(7);
BENCHMARK_CAPTURE(BM_StepAndWorkInTurn, bytes98, kBytes98)->Repetitions(7);
BENCHMARK_CAPTURE(BM_MirrorStepStatus, b, std::string("b"))->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_MirrorStepStatus, words98, kWords98)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_StatusOnOffInTurn, b, std::string("b"));
BENCHMARK_CAPTURE(BM_StatusOnOffInTurn, words98, kWords98);
BENCHMARK_CAPTURE(BM_MirrorStepVector, vector24, kVector24)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_MirrorStep, scalars24, kScalars24)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_VectorScalarsInTurn);
BENCHMARK(BM_ReopenTryOnAMissingDevice)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StepWhileDownWithReopen)->Repetitions(5)->ReportAggregatesOnly(true);

bool plain_coder_agrees() {
    // "<QfKT>" is what the block sends for the value 65 with the format b.
    std::vector<uint8_t> p = payload_of(1);
    p[0] = 65;
    const uint16_t crc = plain_crc(p.data(), 1);
    p[1] = static_cast<uint8_t>(crc);
    p[2] = static_cast<uint8_t>(crc >> 8);
    char text[8];
    const int n = plain_encode(p.data(), 3, text);
    uint8_t back[3];
    return std::string(text, static_cast<size_t>(n)) == "QfKT" && plain_decode(text, n, back) == 3 &&
           back[0] == 65 && back[1] == p[1] && back[2] == p[2];
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!plain_coder_agrees()) {
        std::fprintf(stderr, "the plain coder does not make the block's frames\n");
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char *what, *step, *work, *in_turn;
        double goal;
    } ratios[] = {{"format b", "BM_MirrorStep/b", "BM_UnavoidableWork/b", "BM_StepAndWorkInTurn/b", 2.0},
                  {"98 bytes as 24 d and one w", "BM_MirrorStep/words98", "BM_UnavoidableWork/payload98",
                   "BM_StepAndWorkInTurn/words98", 1.3},
                  {"98 bytes as 98 b", "BM_MirrorStep/bytes98", "BM_UnavoidableWork/payload98",
                   "BM_StepAndWorkInTurn/bytes98", 1.3}};
    for (const auto &r : ratios) {
        const double apart = reporter.ratio(r.step, r.work);
        const auto turn = reporter.in_turn.find(r.in_turn);
        if (turn != reporter.in_turn.end())
            std::printf("ratio mirror step / unavoidable work, %s: %.2f in turn (the median of %zu runs), %.2f "
                        "from separate medians (goal: at most %.2f)\n",
                        r.what, turn->second, reporter.in_turn_runs[r.in_turn].size(), apart, r.goal);
    }
    const struct {
        const char *what, *on, *off, *in_turn;
    } status_ratios[] = {{"format b", "BM_MirrorStepStatus/b", "BM_MirrorStep/b", "BM_StatusOnOffInTurn/b"},
                         {"98 bytes as 24 d and one w", "BM_MirrorStepStatus/words98", "BM_MirrorStep/words98",
                          "BM_StatusOnOffInTurn/words98"}};
    for (const auto &r : status_ratios) {
        const double apart = reporter.ratio(r.on, r.off);
        const auto turn = reporter.in_turn.find(r.in_turn);
        if (turn != reporter.in_turn.end())
            std::printf("ratio mirror step with the status output / without, %s: %.2f in turn, %.2f from separate "
                        "medians (goal: 1.00 within the noise)\n",
                        r.what, turn->second, apart);
    }
    const auto median = [&reporter](const char *name) {
        const auto it = reporter.median_ns.find(name);
        return it == reporter.median_ns.end() ? 0.0 : it->second;
    };
    // The loopback is a line like the others since the line layer; its step
    // must cost what the mirror's own code did.
    const double step_b = median("BM_MirrorStep/b");
    const double step_words = median("BM_MirrorStep/words98");
    const double step_bytes = median("BM_MirrorStep/bytes98");
    if (step_b > 0)
        std::printf("mirror step through the line layer: format b %.1f ns, 98 bytes as 24 d and one w %.0f ns, "
                    "as 98 b %.0f ns (goal: no worse than before the layer, 40 / 973 / 1297 ns on the development "
                    "machine)\n",
                    step_b, step_words, step_bytes);
    const double vector_ns = median("BM_MirrorStepVector/vector24");
    const double scalars_ns = median("BM_MirrorStep/scalars24");
    const auto vector_turn = reporter.in_turn.find("BM_VectorScalarsInTurn");
    if (vector_ns > 0 && scalars_ns > 0 && vector_turn != reporter.in_turn.end())
        std::printf("mirror step, one port of 24 floats (24f) / 24 scalar ports (f x 24): %.2f in turn, %.2f from "
                    "separate medians, %.0f / %.0f ns (goal: not slower, at most 1.00 within the noise)\n",
                    vector_turn->second, vector_ns / scalars_ns, vector_ns, scalars_ns);
    const double open_ns = median("BM_ReopenTryOnAMissingDevice");
    const double down_ns = median("BM_StepWhileDownWithReopen");
    if (open_ns > 0)
        std::printf("a try at reopening a missing device: %.2f us (goal: microseconds; one every 500 ms at most); "
                    "a step while down between tries: %.0f ns\n",
                    open_ns / 1000.0, down_ns);
    benchmark::Shutdown();
    return 0;
}
