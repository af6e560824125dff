// SPDX-License-Identifier: BSD-3-Clause
// korvane-soak: one block in threaded mode against an echoing device on a
// pseudo-terminal, stepped as fast as the line carries frames, for a given
// time. Prints frames sent, echoed, accepted and lost, resident memory at
// the start and the end, and processor time. Not a test: scripts/soak.sh
// runs it, also under valgrind.
//
// The device is the emulator (korvane-device echo) when its program is
// given, else an echo thread of our own on the pty master. The simulation
// side keeps at most --window frames in flight, so that neither queue can
// fill: with the queues never full, no frame may be lost. Each frame
// carries its number, so values can be checked as they come back.
//
//   korvane-soak [--seconds S] [--window N] [--format F] [--device PROGRAM]
//                [--max-growth KIB]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"

#include "block/state.h"
#include "frame_reference.h"
#include "protocol/frame.h"
#include "pty_pair.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double seconds = 10;
    int window = 64;         // 64 frames of the default format: 1.4 KB, a third of a queue
    long max_growth = 256;   // KiB of resident memory the run may gain after warm-up; -1: not checked
    std::string format = "dwbf";
    std::string device;  // program of the emulator; empty: our own echo
};

long resident_kib() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

double cpu_seconds(const rusage &u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The device played by a thread: every character read from the master is
// written back unchanged; frames are counted by their ">".
struct EchoThread {
    Pty pty;
    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::thread thread;

    bool start() {
        if (!pty_open(&pty)) return false;
        thread = std::thread([this] {
            std::string text;
            while (!stop.load(std::memory_order_relaxed)) {  // relaxed: a plain flag, joined after
                text.clear();
                if (fd_read_available(pty.master, &text, std::chrono::milliseconds(20)) == 0) continue;
                fd_write_all(pty.master, text);
                frames.fetch_add(std::count(text.begin(), text.end(), '>'), std::memory_order_relaxed);
            }
        });
        return true;
    }
    long finish() {
        stop = true;
        thread.join();
        pty_close(&pty);
        return frames.load();
    }
};

// The emulator as a child process: its first line on standard output names
// the pty; its summary comes on standard error when it ends.
struct Emulator {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string path;
    rusage usage{};

    bool start(const std::string &program, const std::string &format) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> args = {program, "echo", "--in", format, "--quiet"};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_fd = out[0];
        err_fd = err[0];
        if (rc != 0) return false;
        const std::string line = fd_read_until(out_fd, [](const std::string &t) { return t.find('\n') != std::string::npos; },
                                               std::chrono::seconds(5));
        const std::string tag = "listening on ";
        const size_t at = line.find(tag);
        if (at == std::string::npos) return false;
        path = line.substr(at + tag.size());
        path = path.substr(0, path.find('\n'));
        return !path.empty();
    }
    // Ends it and returns the frames it sent, or -1.
    long finish() {
        if (pid < 0) return -1;
        kill(pid, SIGTERM);
        int status = 0;
        wait4(pid, &status, 0, &usage);
        std::string text;
        while (fd_read_available(err_fd, &text, std::chrono::milliseconds(100)) > 0) {
        }
        close(out_fd);
        close(err_fd);
        long received = -1, accepted = -1, rejected = -1, sent = -1;
        const size_t at = text.rfind("received ");
        if (at != std::string::npos)
            std::sscanf(text.c_str() + at, "received %ld, accepted %ld, rejected %ld, sent %ld", &received, &accepted,
                        &rejected, &sent);
        return sent;
    }
};

int usage() {
    std::fprintf(stderr, "usage: korvane-soak [--seconds S] [--window N] [--format F] [--device PROGRAM] [--max-growth KIB]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--seconds") opt.seconds = std::atof(argv[++i]);
        else if (a == "--window") opt.window = std::atoi(argv[++i]);
        else if (a == "--format") opt.format = argv[++i];
        else if (a == "--device") opt.device = argv[++i];
        else if (a == "--max-growth") opt.max_growth = std::atol(argv[++i]);
        else return usage();
    }
    if (opt.format.empty() || opt.format[0] != 'd' || opt.window < 1) {
        std::fprintf(stderr, "korvane-soak: the format must start with d (the frame number), the window be >= 1\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    EchoThread echo;
    Emulator emulator;
    std::string path, device_name;
    if (!opt.device.empty() && emulator.start(opt.device, opt.format)) {
        path = emulator.path;
        device_name = "korvane-device echo";
    } else {
        if (!opt.device.empty()) std::fprintf(stderr, "korvane-soak: %s did not start; using an echo thread\n", opt.device.c_str());
        if (!echo.start()) {
            std::fprintf(stderr, "korvane-soak: no pseudo-terminal\n");
            return 1;
        }
        path = echo.pty.slave_path;
        device_name = "echo thread";
    }

    const int ports = port_count(opt.format);
    const std::vector<char> letters = [&] {
        std::vector<char> v;
        for (char c : opt.format)
            if (ref::letter_is_value(c)) v.push_back(c);
        return v;
    }();
    // Values that every letter carries unchanged, all made from the number.
    auto values_of = [&](uint32_t n) {
        std::vector<double> v;
        for (size_t k = 0; k < letters.size(); ++k) {
            switch (letters[k]) {
                case 'b': v.push_back((n + k) % 256u); break;
                case 'w': case 'W': v.push_back((n * 3u + k) % 65536u); break;
                case 'f': case 'F': v.push_back(static_cast<double>((n + k) % 1000000u) / 4.0); break;
                default: v.push_back(static_cast<double>(n + k)); break;  // d, D: the number itself first
            }
        }
        return v;
    };

    host_reset();
    TestBlock block(korvane_ipar(path, 115200, 1, opt.format, opt.format), ports, ports);
    for (double &v : block.outputs) v = -1;
    block.call(4);
    auto *s = static_cast<BlockState *>(block.work_slot);
    if (!s) {
        std::fprintf(stderr, "korvane-soak: the block refused to start: %s\n", host_counters().error.c_str());
        return 1;
    }

    rusage u0{};
    getrusage(RUSAGE_SELF, &u0);
    const long rss_init = resident_kib();
    long rss_start = -1;  // after the warm-up: stacks and buffers touched once
    const auto t0 = Clock::now();
    const auto deadline = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds));
    const auto warm = t0 + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(std::min(1.0, opt.seconds / 10)));

    long sent = 0, accepted = 0, wrong = 0;
    long last_seen = -1;
    auto last_progress = Clock::now();
    // One output update, with every good frame it judged counted, the one
    // it shows and the older ones it skipped.
    auto receive = [&] {
        const uint32_t good_before = s->link.tally.accepted;
        block.call(1);
        const long n = static_cast<long>(s->link.tally.accepted - good_before);
        if (n <= 0) return;
        accepted += n;
        last_progress = Clock::now();
        const double first = block.outputs[0];
        if (!(first >= 0 && first < static_cast<double>(sent)) || static_cast<long>(first) <= last_seen ||
            block.outputs != values_of(static_cast<uint32_t>(first))) {
            ++wrong;
            return;
        }
        last_seen = static_cast<long>(first);
    };
    while (Clock::now() < deadline) {
        if (rss_start < 0 && Clock::now() >= warm) rss_start = resident_kib();
        receive();
        // Sends while fewer than the window are in flight; a window that a
        // lost frame has stalled reopens after a second.
        if (sent - accepted < opt.window || Clock::now() - last_progress > std::chrono::seconds(1)) {
            const std::vector<double> v = values_of(static_cast<uint32_t>(sent));
            std::copy(v.begin(), v.end(), block.inputs.begin());
            block.call(2);
            ++sent;
            if (sent - accepted >= opt.window) last_progress = Clock::now();
        }
    }
    // What is still on its way.
    const auto drain_until = Clock::now() + std::chrono::seconds(2);
    while (accepted < sent && Clock::now() < drain_until) {
        receive();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const long rss_end = resident_kib();
    if (rss_start < 0) rss_start = rss_init;
    rusage u1{};
    getrusage(RUSAGE_SELF, &u1);

    const auto end_start = Clock::now();
    block.call(5);
    const double end_ms = std::chrono::duration<double, std::milli>(Clock::now() - end_start).count();
    const long echoed = device_name == "echo thread" ? echo.finish() : emulator.finish();
    const int live = host_counters().live;

    std::printf("soak: %.0f s, threaded mode, format %s, window %d frames, device %s\n", elapsed,
                opt.format.c_str(), opt.window, device_name.c_str());
    std::printf("soak: frames sent %ld (%.0f/s), echoed %ld, accepted %ld, lost %ld, wrong values %ld\n", sent,
                static_cast<double>(sent) / elapsed, echoed, accepted, sent - accepted, wrong);
    std::printf("soak: resident memory after init %ld KiB, after warm-up %ld KiB, at end %ld KiB (%+ld KiB)\n",
                rss_init, rss_start, rss_end, rss_end - rss_start);
    std::printf("soak: processor time %.1f s (user %.1f, system %.1f) over %.1f s",
                cpu_seconds(u1) - cpu_seconds(u0),
                static_cast<double>(u1.ru_utime.tv_sec - u0.ru_utime.tv_sec) +
                    static_cast<double>(u1.ru_utime.tv_usec - u0.ru_utime.tv_usec) / 1e6,
                static_cast<double>(u1.ru_stime.tv_sec - u0.ru_stime.tv_sec) +
                    static_cast<double>(u1.ru_stime.tv_usec - u0.ru_stime.tv_usec) / 1e6,
                elapsed);
    // Some wrappers (valgrind among them) report no usage for the child.
    if (emulator.pid > 0 && cpu_seconds(emulator.usage) > 0)
        std::printf("; the emulator %.1f s", cpu_seconds(emulator.usage));
    std::printf("\nsoak: ending took %.0f ms; state blocks still allocated %d\n", end_ms, live);

    int status = 0;
    if (sent - accepted != 0 || wrong != 0) status = 1;
    if (echoed >= 0 && echoed != sent) status = 1;
    if (live != 0) status = 1;
    if (opt.max_growth >= 0 && rss_end - rss_start > opt.max_growth) status = 1;
    if (status != 0) std::printf("soak: FAILED\n");
    return status;
}
