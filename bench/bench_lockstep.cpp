// SPDX-License-Identifier: BSD-3-Clause
// One round trip with the wait for the answer (a state update, then one
// output update that waits for the echo of its frame) against an echoing
// device on a pseudo-terminal, in direct and threaded mode, beside the bare
// loop of the same bytes on a second such line: write the frame, then poll
// until its echo is read. The two take turns, one of each per iteration, so
// that load on the machine falls on both alike; the medians of each
// iteration's times are compared against their goals.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "test_host.h"

#include "echo_line.h"
#include "median_reporter.h"

namespace {

EchoLine block_line;
EchoLine bare_line;

constexpr int kWaitMs = 100;

double p50(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The bare loop: write, then poll and read until the six characters are back.
bool bare_round_trip(int fd) {
    const char frame[] = "<QfKT>";
    char piece[64];
    if (write(fd, frame, 6) != 6) return false;
    ssize_t got = 0;
    while (got < 6) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0) return false;
        const ssize_t n = read(fd, piece, sizeof piece);
        if (n > 0) got += n;
    }
    return true;
}

// The parameters of a block on `line` that waits `wait_ms` for each answer.
std::vector<int> waiting_ipar(const EchoLine &line, int threaded, const char *out, int wait_ms) {
    std::vector<int> ipar = korvane_ipar(line.slave_path, 115200, threaded, "b", out, 4);
    ipar.push_back(wait_ms);
    return ipar;
}

// Starts the block and makes its first output update; false, said to the
// benchmark, when it did not start.
bool started(TestBlock &b, benchmark::State &state) {
    b.call(4);
    if (!b.work_slot) {
        state.SkipWithError("block did not start");
        return false;
    }
    b.call(1);
    return true;
}

void lockstep_in_turn(benchmark::State &state, int threaded) {
    TestBlock b(waiting_ipar(block_line, threaded, "b", kWaitMs), 1, 1);
    if (!started(b, state)) return;
    std::vector<double> ours, bare;
    ours.reserve(1 << 16);
    bare.reserve(1 << 16);
    int value = 0;
    for (auto _ : state) {
        value = value % 250 + 1;
        b.inputs[0] = value;
        const auto t0 = std::chrono::steady_clock::now();
        b.call(2);
        b.call(1);
        const auto t1 = std::chrono::steady_clock::now();
        const bool bare_ok = bare_round_trip(bare_line.slave);
        const auto t2 = std::chrono::steady_clock::now();
        if (b.outputs[0] != value || !bare_ok) {
            state.SkipWithError("an echo did not come back within the wait");
            break;
        }
        ours.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
    }
    b.call(5);
    const double ours_p50 = p50(ours), bare_p50 = p50(bare);
    if (bare_p50 > 0) {
        state.counters["lockstep_p50_ns"] = ours_p50;
        state.counters["bare_p50_ns"] = bare_p50;
        state.counters["ratio"] = ours_p50 / bare_p50;
    }
}

// A device that never answers: how far past the wait each output update
// returns.
constexpr int kSlowWaitMs = 20;
double silent_overshoot_ms[2];

void silent_device(benchmark::State &state, int threaded) {
    TestBlock b(waiting_ipar(bare_line, threaded, "bb", kSlowWaitMs), 1, 2);
    if (!started(b, state)) return;
    double longest_ms = 0;
    for (auto _ : state) {
        b.call(2);
        const auto t0 = std::chrono::steady_clock::now();
        b.call(1);
        longest_ms = std::max(longest_ms,
                              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    b.call(5);
    silent_overshoot_ms[threaded] = longest_ms - kSlowWaitMs;
    state.counters["longest_ms"] = longest_ms;
}

// The echo of a "b" frame is the wrong length for "bb": never an answer.
void BM_DirectSilentDevice(benchmark::State &state) { silent_device(state, 0); }
void BM_ThreadedSilentDevice(benchmark::State &state) { silent_device(state, 1); }

void BM_DirectLockstepAndBareInTurn(benchmark::State &state) { lockstep_in_turn(state, 0); }
void BM_ThreadedLockstepAndBareInTurn(benchmark::State &state) { lockstep_in_turn(state, 1); }

BENCHMARK(BM_DirectLockstepAndBareInTurn)->UseRealTime();
BENCHMARK(BM_ThreadedLockstepAndBareInTurn)->UseRealTime();
BENCHMARK(BM_DirectSilentDevice)->UseRealTime()->Iterations(50);
BENCHMARK(BM_ThreadedSilentDevice)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!block_line.start() || !bare_line.start()) {
        std::fprintf(stderr, "cannot open a pseudo-terminal\n");
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    block_line.finish();
    bare_line.finish();
    const struct {
        const char *name, *mode;
        double goal;
    } figures[] = {{"BM_DirectLockstepAndBareInTurn", "direct", 1.2}, {"BM_ThreadedLockstepAndBareInTurn", "threaded", 1.5}};
    for (const auto &f : figures) {
        const auto r = reporter.in_turn.find(f.name);
        if (r != reporter.in_turn.end())
            std::printf("%s lockstep round trip / bare write-then-poll on a pty: p50 %.2fx (goal: at most %.2fx)\n",
                        f.mode, r->second, f.goal);
    }
    const char *modes[] = {"direct", "threaded"};
    for (int threaded : {0, 1})
        std::printf("%s, a device slower than the wait of %d ms: the longest of 50 output updates returned %.2f ms "
                    "after it (goal: within 5 ms)\n",
                    modes[threaded], kSlowWaitMs, silent_overshoot_ms[threaded]);
    benchmark::Shutdown();
    return 0;
}
