// SPDX-License-Identifier: BSD-3-Clause
// One direct-mode step (state update, then output updates until the echo of
// its frame is back) against an echoing device on a pseudo-terminal, beside
// a bare loop of the same system calls on the same pseudo-terminal: write,
// drain, and reads until the echo is back. Prints the ratio of the two.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "test_host.h"

#include "block/state.h"
#include "echo_line.h"

namespace {

EchoLine line;

void BM_DirectModeStep(benchmark::State &state) { block_round_trips(state, line, 0); }

void BM_BareSystemCalls(benchmark::State &state) {
    const int fd = open(line.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the line");
        return;
    }
    // The frame the block sends for the value 65, and the reads it makes.
    const char frame[] = "<QfKT>";
    char piece[40];
    for (auto _ : state) {
        if (write(fd, frame, 6) != 6) {
            state.SkipWithError("write failed");
            break;
        }
        tcdrain(fd);
        ssize_t got = 0;
        long polls = 0;
        do {
            ssize_t n;
            while ((n = read(fd, piece, sizeof piece)) > 0) got += n;
        } while (got < 6 && ++polls < kMostPolls);
        if (polls == kMostPolls) {
            state.SkipWithError("the echo did not come back");
            break;
        }
        benchmark::DoNotOptimize(piece);
    }
    close(fd);
}

// Both in turn, one of each per iteration, the bare calls on the block's own
// descriptor: load on the machine then falls on the two alike.
void BM_DirectAndBareInTurn(benchmark::State &state) {
    TestBlock b(korvane_ipar(line.slave_path, 115200, 0, "b", "b"), 1, 1);
    b.call(4);
    if (!b.work_slot) {
        state.SkipWithError("block did not start");
        return;
    }
    const int fd = static_cast<int>(static_cast<BlockState *>(b.work_slot)->port.handle);
    const char frame[] = "<QfKT>";
    char piece[40];
    int value = 0;
    double direct_ns = 0, bare_ns = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        value = value % 250 + 1;
        b.inputs[0] = value;
        b.call(2);
        long polls = 0;
        do b.call(1);
        while (b.outputs[0] != value && ++polls < kMostPolls);
        const auto t1 = std::chrono::steady_clock::now();
        if (write(fd, frame, 6) != 6) polls = kMostPolls;
        tcdrain(fd);
        ssize_t got = 0;
        do {
            ssize_t n;
            while ((n = read(fd, piece, sizeof piece)) > 0) got += n;
        } while (got < 6 && ++polls < kMostPolls);
        const auto t2 = std::chrono::steady_clock::now();
        if (polls >= kMostPolls) {
            state.SkipWithError("the echo did not come back");
            break;
        }
        direct_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        bare_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    b.call(5);
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && bare_ns > 0) {
        state.counters["direct_ns"] = direct_ns / n;
        state.counters["bare_ns"] = bare_ns / n;
        state.counters["ratio"] = direct_ns / bare_ns;
    }
}

// Repeated, and compared by their medians: the times depend on when the
// device thread gets a core, which other load on the machine shifts.
BENCHMARK(BM_DirectModeStep)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareSystemCalls)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_DirectAndBareInTurn)->UseRealTime();

// Console output as usual, plus the median time of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> real_ns;
    double in_turn_ratio = 0;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            const auto ratio = r.counters.find("ratio");
            if (!r.error_occurred && ratio != r.counters.end()) in_turn_ratio = ratio->second;
        }
        for (const Run &r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                real_ns[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!line.start()) {
        std::fprintf(stderr, "cannot open a pseudo-terminal\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    line.finish();
    const auto step = reporter.real_ns.find("BM_DirectModeStep");
    const auto bare = reporter.real_ns.find("BM_BareSystemCalls");
    if (step != reporter.real_ns.end() && bare != reporter.real_ns.end() && bare->second > 0)
        std::printf("direct-mode step / bare system calls, medians of separate runs: %.2fx\n",
                    step->second / bare->second);
    if (reporter.in_turn_ratio > 0)
        std::printf("direct-mode step / bare system calls, in turn: %.2fx (goal: within 1.20x)\n",
                    reporter.in_turn_ratio);
    benchmark::Shutdown();
    return 0;
}
