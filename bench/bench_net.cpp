// SPDX-License-Identifier: BSD-3-Clause
// The network lines' figures, each printed beside its goal:
//  - a frame's round trip through a threaded block over TCP (and UDP) on the
//    loopback interface, against the bare round trip of the same bytes
//    between two threads over the same kind of socket: p50 and p99;
//  - two frames sent back to back to a peer that never answers: how long
//    after the first the second reaches it;
//  - the processor time an idle threaded instance on a TCP line takes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"

#include "block/link_threaded.h"
#include "block/state.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTrips = 20000;
constexpr long kMostPolls = 100000000;

// A peer on 127.0.0.1: a TCP listener with its one connection, or a bound
// UDP socket; it sends back what it receives, unless told to stay silent.
struct EchoPeer {
    int listener = -1;
    int sock = -1;
    bool udp = false;
    bool silent = false;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::vector<Clock::time_point> arrivals;   // silent: when each of the bytes arrived

    bool start(bool datagram, bool quiet) {
        udp = datagram;
        silent = quiet;
        const int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), size) != 0 || (!udp && listen(fd, 1) != 0))
            return false;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size);
        port = ntohs(a.sin_port);
        (udp ? sock : listener) = fd;
        thread = std::thread([this] { run(); });
        return true;
    }

    std::string name() const {
        return std::string(udp ? "udp:" : "tcp:") + "127.0.0.1:" + std::to_string(port);
    }

    void run() {
        if (!udp) {
            pollfd p{listener, POLLIN, 0};
            while (!stop && poll(&p, 1, 50) <= 0) {
            }
            if (stop) return;
            sock = accept(listener, nullptr, nullptr);
            const int on = 1;
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        char buf[2048];
        while (!stop) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &size);
            if (n <= 0) continue;
            if (silent) {
                const auto now = Clock::now();
                for (ssize_t i = 0; i < n; ++i) arrivals.push_back(now);
                continue;
            }
            if (udp)
                sendto(sock, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), size);
            else
                send(sock, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
    }

    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (sock >= 0) close(sock);
        if (listener >= 0) close(listener);
    }
};

struct Quantiles {
    double p50_us;
    double p99_us;
};

Quantiles quantiles(std::vector<double> &us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// Frames through a threaded block on `name`, each timed from its state update
// until the output update that brings its echo back.
bool block_trips(const std::string &name, std::vector<double> *us) {
    TestBlock b(korvane_ipar(name, 1, 1, "b", "b"), 1, 1);
    b.call(4);
    if (!b.work_slot) return false;
    int value = 0;
    for (int k = 0; k < kTrips + 200; ++k) {
        value = value % 250 + 1;
        b.inputs[0] = value;
        const auto start = Clock::now();
        b.call(2);
        long polls = 0;
        do b.call(1);
        while (b.outputs[0] != value && ++polls < kMostPolls);
        if (polls == kMostPolls) break;
        if (k >= 200) us->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    b.call(5);
    return static_cast<int>(us->size()) == kTrips;
}

// The same bytes between two threads over a socket of the same kind: this
// thread sends and reads the echo, the peer's thread sends it back.
bool bare_trips(EchoPeer &peer, std::vector<double> *us) {
    const int fd = socket(AF_INET, (peer.udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer.port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 2000);
    const int on = 1;
    if (!peer.udp) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const char frame[] = "<QfKT>";
    char piece[512];
    for (int k = 0; k < kTrips + 200; ++k) {
        const auto start = Clock::now();
        if (send(fd, frame, 6, MSG_NOSIGNAL) != 6) break;
        ssize_t got = 0;
        long polls = 0;
        do {
            const ssize_t n = recv(fd, piece, sizeof piece, 0);
            if (n > 0) got += n;
        } while (got < 6 && ++polls < kMostPolls);
        if (polls == kMostPolls) break;
        if (k >= 200) us->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    close(fd);
    return static_cast<int>(us->size()) == kTrips;
}

void round_trip_figures(bool udp) {
    const char *what = udp ? "UDP" : "TCP";
    std::vector<double> block_us, bare_us;
    EchoPeer for_block;
    if (!for_block.start(udp, false) || !block_trips(for_block.name(), &block_us)) {
        std::printf("threaded %s round trip: the block's frames did not come back\n", what);
        for_block.finish();
        return;
    }
    for_block.finish();
    EchoPeer for_bare;
    if (!for_bare.start(udp, false) || !bare_trips(for_bare, &bare_us)) {
        std::printf("bare %s round trip: the bytes did not come back\n", what);
        for_bare.finish();
        return;
    }
    for_bare.finish();
    const Quantiles block = quantiles(block_us);
    const Quantiles bare = quantiles(bare_us);
    std::printf("threaded %s round trip: p50 %.1f us, p99 %.1f us; bare two-thread %s round trip: p50 %.1f us, "
                "p99 %.1f us\n",
                what, block.p50_us, block.p99_us, what, bare.p50_us, bare.p99_us);
    std::printf("threaded %s round trip / bare: p50 %.2fx (goal: at most 1.50x), p99 %.2fx (goal: at most 3.00x)\n",
                what, block.p50_us / bare.p50_us, block.p99_us / bare.p99_us);
}

// Two frames, one state update right after the other, to a peer that reads
// and never answers (so it acknowledges late, if at all): the worst time
// between the arrival of the first frame's last byte and the second's, over
// a few pairs.
void back_to_back_figure(int threaded) {
    EchoPeer peer;
    if (!peer.start(false, true)) return;
    TestBlock b(korvane_ipar(peer.name(), 1, threaded, "b", "b"), 1, 1);
    b.call(4);
    double worst_ms = 0;
    int pairs = 0;
    for (int k = 0; k < 20 && b.work_slot; ++k) {
        const size_t before = peer.arrivals.size();
        b.inputs[0] = 65;
        b.call(2);
        b.inputs[0] = 66;
        b.call(2);
        for (int w = 0; w < 2000 && peer.arrivals.size() < before + 12; ++w)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (peer.arrivals.size() < before + 12) break;
        const auto gap = peer.arrivals[before + 11] - peer.arrivals[before + 5];
        worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(gap).count());
        ++pairs;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (b.work_slot) b.call(5);
    peer.finish();
    if (pairs < 20)
        std::printf("back-to-back frames over TCP, %s: the peer did not get both frames\n",
                    threaded ? "threaded" : "direct");
    else
        std::printf("back-to-back frames over TCP, %s: the second reaches a silent peer at most %.2f ms after the "
                    "first (goal: within 5 ms)\n",
                    threaded ? "threaded" : "direct", worst_ms);
}

double seconds_of(const timespec &t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

void idle_figure() {
    EchoPeer peer;
    if (!peer.start(false, true)) return;
    TestBlock b(korvane_ipar(peer.name(), 1, 1, "b", "b"), 1, 1);
    b.call(4);
    if (!b.work_slot) {
        peer.finish();
        return;
    }
    const auto *s = static_cast<const BlockState *>(b.work_slot);
    pthread_t worker;
    std::memcpy(&worker, &worker_of(s)->thread.handle, sizeof worker);
    clockid_t clock;
    timespec start{}, end{};
    const bool have = pthread_getcpuclockid(worker, &clock) == 0 && clock_gettime(clock, &start) == 0;
    const auto wall_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    const bool read = have && clock_gettime(clock, &end) == 0;
    b.call(5);
    peer.finish();
    if (read)
        std::printf("idle threaded instance on a TCP line: %.2f %% of a core (goal: at most 1 %%)\n",
                    100.0 * (seconds_of(end) - seconds_of(start)) / wall);
}

}  // namespace

int main() {
    round_trip_figures(false);
    round_trip_figures(true);
    back_to_back_figure(0);
    back_to_back_figure(1);
    idle_figure();
    return 0;
}
