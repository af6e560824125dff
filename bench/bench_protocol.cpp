// SPDX-License-Identifier: BSD-3-Clause
// The protocol core beside the peers a C++ engineer would reach for: the
// frame CRC over a 98-byte payload beside Boost.CRC with the same
// parameters, the base64 stream coder on a 100-byte body, and the byte queue
// on one thread and between two threads beside boost's spsc_queue. Prints
// the ratios at the end.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/crc.hpp>
#include <boost/lockfree/spsc_queue.hpp>

#include "fifo/fifo.h"
#include "median_reporter.h"
#include "korvane.h"
#include "protocol/fields.h"
#include "protocol/frame.h"

namespace {

// Boost takes the initial remainder unreflected: 0x65C2 is the frame's 0x43A6
// with its bits in reverse order, and gives the same CRC (same cost per byte).
using BoostCrc = boost::crc_optimal<16, 0x1021, 0x65C2, 0, true, true>;
using BoostQueue = boost::lockfree::spsc_queue<uint8_t, boost::lockfree::capacity<SERIAL_FIFO_SLOTS>>;

std::array<uint8_t, kPayloadBuffer> test_bytes() {
    std::array<uint8_t, kPayloadBuffer> bytes{};
    uint32_t x = 2463534242u;
    for (auto &b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

const std::array<uint8_t, kPayloadBuffer> kBytes = test_bytes();

// ---- CRC -----------------------------------------------------------------

// The payload CRC as the transmit and receive paths compute it.
void BM_CrcPayload98(benchmark::State &state) {
    for (auto _ : state) {
        const uint8_t *p = kBytes.data();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(payload_crc(p, kPayloadMax));
    }
    state.SetBytesProcessed(state.iterations() * kPayloadMax);
}

// The exported one-byte update, called once a byte from outside the library.
void BM_CrcExportedPerByte98(benchmark::State &state) {
    for (auto _ : state) {
        const uint8_t *p = kBytes.data();
        benchmark::DoNotOptimize(p);
        uint16_t crc = KORVANE_CRC_INIT;
        for (int i = 0; i < kPayloadMax; ++i) crc = base64comm_crc(crc, p[i]);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * kPayloadMax);
}

void BM_BoostCrc98(benchmark::State &state) {
    for (auto _ : state) {
        const uint8_t *p = kBytes.data();
        benchmark::DoNotOptimize(p);
        BoostCrc crc;
        crc.process_bytes(p, kPayloadMax);
        benchmark::DoNotOptimize(crc.checksum());
    }
    state.SetBytesProcessed(state.iterations() * kPayloadMax);
}

// ---- base64 stream coder ---------------------------------------------------

void BM_Base64Encode100(benchmark::State &state) {
    uint8_t body[kPayloadBuffer];
    for (size_t i = 0; i < kPayloadBuffer; ++i) body[i] = kBytes[i];
    char text[4 * ((kPayloadBuffer + 2) / 3)];
    binarysource coder;
    for (auto _ : state) {
        binarysource_init(&coder, body, kPayloadBuffer);
        int n = 0;
        while (binarysource_getnextbase64(&coder, &text[n]) == 0) ++n;
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * kPayloadBuffer);
}

void BM_Base64Decode100(benchmark::State &state) {
    uint8_t body[kPayloadBuffer];
    for (size_t i = 0; i < kPayloadBuffer; ++i) body[i] = kBytes[i];
    char text[4 * ((kPayloadBuffer + 2) / 3)];
    binarysource coder;
    binarysource_init(&coder, body, kPayloadBuffer);
    int n = 0;
    while (binarysource_getnextbase64(&coder, &text[n]) == 0) ++n;
    uint8_t out[kPayloadBuffer];
    for (auto _ : state) {
        binarysource_init(&coder, out, kPayloadBuffer);
        for (int i = 0; i < n; ++i) binarysource_putnextbase64(&coder, static_cast<uint8_t>(text[i]));
        benchmark::DoNotOptimize(out);
    }
    if (binarysource_getlength(&coder) != kPayloadBuffer) state.SkipWithError("decoded the wrong length");
    state.SetBytesProcessed(state.iterations() * kPayloadBuffer);
}

// ---- judging frames --------------------------------------------------------

// "<base64>" of a good frame of `size` payload bytes.
std::string good_frame(int size) {
    uint8_t body[kPayloadBuffer];
    for (int i = 0; i < size; ++i) body[i] = kBytes[static_cast<size_t>(i)];
    const uint16_t crc = payload_crc(body, size);
    body[size] = static_cast<uint8_t>(crc);
    body[size + 1] = static_cast<uint8_t>(crc >> 8);
    binarysource coder;
    binarysource_init(&coder, body, static_cast<uint16_t>(size + 2));
    std::string frame = "<";
    char ch;
    while (binarysource_getnextbase64(&coder, &ch) == BINARYSOURCE_DONE) frame.push_back(ch);
    return frame + ">";
}

// One good frame judged, handed over alone (as the loopback and many a
// device's read leave it, judged without the scan's loop) or in two pieces
// (the scan's loop); "b" and 98 bytes of "b".
void BM_JudgeFrame(benchmark::State &state, int size, bool alone) {
    const std::string letters(static_cast<size_t>(size), 'b');
    const FormatBuffer buffer = format_buffer_flat(letters.c_str());
    const FrameFormat format = buffer.frame();
    const std::string frame = good_frame(size);
    const auto *bytes = reinterpret_cast<const uint8_t *>(frame.data());
    const int n = static_cast<int>(frame.size());
    const int first = alone ? n : n / 2;
    uint8_t payload[kPayloadBuffer], newest[kPayloadBuffer];
    binarysource decoder;
    binarysource_init(&decoder, payload, kPayloadBuffer);
    FrameTally tally{};
    benchmark::IterationCount passed = 0;
    for (auto _ : state) {
        passed += frame_judge(format, bytes, first, &decoder, payload, newest, &tally);
        if (!alone) passed += frame_judge(format, bytes + first, n - first, &decoder, payload, newest, &tally);
        benchmark::DoNotOptimize(newest);
    }
    if (passed != state.iterations()) state.SkipWithError("a good frame did not pass");
}

// ---- byte queue on one thread ----------------------------------------------

void BM_FifoWriteReadOneThread(benchmark::State &state) {
    auto fifo = std::make_unique<SerialFIFO>();
    SerialFIFOInit(fifo.get());
    uint8_t in = 0, out = 0;
    for (auto _ : state) {
        SerialFIFOWrite(fifo.get(), &in);
        SerialFIFORead(fifo.get(), &out);
        ++in;
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations());
}

void BM_BoostQueuePushPopOneThread(benchmark::State &state) {
    auto queue = std::make_unique<BoostQueue>();
    uint8_t in = 0, out = 0;
    for (auto _ : state) {
        queue->push(in);
        queue->pop(out);
        ++in;
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations());
}

// ---- byte queue between two threads -----------------------------------------

constexpr uint32_t kBytesPerRun = 1u << 22;


// One writer thread (this one) and one reader thread move kBytesPerRun
// bytes; the reader sums them so that each byte is really taken. Returns the
// nanoseconds taken, or -1 when a byte was lost or changed.
template <class Push, class Pop>
double move_bytes(Push push, Pop pop) {
    std::atomic<bool> go{false};
    uint64_t sum = 0;
    // The reader takes its own copy of `pop`: read through the capture, it
    // would share a cache line of the writer's stack.
    std::thread reader([&go, &sum, pop] {
        // Acquire: pairs with the release below, so both start together.
        while (!go.load(std::memory_order_acquire)) {
        }
        uint8_t b;
        uint64_t s = 0;
        for (uint32_t got = 0; got < kBytesPerRun;) {
            if (pop(b)) {
                s += b;
                ++got;
            }
        }
        sum = s;
    });
    const auto t0 = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);  // release: see the acquire above
    for (uint32_t i = 0; i < kBytesPerRun; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        while (!push(b)) {
        }
    }
    reader.join();
    const auto t1 = std::chrono::steady_clock::now();
    const uint64_t expected = static_cast<uint64_t>(kBytesPerRun / 256) * (255 * 256 / 2);
    return sum == expected ? std::chrono::duration<double, std::nano>(t1 - t0).count() : -1.0;
}

struct Queues {
    std::unique_ptr<SerialFIFO> fifo = std::make_unique<SerialFIFO>();
    std::unique_ptr<BoostQueue> boost = std::make_unique<BoostQueue>();
    Queues() { SerialFIFOInit(fifo.get()); }

    // The queue's own operations, as the library's paths use them.
    double ours() {
        SerialFIFO *f = fifo.get();
        return move_bytes([f](uint8_t b) { return fifo_write(f, b) == 0; },
                          [f](uint8_t &b) { return fifo_read(f, &b) == 0; });
    }
    // The same through the exported C functions: a call a byte.
    double exported() {
        SerialFIFO *f = fifo.get();
        return move_bytes([f](uint8_t b) { return SerialFIFOWrite(f, &b) == 0; },
                          [f](uint8_t &b) { return SerialFIFORead(f, &b) == 0; });
    }
    double peer() {
        BoostQueue *q = boost.get();
        return move_bytes([q](uint8_t b) { return q->push(b); }, [q](uint8_t &b) { return q->pop(b); });
    }
};

template <double (Queues::*run)()>
void BM_TwoThreads(benchmark::State &state) {
    Queues q;
    for (auto _ : state) {
        const double ns = (q.*run)();
        if (ns < 0) {
            state.SkipWithError("bytes were lost or changed");
            return;
        }
        state.SetIterationTime(ns * 1e-9);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytesPerRun);
}

void BM_FifoTwoThreads(benchmark::State &state) { BM_TwoThreads<&Queues::ours>(state); }
void BM_FifoExportedTwoThreads(benchmark::State &state) { BM_TwoThreads<&Queues::exported>(state); }
void BM_BoostQueueTwoThreads(benchmark::State &state) { BM_TwoThreads<&Queues::peer>(state); }

// Both queues in turn, one run of each per iteration, so that a change in
// the machine's load between two separate runs does not show in the ratio.
void BM_TwoThreadsInTurn(benchmark::State &state) {
    Queues q;
    double ours_ns = 0, peer_ns = 0;
    for (auto _ : state) {
        const double a = q.ours(), b = q.peer();
        if (a < 0 || b < 0) {
            state.SkipWithError("bytes were lost or changed");
            return;
        }
        ours_ns += a;
        peer_ns += b;
    }
    // Throughput ratio: the peer's time over ours.
    if (ours_ns > 0) state.counters["ratio"] = peer_ns / ours_ns;
}

// Repeated, and compared by their medians.
BENCHMARK(BM_CrcPayload98)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CrcExportedPerByte98)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BoostCrc98)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Base64Encode100)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Base64Decode100)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_JudgeFrame, b_alone, 1, true)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_JudgeFrame, b_in_two_pieces, 1, false)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_JudgeFrame, bytes98_alone, 98, true)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_JudgeFrame, bytes98_in_two_pieces, 98, false)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FifoWriteReadOneThread)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BoostQueuePushPopOneThread)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FifoTwoThreads)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FifoExportedTwoThreads)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BoostQueueTwoThreads)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TwoThreadsInTurn)->Iterations(15);


bool same_crc() {
    BoostCrc crc;
    crc.process_bytes(kBytes.data(), kPayloadMax);
    return crc.checksum() == payload_crc(kBytes.data(), kPayloadMax);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!same_crc()) {
        std::fprintf(stderr, "the frame CRC and Boost.CRC disagree\n");
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double crc = reporter.ratio("BM_CrcPayload98", "BM_BoostCrc98");
    const double crc_exported = reporter.ratio("BM_CrcExportedPerByte98", "BM_BoostCrc98");
    const double one_thread = reporter.ratio("BM_FifoWriteReadOneThread", "BM_BoostQueuePushPopOneThread");
    const double two = reporter.ratio("BM_FifoTwoThreads", "BM_BoostQueueTwoThreads");
    const double two_exported = reporter.ratio("BM_FifoExportedTwoThreads", "BM_BoostQueueTwoThreads");
    if (crc > 0) std::printf("ratio payload CRC time / Boost.CRC time: %.2f (goal: at most 1.20)\n", crc);
    if (crc_exported > 0)
        std::printf("ratio exported per-byte CRC time / Boost.CRC time: %.2f (a call a byte; for information)\n",
                    crc_exported);
    if (one_thread > 0)
        std::printf("ratio queue write+read time / spsc_queue push+pop time, one thread: %.2f\n", one_thread);
    const auto in_turn = reporter.in_turn.find("BM_TwoThreadsInTurn");
    if (in_turn != reporter.in_turn.end())
        std::printf("ratio queue throughput / spsc_queue throughput, two threads in turn: %.2f "
                    "(goal: at least 1.00)\n",
                    in_turn->second);
    if (two > 0)
        std::printf("ratio queue throughput / spsc_queue throughput, two threads, separate medians: %.2f\n",
                    1.0 / two);
    if (two_exported > 0)
        std::printf("ratio exported-call queue throughput / spsc_queue throughput, two threads: %.2f "
                    "(a call a byte; for information)\n",
                    1.0 / two_exported);
    benchmark::Shutdown();
    return 0;
}
