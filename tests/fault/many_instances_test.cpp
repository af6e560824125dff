// SPDX-License-Identifier: BSD-3-Clause
// Many block instances in one simulation, as a large diagram has them: 50
// in mirror mode and 8 in threaded mirror mode, all initialised, stepped
// round after round and ended together. Every instance must keep to its own
// frames, every worker must be gone once ending has returned, and nothing
// may stay allocated.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pty_pair.h"
#include "test_host.h"

namespace {

// Formats the instances cycle through: every value letter, pad bytes,
// letters that take nothing, and the largest payload.
const char *const kFormats[] = {
    "b", "w", "W", "d", "D", "f", "F", "bwd", "b_b", "xb", "WDF", "fwbd",
    "dddddddddddddddddddddddd_b",  // 98 payload bytes
};

// A value that the letter carries unchanged, different for every instance,
// port and round.
double exact_value(char letter, int instance, int port, int round) {
    const unsigned seed = static_cast<unsigned>(instance * 7919 + port * 104729 + round * 31);
    switch (letter) {
        case 'b': return seed % 256u;
        case 'w': case 'W': return seed % 65536u;
        case 'd': case 'D': return static_cast<double>((seed * 2654435761u) & 0xFFFFFFFFu);
        case 'f': case 'F': return static_cast<double>(seed % 100000u) / 8.0;
        default: return 0.0;
    }
}

std::vector<char> value_letters(const std::string &format) {
    std::vector<char> letters;
    for (char c : format)
        if (port_count(std::string(1, c)) == 1) letters.push_back(c);
    return letters;
}

struct Instance {
    int id;
    bool threaded;
    std::string format;
    std::vector<char> letters;
    std::unique_ptr<TestBlock> block;
    int last_round_seen = -1;  // threaded: newest round the outputs have shown

    std::vector<double> values(int round) const {
        std::vector<double> v;
        for (size_t k = 0; k < letters.size(); ++k) v.push_back(exact_value(letters[k], id, static_cast<int>(k), round));
        return v;
    }
    // The round whose values the outputs hold, or -1 for none of them.
    int round_shown(int newest) const {
        for (int r = newest; r >= 0; --r)
            if (block->outputs == values(r)) return r;
        return -1;
    }
};

int thread_count() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

constexpr int kMirror = 50;
constexpr int kThreaded = 8;
constexpr int kRounds = 100;

}  // namespace

TEST(ManyInstances, FiftyMirrorAndEightThreadedStepTogether) {
    host_reset();
    const int threads_before = thread_count();
    std::vector<Instance> all;
    for (int i = 0; i < kMirror + kThreaded; ++i) {
        Instance in{i, i >= kMirror, kFormats[i % (sizeof kFormats / sizeof kFormats[0])], {}, nullptr};
        in.letters = value_letters(in.format);
        const int ports = static_cast<int>(in.letters.size());
        in.block = std::make_unique<TestBlock>(korvane_ipar("mirror", 115200, in.threaded ? 1 : 0, in.format, in.format),
                                               ports, ports);
        for (double &v : in.block->outputs) v = -1.0;  // no frame carries it
        all.push_back(std::move(in));
    }
    for (Instance &in : all) {
        in.block->call(4);
        ASSERT_NE(in.block->work_slot, nullptr) << "instance " << in.id << ": " << host_counters().error;
    }
    EXPECT_EQ(host_counters().live, kMirror + kThreaded);
    // A sanitizer's runtime may start a helper thread of its own at the
    // first thread creation, so the workers are counted from here.
    const int threads_running = thread_count();
    EXPECT_GE(threads_running, threads_before + kThreaded);

    // The engine's activation: output update, then state update. A worker
    // that falls a queue behind loses characters (by design), so a threaded
    // instance waits for its previous frame before it sends the next one;
    // while it waits its outputs may lag, never invent or go back.
    for (int round = 0; round <= kRounds; ++round) {
        for (Instance &in : all) {
            if (round > 0 && !in.threaded) {
                in.block->call(1);
                ASSERT_EQ(in.block->outputs, in.values(round - 1)) << "instance " << in.id << " round " << round;
            } else if (round > 0) {
                const std::vector<double> want = in.values(round - 1);
                const bool arrived = wait_until([&] {
                    in.block->call(1);
                    const int shown = in.round_shown(round - 1);
                    if (shown < in.last_round_seen) return true;  // went back: reported below
                    in.last_round_seen = shown;
                    return in.block->outputs == want;
                }, std::chrono::seconds(10));
                ASSERT_TRUE(arrived && in.block->outputs == want)
                    << "instance " << in.id << " (" << in.format << ") round " << round << " shows round "
                    << in.round_shown(round - 1);
            }
            if (round == kRounds) continue;
            const std::vector<double> v = in.values(round);
            std::copy(v.begin(), v.end(), in.block->inputs.begin());  // the ports point into it
            in.block->call(2);
        }
    }

    const auto ending = std::chrono::steady_clock::now();
    for (Instance &in : all) {
        in.block->call(5);
        EXPECT_EQ(in.block->work_slot, nullptr);
    }
    const auto took = std::chrono::steady_clock::now() - ending;
    // Each threaded ending waits 300 ms after its worker has gone, and the
    // first ending asks every worker to go: the pauses overlap.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(300 * kThreaded / 2));
    EXPECT_EQ(thread_count(), threads_running - kThreaded);
    EXPECT_EQ(host_counters().live, 0);
    EXPECT_EQ(host_counters().mallocs, kMirror + kThreaded);
}
