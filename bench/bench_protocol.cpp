// The protocol core beside the peers a C++ engineer would reach for: the
// frame CRC over a 98-byte payload beside Boost.CRC with the same
// parameters, the base64 stream coder on a 100-byte body, and the byte queue
// on one thread and between two threads beside boost's spsc_queue. Prints
// the ratios at the end.
#include <array>
#include <atomic>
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
#include "korvane.h"
#include "protocol/fields.h"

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

// One writer thread (this one) and one reader thread move kBytesPerRun bytes
// per iteration; the reader sums them so that each byte is really taken.
template <class Push, class Pop>
void two_threads(benchmark::State &state, Push push, Pop pop) {
    uint64_t checked = 0;
    for (auto _ : state) {
        std::atomic<bool> go{false};
        uint64_t sum = 0;
        std::thread reader([&] {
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
        go.store(true, std::memory_order_release);  // release: see the acquire above
        for (uint32_t i = 0; i < kBytesPerRun; ++i) {
            const uint8_t b = static_cast<uint8_t>(i);
            while (!push(b)) {
            }
        }
        reader.join();
        checked += sum;
    }
    benchmark::DoNotOptimize(checked);
    const uint64_t per_run = static_cast<uint64_t>(kBytesPerRun / 256) * (255 * 256 / 2);
    if (checked != per_run * state.iterations()) state.SkipWithError("bytes were lost or changed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytesPerRun);
}

void BM_FifoTwoThreads(benchmark::State &state) {
    auto fifo = std::make_unique<SerialFIFO>();
    SerialFIFOInit(fifo.get());
    SerialFIFO *f = fifo.get();
    two_threads(
        state, [f](uint8_t b) { return SerialFIFOWrite(f, &b) == 0; },
        [f](uint8_t &b) { return SerialFIFORead(f, &b) == 0; });
}

void BM_BoostQueueTwoThreads(benchmark::State &state) {
    auto queue = std::make_unique<BoostQueue>();
    BoostQueue *q = queue.get();
    two_threads(
        state, [q](uint8_t b) { return q->push(b); }, [q](uint8_t &b) { return q->pop(b); });
}

// Repeated, and compared by their medians.
BENCHMARK(BM_CrcPayload98)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CrcExportedPerByte98)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BoostCrc98)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Base64Encode100)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Base64Decode100)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FifoWriteReadOneThread)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BoostQueuePushPopOneThread)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FifoTwoThreads)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BoostQueueTwoThreads)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// Console output as usual, plus the median time of each benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> median_ns;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                median_ns[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double ratio(const char *ours, const char *peer) const {
        const auto a = median_ns.find(ours), b = median_ns.find(peer);
        return a != median_ns.end() && b != median_ns.end() && b->second > 0 ? a->second / b->second : 0;
    }
};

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
    if (crc > 0) std::printf("ratio payload CRC time / Boost.CRC time: %.2f (goal: at most 1.20)\n", crc);
    if (crc_exported > 0)
        std::printf("ratio exported per-byte CRC time / Boost.CRC time: %.2f (a call a byte; for information)\n",
                    crc_exported);
    if (one_thread > 0)
        std::printf("ratio queue write+read time / spsc_queue push+pop time, one thread: %.2f\n", one_thread);
    if (two > 0)
        std::printf("ratio queue throughput / spsc_queue throughput, two threads: %.2f (goal: at least 1.00)\n",
                    1.0 / two);
    benchmark::Shutdown();
    return 0;
}
