// SPDX-License-Identifier: BSD-3-Clause
// Threaded mode's frame round trip (state update, worker, pseudo-terminal,
// echoing device, worker, output updates until the value is back) beside the
// bare round trip of the same bytes over the same pseudo-terminal between
// two threads. Prints the ratio of the two, and the processor time one
// threaded instance takes per second of wall time while nothing moves.
//
// Also the threaded step as the simulation thread pays it (state update,
// then an output update with nothing arrived) on a line whose device takes
// every frame and answers none, beside the mirror step, in turn.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "test_host.h"

#include "block/link_threaded.h"
#include "block/state.h"
#include "echo_line.h"

namespace {

EchoLine line;

void BM_ThreadedRoundTrip(benchmark::State &state) { block_round_trips(state, line, 1); }

void BM_BareRoundTrip(benchmark::State &state) {
    // One frame of the threaded round trip: the value 65 as a "b" frame.
    const char frame[] = "<QfKT>";
    char piece[240];
    for (auto _ : state) {
        if (write(line.slave, frame, 6) != 6) {
            state.SkipWithError("write failed");
            break;
        }
        ssize_t got = 0;
        long polls = 0;
        do {
            const ssize_t n = read(line.slave, piece, sizeof piece);
            if (n > 0) got += n;
        } while (got < 6 && ++polls < kMostPolls);
        if (polls == kMostPolls) {
            state.SkipWithError("the echo did not come back");
            break;
        }
        benchmark::DoNotOptimize(piece);
    }
}

// The device of the threaded steps: it takes everything and sends nothing.
EchoLine sink;

// Until the worker has taken every frame queued: the batch timed next finds
// the queue as a worker that keeps up leaves it.
bool wait_until_sent(const BlockState *s) {
    auto &tx = const_cast<SerialFIFO &>(s->tx_fifo);
    for (long polls = 0; polls < kMostPolls; ++polls) {
        // Acquire: pairs with the worker's release of the slots it took.
        if (std::atomic_ref<int32_t>(tx.read_pos).load(std::memory_order_acquire) ==
            std::atomic_ref<int32_t>(tx.write_pos).load(std::memory_order_relaxed))
            return true;
        std::this_thread::yield();
    }
    return false;
}

// A batch of threaded steps and a batch of mirror steps per iteration, each
// batch first every other time; "ratio" is threaded over mirror.
void BM_ThreadedStepAndMirrorStepInTurn(benchmark::State &state) {
    host_reset();
    TestBlock threaded(korvane_ipar(sink.slave_path, 115200, 1, "b", "b"), 1, 1);
    TestBlock mirror(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 1);
    threaded.call(4);
    mirror.call(4);
    if (!threaded.work_slot || !mirror.work_slot) {
        state.SkipWithError("a block did not start");
        return;
    }
    const auto *s = static_cast<const BlockState *>(threaded.work_slot);
    threaded.inputs[0] = mirror.inputs[0] = 65;
    constexpr int kBatch = 64;
    const auto batch = [](TestBlock &b) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kBatch; ++k) {
            b.call(2);
            b.call(1);
            benchmark::DoNotOptimize(b.outputs.data());
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    };
    double threaded_ns = 0, mirror_ns = 0;
    // Each iteration's ratio: their median is left alone by the iterations
    // that another process's turn on the processor lengthened.
    std::vector<double> ratios;
    bool threaded_first = true;
    for (auto _ : state) {
        if (!wait_until_sent(s)) {
            state.SkipWithError("the worker did not send the frames");
            break;
        }
        double t = 0, m = 0;
        if (threaded_first) {
            t = batch(threaded);
            m = batch(mirror);
        } else {
            m = batch(mirror);
            t = batch(threaded);
        }
        threaded_ns += t;
        mirror_ns += m;
        if (m > 0) ratios.push_back(t / m);
        threaded_first = !threaded_first;
    }
    if (mirror.outputs[0] != 65) state.SkipWithError("the mirror's outputs do not follow its inputs");
    const LinkCounters c = link_counters(s);
    if (c.frames_dropped != 0 || c.frames_discarded != 0) state.SkipWithError("the threaded block dropped frames");
    threaded.call(5);
    mirror.call(5);
    const double steps = static_cast<double>(state.iterations()) * kBatch;
    state.counters["threaded_ns"] = threaded_ns / steps;
    state.counters["mirror_ns"] = mirror_ns / steps;
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["ratio"] = ratios[ratios.size() / 2];
    }
}

BENCHMARK(BM_ThreadedRoundTrip)->UseRealTime();
BENCHMARK(BM_ThreadedStepAndMirrorStepInTurn)->Repetitions(5);
BENCHMARK(BM_BareRoundTrip)->UseRealTime();

// Console output as usual, plus the time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> real_ns;
    std::vector<double> step_ratios;   // BM_ThreadedStepAndMirrorStepInTurn's, one a repetition
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            real_ns[r.benchmark_name()] = r.GetAdjustedRealTime();
            const auto ratio = r.counters.find("ratio");
            if (r.run_name.function_name == "BM_ThreadedStepAndMirrorStepInTurn" && ratio != r.counters.end())
                step_ratios.push_back(ratio->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double seconds_of(const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
double seconds_of(const timespec &t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

// Processor time of one threaded instance left to itself for a second: its
// worker's own clock, and the whole process's (whose other threads sleep).
void report_idle_cost(const char *what, const std::string &port) {
    TestBlock b(korvane_ipar(port, 115200, 1, "b", "b"), 1, 1);
    b.call(4);
    if (!b.work_slot) {
        std::printf("%s: block did not start\n", what);
        return;
    }
    const auto *s = static_cast<const BlockState *>(b.work_slot);
    pthread_t worker;
    std::memcpy(&worker, &worker_of(s)->thread.handle, sizeof worker);
    clockid_t clock;
    timespec worker_start{}, worker_end{};
    const bool have_clock = pthread_getcpuclockid(worker, &clock) == 0 &&
                            clock_gettime(clock, &worker_start) == 0;
    const double process_start = process_cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double process = process_cpu_seconds() - process_start;
    const bool worker_read = have_clock && clock_gettime(clock, &worker_end) == 0;
    b.call(5);
    if (worker_read)
        std::printf("%s: worker %.2f s, process %.2f s of processor per second of wall time\n", what,
                    (seconds_of(worker_end) - seconds_of(worker_start)) / wall, process / wall);
    else
        std::printf("%s: process %.2f s of processor per second of wall time\n", what,
                    process / wall);
}

// The engine's end of a run with many threaded blocks: every ending, one
// after the other, as the engine makes them.
void report_many_endings(int blocks) {
    std::vector<std::unique_ptr<TestBlock>> all;
    for (int i = 0; i < blocks; ++i) {
        all.push_back(std::make_unique<TestBlock>(korvane_ipar("mirror", 115200, 1, "b", "b"), 1, 1));
        all.back()->call(4);
        all.back()->step();
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto &b : all) b->call(5);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("ending %d threaded blocks: %.2f s (goal: about 0.3 s; before: 20.9 s, 300 ms each in turn)\n",
                blocks, took);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    sink.echo = false;
    if (!line.start() || !sink.start()) {
        std::fprintf(stderr, "cannot open a pseudo-terminal\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto threaded = reporter.real_ns.find("BM_ThreadedRoundTrip/real_time");
    const auto bare = reporter.real_ns.find("BM_BareRoundTrip/real_time");
    if (threaded != reporter.real_ns.end() && bare != reporter.real_ns.end() && bare->second > 0)
        std::printf("threaded round trip / bare round trip: %.2fx (goal: within 1.50x)\n",
                    threaded->second / bare->second);
    if (!reporter.step_ratios.empty()) {
        std::vector<double> r = reporter.step_ratios;
        std::sort(r.begin(), r.end());
        std::printf("ratio threaded step (nothing arrived) / mirror step, format b: %.2f, the median of %zu runs "
                    "in turn (goal: at most 1.50)\n",
                    r[r.size() / 2], r.size());
    }
    report_idle_cost("threaded instance on an idle line", line.slave_path);
    report_idle_cost("threaded mirror instance", "mirror");
    report_many_endings(64);
    line.finish();
    sink.finish();
    benchmark::Shutdown();
    return 0;
}
