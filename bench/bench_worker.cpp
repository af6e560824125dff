// SPDX-License-Identifier: BSD-3-Clause
// What threaded mode's worker costs and how quickly it answers, each figure
// beside its goal and the figure before the worker learnt to sleep:
//   - processor time of one idle threaded instance, and of eight together;
//   - processor time of one instance at 100 frames per second each way;
//   - round trip p50 and p99 against the bare two-thread round trip of the
//     same bytes over the same pseudo-terminal, run in turn;
//   - how soon a sleeping worker acts: a frame queued while it sleeps going
//     out, and an ending closing its port.
// Processor time is read from the threads' own clocks (the worker's, and the
// simulation thread's for the block's calls), never from a timed loop.
// Takes no options (it ignores the benchmark options bench.sh passes).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"

#include "block/link_threaded.h"
#include "block/state.h"
#include "echo_line.h"
#include "protocol/fields.h"
#include "protocol/frame.h"

namespace {

using Clock = std::chrono::steady_clock;

// A pseudo-terminal whose slave the block opens by its path; the master is
// the device's end.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slave_path;
};

bool pty_open(Pty *p) {
    char name[256];
    if (openpty(&p->master, &p->slave, name, nullptr, nullptr) != 0) return false;
    termios t{};
    tcgetattr(p->slave, &t);
    cfmakeraw(&t);
    tcsetattr(p->slave, TCSANOW, &t);
    p->slave_path = name;
    return true;
}

void pty_close(Pty *p) {
    if (p->slave >= 0) close(p->slave);
    if (p->master >= 0) close(p->master);
    p->slave = p->master = -1;
}

void write_all(int fd, const std::string &bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

double seconds_of(const timespec &t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

double clock_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return seconds_of(t);
}

// The clock of a block's worker thread; false when it cannot be had.
bool worker_clock(TestBlock &b, clockid_t *clock) {
    const auto *s = static_cast<const BlockState *>(b.work_slot);
    if (!s) return false;
    pthread_t worker;
    std::memcpy(&worker, &worker_of(s)->thread.handle, sizeof worker);
    return pthread_getcpuclockid(worker, clock) == 0;
}

bool wait_up(TestBlock &b) {
    const auto *s = static_cast<const BlockState *>(b.work_slot);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (link_status(s) != kLinkUp)
        if (Clock::now() > deadline) return false;
    // Past its first cycles and into its first sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

// n threaded instances, each on its own pseudo-terminal with nothing on the
// line, left alone for `seconds`: their workers' processor time per second of
// wall time, as a percentage of one core.
double idle_percent(int n, double seconds) {
    std::vector<Pty> lines(static_cast<size_t>(n));
    std::vector<std::unique_ptr<TestBlock>> blocks;
    std::vector<clockid_t> clocks;
    double result = -1;
    for (Pty &p : lines)
        if (!pty_open(&p)) goto done;
    for (Pty &p : lines) {
        blocks.push_back(std::make_unique<TestBlock>(korvane_ipar(p.slave_path, 115200, 1, "b", "b"), 1, 1));
        blocks.back()->call(4);
        clockid_t c;
        if (!blocks.back()->work_slot || !wait_up(*blocks.back()) || !worker_clock(*blocks.back(), &c)) goto done;
        clocks.push_back(c);
    }
    {
        double before = 0, after = 0;
        for (clockid_t c : clocks) before += clock_seconds(c);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        for (clockid_t c : clocks) after += clock_seconds(c);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        result = (after - before) / wall * 100;
    }
done:
    for (auto &b : blocks) b->call(5);
    for (Pty &p : lines) pty_close(&p);
    return result;
}

// The frame the transmit path makes of `values` under `format`.
std::string frame_of(const char *format, std::vector<double> values) {
    std::vector<void *> ports;
    for (double &v : values) ports.push_back(&v);
    uint8_t payload[kPayloadBuffer];
    binarysource encoder;
    SerialFIFO fifo;
    SerialFIFOInit(&fifo);
    frame_send(format_buffer_flat(format).frame(), ports.data(), payload, &encoder, &fifo);
    std::string out;
    uint8_t byte;
    while (SerialFIFORead(&fifo, &byte) == 0) out.push_back(static_cast<char>(byte));
    return out;
}

void sleep_until(timespec *at, long step_ns) {
    at->tv_nsec += step_ns;
    while (at->tv_nsec >= 1000000000L) {
        at->tv_nsec -= 1000000000L;
        ++at->tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, at, nullptr) != 0) {
    }
}

struct PacedResult {
    double block_percent = -1;   // worker and the simulation thread's calls
    double worker_percent = -1;
    long device_got = 0;         // characters the device received
    long sent = 0;               // frames each way
    bool last_frame_seen = false;
};

// One instance with format dwbf both ways at `rate` frames per second each
// way: the simulation thread steps at that rate, a device thread sends its
// own frames at that rate and takes in the block's.
PacedResult paced(int rate, double seconds) {
    PacedResult r;
    Pty pty;
    if (!pty_open(&pty)) return r;
    const char *format = "dwbf";
    const long step_ns = 1000000000L / rate;
    const long frames = static_cast<long>(seconds * rate);
    std::vector<std::string> device_frames;
    for (long i = 0; i < frames; ++i)
        device_frames.push_back(frame_of(format, {static_cast<double>(i), 7.0, 9.0, 0.5}));
    std::atomic<bool> stop{false};
    std::atomic<long> device_got{0};
    std::thread device([&] {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        char buf[512];
        long i = 0;
        while (!stop.load()) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long wait_ms = ((next.tv_sec - now.tv_sec) * 1000000000L + (next.tv_nsec - now.tv_nsec)) / 1000000;
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, wait_ms > 0 ? static_cast<int>(wait_ms) : 0) > 0) {
                const ssize_t n = read(pty.master, buf, sizeof buf);
                if (n > 0) device_got += n;
                continue;
            }
            if (i < frames) write_all(pty.master, device_frames[static_cast<size_t>(i++)]);
            next.tv_nsec += step_ns;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
        }
    });
    TestBlock b(korvane_ipar(pty.slave_path, 115200, 1, format, format), 4, 4);
    b.call(4);
    clockid_t worker;
    if (b.work_slot && wait_up(b) && worker_clock(b, &worker)) {
        const double w0 = clock_seconds(worker);
        const double s0 = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
        const auto start = Clock::now();
        timespec at{};
        clock_gettime(CLOCK_MONOTONIC, &at);
        for (long i = 0; i < frames; ++i) {
            b.inputs = {static_cast<double>(i), 1.0, 2.0, 0.25};
            b.call(1);
            b.call(2);
            sleep_until(&at, step_ns);
        }
        b.call(1);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double worker_s = clock_seconds(worker) - w0;
        const double sim_s = clock_seconds(CLOCK_THREAD_CPUTIME_ID) - s0;
        r.worker_percent = worker_s / wall * 100;
        r.block_percent = (worker_s + sim_s) / wall * 100;
        r.sent = frames;
        // The device's frames run a step behind the block's; the last one
        // or the one before must have come through.
        r.last_frame_seen = b.outputs[0] >= static_cast<double>(frames - 3);
    }
    if (b.work_slot) b.call(5);
    stop = true;
    device.join();
    r.device_got = device_got.load();
    pty_close(&pty);
    return r;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[at];
}

struct RoundTrips {
    std::vector<double> threaded_us, bare_us;
};

// Round trips of one "b" frame, the block's and the bare ones in turn, on one
// echoing pseudo-terminal. The block is started and ended for each of its
// turns: while it runs its worker reads the line, the bare turn's echoes too.
// Round trips of each turn not timed, at its start (about 20 ms of them).
constexpr int kWarmUpTrips = 500;

bool round_trips(RoundTrips *out, int rounds, int per_round) {
    EchoLine line;
    if (!line.start()) return false;
    const char frame[] = "<QfKT>";
    char piece[240];
    int value = 0;
    bool ok = true;
    for (int round = 0; ok && round < rounds; ++round) {
        {
            TestBlock b(korvane_ipar(line.slave_path, 115200, 1, "b", "b"), 1, 1);
            b.call(4);
            ok = b.work_slot && wait_up(b);
            // Untimed round trips first, as for the bare turn: right after a
            // thread has slept, this machine's scheduler queues threads woken
            // next (the pty's kernel work, the echo) behind it once it spins,
            // for a whole tick; that is the host's, not either loop's.
            for (int i = -kWarmUpTrips; ok && i < per_round; ++i) {
                value = value % 250 + 1;
                b.inputs[0] = value;
                const auto t0 = Clock::now();
                b.call(2);
                long polls = 0;
                do b.call(1);
                while (b.outputs[0] != value && ++polls < kMostPolls);
                ok = polls < kMostPolls;
                if (i >= 0)
                    out->threaded_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            if (b.work_slot) b.call(5);
        }
        for (int i = -kWarmUpTrips; ok && i < per_round; ++i) {
            const auto t0 = Clock::now();
            ok = write(line.slave, frame, 6) == 6;
            ssize_t got = 0;
            long polls = 0;
            while (ok && got < 6 && ++polls < kMostPolls) {
                const ssize_t n = read(line.slave, piece, sizeof piece);
                if (n > 0) got += n;
            }
            ok = ok && got == 6;
            if (i >= 0) out->bare_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    line.finish();
    return ok;
}

bool worker_asleep(TestBlock &b) {
    auto *s = static_cast<BlockState *>(b.work_slot);
    // Relaxed: only the flag's value is wanted.
    return std::atomic_ref<int32_t>(worker_of(s)->sleeping).load(std::memory_order_relaxed) != 0;
}

// Spins until the worker has said it will sleep, then lets it into its wait.
bool until_asleep(TestBlock &b) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!worker_asleep(b))
        if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return true;
}

// Microseconds from queueing a frame while the worker sleeps to its last
// character at the device, `count` times; empty when one did not come.
std::vector<double> frames_to_a_sleeper(int count) {
    std::vector<double> us;
    Pty pty;
    if (!pty_open(&pty)) return us;
    TestBlock b(korvane_ipar(pty.slave_path, 115200, 1, "b", "b"), 1, 1);
    b.call(4);
    bool ok = b.work_slot && wait_up(b);
    char piece[64];
    for (int i = 0; ok && i < count; ++i) {
        ok = until_asleep(b);
        b.inputs[0] = i % 256;
        const auto queued = Clock::now();
        b.call(2);
        ssize_t got = 0;
        while (ok && got < 6) {
            pollfd p{pty.master, POLLIN, 0};
            ok = poll(&p, 1, 2 * kLinkIdleWaitMs) > 0;
            const ssize_t n = ok ? read(pty.master, piece, sizeof piece) : 0;
            if (n > 0) got += n;
        }
        if (ok) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - queued).count());
    }
    if (b.work_slot) b.call(5);
    pty_close(&pty);
    if (!ok) us.clear();
    return us;
}

// Microseconds from the start of an ending while the worker sleeps to the
// device seeing its port close, `count` times; empty when one did not close.
std::vector<double> endings_of_a_sleeper(int count) {
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        Pty pty;
        if (!pty_open(&pty)) return {};
        TestBlock b(korvane_ipar(pty.slave_path, 115200, 1, "b", "b"), 1, 1);
        b.call(4);
        bool ok = b.work_slot && wait_up(b) && until_asleep(b);
        // Only the worker holds the slave now: its close hangs the line up.
        close(pty.slave);
        pty.slave = -1;
        std::atomic<double> closed_us{-1};
        const auto start = Clock::now();
        std::thread watch([&] {
            pollfd p{pty.master, POLLIN, 0};
            const auto deadline = start + std::chrono::milliseconds(2 * kLinkIdleWaitMs);
            while (Clock::now() < deadline)
                if (poll(&p, 1, 5) > 0 && (p.revents & POLLHUP)) {
                    closed_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                    return;
                }
        });
        if (b.work_slot) b.call(5);
        watch.join();
        pty_close(&pty);
        if (!ok || closed_us.load() < 0) return {};
        us.push_back(closed_us.load());
    }
    return us;
}

}  // namespace

int main() {
    std::printf("bench_worker: threaded mode's worker (figures before it slept in brackets)\n");

    const double one = idle_percent(1, 2.0);
    std::printf("  one idle threaded instance: %.2f %% of one core (goal: at most 1 %%; before: 100 %%)\n", one);

    const double eight = idle_percent(8, 2.0);
    std::printf("  eight idle threaded instances together: %.2f %% of one core (goal: at most 5 %%; before: 800 %%)\n",
                eight);

    const PacedResult p = paced(100, 3.0);
    std::printf("  100 frames/s each way, format dwbf: block %.2f %% of one core, of which the worker %.2f %% "
                "(goal: at most 3 %%; before: about 100 %%)\n",
                p.block_percent, p.worker_percent);
    std::printf("    %ld frames each way; the device took %ld characters; the last frames %s\n", p.sent,
                p.device_got, p.last_frame_seen ? "arrived" : "DID NOT ARRIVE");

    RoundTrips rt;
    if (!round_trips(&rt, 20, 500)) {
        std::printf("  round trips: the echo did not come back\n");
        return 1;
    }
    const double t50 = percentile(rt.threaded_us, 0.50), t99 = percentile(rt.threaded_us, 0.99);
    const double b50 = percentile(rt.bare_us, 0.50), b99 = percentile(rt.bare_us, 0.99);
    std::printf("  round trip, %zu of each in turn: threaded p50 %.1f us, p99 %.1f us; bare p50 %.1f us, p99 %.1f us\n",
                rt.threaded_us.size(), t50, t99, b50, b99);
    const auto over_1ms = [](const std::vector<double> &v) {
        return std::count_if(v.begin(), v.end(), [](double us) { return us > 1000; });
    };
    std::printf("    p90 threaded %.1f us, bare %.1f us; over 1 ms: threaded %ld, bare %ld (the machine's other load shows "
                "here first)\n",
                percentile(rt.threaded_us, 0.90), percentile(rt.bare_us, 0.90),
                static_cast<long>(over_1ms(rt.threaded_us)), static_cast<long>(over_1ms(rt.bare_us)));
    std::printf("  threaded / bare: p50 %.2fx (goal: at most 1.50x; before: 1.05-1.45x), "
                "p99 %.2fx (goal: at most 3x; before: about 3.3 ms against 90 us)\n",
                b50 > 0 ? t50 / b50 : 0, b99 > 0 ? t99 / b99 : 0);

    const std::vector<double> frames = frames_to_a_sleeper(1000);
    if (frames.empty()) {
        std::printf("  frames queued while the worker sleeps: one did not go out\n");
        return 1;
    }
    std::printf("  a frame queued while the worker sleeps: out after p50 %.1f us, p99 %.1f us, slowest %.1f us of %zu "
                "(goal: within 1 ms)\n",
                percentile(frames, 0.50), percentile(frames, 0.99), percentile(frames, 1.0), frames.size());
    const std::vector<double> endings = endings_of_a_sleeper(20);
    if (endings.empty()) {
        std::printf("  endings of a sleeping worker: the port was not closed\n");
        return 1;
    }
    std::printf("  ending a sleeping worker: its port closed after p50 %.2f ms, slowest %.2f ms of %zu "
                "(goal: within 10 ms)\n",
                percentile(endings, 0.50) / 1000, percentile(endings, 1.0) / 1000, endings.size());
    return 0;
}
