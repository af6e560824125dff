// SPDX-License-Identifier: BSD-3-Clause
// Faults on a real line, in direct and in threaded mode: the block opens the
// slave of a pseudo-terminal and the test plays the device on the master,
// then breaks things: the device vanishes mid-frame, comes back under the
// same name, floods the line past the queues, mixes noise with frames, and
// sends every single-character damage of a frame.
//
// Whatever happens, the block must keep running, its outputs may only ever
// hold the values of frames that were accepted (the test tracks the values
// the device sent), and ending must return in time: within a second, plus
// the 300 ms that a threaded ending waits after its worker.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// First: it declares korvane_fnc once the host's block record is known.
#include "test_host.h"

#include "block/state.h"
#include "frame_reference.h"
#include "pty_device.h"
#include "pty_pair.h"

using namespace std::chrono_literals;

namespace {

using Values = std::vector<double>;
using Clock = std::chrono::steady_clock;

// Frames from the device: a byte, a big-endian word and a little-endian
// double word. Frames to the device: one word.
const std::string kDeviceFormat = "bWd";
const std::string kBlockFormat = "w";

// The values of device frame k, all carried exactly.
Values device_values(uint32_t k) {
    return {static_cast<double>(k % 256u), static_cast<double>((k * 7u + 3u) % 65536u),
            static_cast<double>(k * 2654435761u)};
}

// The device's own packing of the "bWd" payload.
std::string device_frame(uint32_t k) {
    const Values v = device_values(k);
    const auto b = static_cast<uint32_t>(v[0]), w = static_cast<uint32_t>(v[1]), d = static_cast<uint32_t>(v[2]);
    return ref::frame_of({static_cast<uint8_t>(b), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w),
                          static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d >> 16),
                          static_cast<uint8_t>(d >> 24)});
}

const Values kUnset = {-1.0, -1.0, -1.0};  // no frame carries it

// Bytes waiting on the slave side, not yet read by anyone.
int waiting_on(int slave_fd) {
    int n = 0;
    return ioctl(slave_fd, FIONREAD, &n) == 0 ? n : -1;
}

// Characters a block's worker has read from the line and judged.
int judged(BlockState *s) {
    // Relaxed: a count wanted whole; the output update orders the frame.
    return static_cast<int>(std::atomic_ref<uint32_t>(s->link.counters.bytes_received).load(std::memory_order_relaxed));
}

// Polls a condition without sleeping a millisecond per look.
template <class Pred>
bool spin_until(Pred done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

struct ModeCase {
    const char *name;
    int threaded;
};

void PrintTo(const ModeCase &mode, std::ostream *out) { *out << mode.name; }

class FaultyLine : public ::testing::TestWithParam<ModeCase> {
protected:
    PtyDevice device;
    std::unique_ptr<TestBlock> block;
    std::set<Values> allowed{kUnset};  // values of every well-made frame the device sent
    long steps = 0;

    void SetUp() override {
        host_reset();
        ASSERT_TRUE(device.open());
    }

    bool threaded() const { return GetParam().threaded != 0; }

    std::unique_ptr<TestBlock> start_block(const std::string &port) {
        auto b = std::make_unique<TestBlock>(korvane_ipar(port, 115200, GetParam().threaded, kBlockFormat, kDeviceFormat),
                                             1, 3);
        std::copy(kUnset.begin(), kUnset.end(), b->outputs.begin());
        b->call(4);
        EXPECT_NE(b->work_slot, nullptr) << host_counters().error;
        return b;
    }

    void send_frame(uint32_t k) {
        allowed.insert(device_values(k));
        device.send(device_frame(k));
    }

    // One output update; the outputs must hold values the device sent.
    void output_update(TestBlock &b) {
        b.call(1);
        ASSERT_EQ(allowed.count(b.outputs), 1u) << "outputs " << b.outputs[0] << " " << b.outputs[1] << " "
                                                << b.outputs[2] << " were never sent";
    }
    // One activation as the engine makes it, with a fresh input each time.
    void step(TestBlock &b) {
        output_update(b);
        b.inputs[0] = static_cast<double>(steps++ % 65536);
        b.call(2);
    }
    bool step_until_outputs(TestBlock &b, const Values &want, std::chrono::milliseconds timeout = 5s) {
        return spin_until([&] {
            step(b);
            return b.outputs == want || HasFatalFailure();
        }, timeout) && !HasFatalFailure();
    }

    void end_in_time(std::unique_ptr<TestBlock> &b) {
        const auto start = Clock::now();
        b->call(5);
        const auto took = Clock::now() - start;
        EXPECT_EQ(b->work_slot, nullptr);
        EXPECT_LE(took, threaded() ? 1300ms : 1000ms);
        if (threaded()) {
            EXPECT_GE(took, 300ms);
        }
        b.reset();
    }
    void TearDown() override {
        if (block) end_in_time(block);
        EXPECT_EQ(host_counters().live, 0);
    }
};

TEST_P(FaultyLine, DeviceVanishesMidFrame) {
    block = start_block(device.pty.slave_path);
    send_frame(1);
    ASSERT_TRUE(step_until_outputs(*block, device_values(1)));

    const std::string next = device_frame(2);
    device.send(next.substr(0, next.size() / 2));
    device.vanish();
    for (int i = 0; i < 500; ++i) ASSERT_NO_FATAL_FAILURE(step(*block));
    EXPECT_EQ(block->outputs, device_values(1));
}

TEST_P(FaultyLine, DeviceComesBackUnderTheSameName) {
    // The block is given a name that the test can point at another device.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("korvane-fault-" + std::to_string(getpid()) + "-" + GetParam().name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path name = dir / "device";
    std::filesystem::create_symlink(device.pty.slave_path, name);

    block = start_block(name.string());
    send_frame(1);
    ASSERT_TRUE(step_until_outputs(*block, device_values(1)));
    device.send(device_frame(2).substr(0, 5));
    device.vanish();

    PtyDevice again;
    ASSERT_TRUE(again.open());
    const std::filesystem::path fresh = dir / "device.new";
    std::filesystem::create_symlink(again.pty.slave_path, fresh);
    std::filesystem::rename(fresh, name);  // the name now leads to the new device
    allowed.insert(device_values(3));
    again.send(device_frame(3) + device_frame(3));

    // The block does not reopen: it runs on with what it has.
    for (int i = 0; i < 500; ++i) ASSERT_NO_FATAL_FAILURE(step(*block));
    EXPECT_EQ(block->outputs, device_values(1));
    EXPECT_EQ(again.taken(), "");

    // The name does lead to the new device: a block of the next run finds it.
    end_in_time(block);
    auto second = start_block(name.string());
    ASSERT_TRUE(step_until_outputs(*second, device_values(3)));
    EXPECT_TRUE(wait_until([&] { return again.taken().find('>') != std::string::npos; }, 5s));
    end_in_time(second);
    again.vanish();
    std::filesystem::remove_all(dir);
}

TEST_P(FaultyLine, BurstLargerThanTheQueuesOnTheWayIn) {
    block = start_block(device.pty.slave_path);
    // Ten queues' worth of frames, written while the block is not stepped.
    std::string burst;
    for (uint32_t k = 100; burst.size() < 10 * SERIAL_FIFO_SLOTS; ++k) {
        allowed.insert(device_values(k));
        burst += device_frame(k);
    }
    std::atomic<bool> written{false};
    std::thread writer([&] {
        fd_write_all(device.pty.master, burst);
        written = true;
    });
    // The line takes what it can hold; the rest waits for the block.
    wait_until([&] { return written.load(); }, 500ms);
    ASSERT_TRUE(spin_until([&] {
        step(*block);
        return written.load() || HasFatalFailure();
    }, 10s));
    writer.join();
    ASSERT_FALSE(HasFatalFailure());
    // After the flood the block takes frames as before. The device repeats
    // its frame: one sent while the line still holds more of the flood
    // than the queue can take is dropped with it.
    ASSERT_TRUE(spin_until([&] {
        send_frame(7);
        step(*block);
        return block->outputs == device_values(7) || HasFatalFailure();
    }, 10s));
    ASSERT_FALSE(HasFatalFailure());
}

TEST_P(FaultyLine, EndingWhileTheDeviceFloodsTheLine) {
    block = start_block(device.pty.slave_path);
    std::string flood;
    for (uint32_t k = 200; flood.size() < 64 * 1024; ++k) {
        allowed.insert(device_values(k));
        flood += device_frame(k);
    }
    std::atomic<bool> stop{false}, done{false};
    std::thread writer([&] {
        while (!stop.load(std::memory_order_relaxed))  // relaxed: plain flags; joined after
            fd_write_all(device.pty.master, flood);
        done = true;
    });
    // Every step returns although the line never falls quiet for long, and
    // ending returns in time while the flood goes on.
    for (int i = 0; i < 200 && !HasFatalFailure(); ++i) step(*block);
    end_in_time(block);
    // The writer may wait for room on a line nobody reads any more: the
    // test's own end of the slave takes the rest.
    stop = true;
    std::string rest;
    while (!done.load()) {
        fd_read_available(device.pty.slave, &rest, 10ms);
        rest.clear();
    }
    writer.join();
}

TEST_P(FaultyLine, BurstLargerThanTheQueuesOnTheWayOut) {
    block = start_block(device.pty.slave_path);
    // Forty queues' worth of frame characters in state updates back to back.
    std::set<double> sent;
    for (int i = 0; i < 4 * SERIAL_FIFO_SLOTS; ++i) {
        block->inputs[0] = i % 65536;
        sent.insert(block->inputs[0]);
        block->call(2);
    }
    block->inputs[0] = 65535;
    sent.insert(65535);
    ASSERT_TRUE(spin_until([&] {
        block->call(2);
        return device.taken().find(ref::frame_of({0xFF, 0xFF})) != std::string::npos;
    }, 10s));
    // Frames cut by a full queue fail the device's tests; none carries a
    // value that was not sent.
    ref::Receiver at_device(kBlockFormat, {-1.0});
    at_device.keep_seen = true;
    at_device.feed(device.taken());
    EXPECT_GT(at_device.accepted, 0);
    for (const Values &v : at_device.seen) EXPECT_EQ(sent.count(v[0]), 1u) << v[0];
}

TEST_P(FaultyLine, NoiseAndFramesInterleavedAtRandom) {
    block = start_block(device.pty.slave_path);
    std::mt19937 random(20240611);
    // Each segment mixes noise and frames and ends with a marker frame; the
    // block has taken a segment when its outputs show the marker.
    std::vector<std::pair<std::string, uint32_t>> segments;
    std::string all;
    uint32_t next = 1000;
    for (int s = 0; s < 60; ++s) {
        std::string text;
        const int pieces = static_cast<int>(random() % 8);
        for (int p = 0; p < pieces; ++p) {
            if (random() % 2) {
                const int n = static_cast<int>(random() % 40);
                for (int i = 0; i < n; ++i) text += static_cast<char>(random() % 256);
            } else {
                std::string frame = device_frame(next);
                if (random() % 3 == 0)
                    frame.resize(random() % frame.size());  // cut short
                else
                    allowed.insert(device_values(next));
                ++next;
                text += frame;
            }
        }
        const uint32_t marker = 50000 + static_cast<uint32_t>(s);
        allowed.insert(device_values(marker));
        text += device_frame(marker);
        segments.push_back({text, marker});
        all += text;
    }
    // The model, over the same characters, accepts only frames the device
    // made: noise that would pass the tests is not part of this data.
    ref::Receiver model(kDeviceFormat, kUnset);
    model.keep_seen = true;
    model.feed(all);
    for (const Values &v : model.seen) ASSERT_EQ(allowed.count(v), 1u);

    for (const auto &[text, marker] : segments) {
        device.send(text);
        ASSERT_TRUE(step_until_outputs(*block, device_values(marker))) << "marker " << marker;
    }
}

TEST_P(FaultyLine, EverySingleCharacterDamageIsRejectedUnlessItDecodesTheSame) {
    block = start_block(device.pty.slave_path);
    auto *s = static_cast<BlockState *>(block->work_slot);
    const uint32_t good = 4242, reset = 777;
    const std::string frame = device_frame(good);
    const std::string before = device_frame(reset);
    allowed.insert(device_values(good));
    allowed.insert(device_values(reset));

    ref::Receiver model(kDeviceFormat, kUnset);
    int same_bytes = 0, rejected = 0;
    for (size_t at = 0; at < frame.size(); ++at) {
        for (int c = 0; c < 256; ++c) {
            if (static_cast<char>(c) == frame[at]) continue;
            std::string damaged = frame;
            damaged[at] = static_cast<char>(c);
            // A known frame first, so that each damage meets the same state.
            const std::string text = before + damaged;
            model.feed(text);
            // The known frame's values, or the damaged frame's when it still
            // decodes to the same bytes; a ">" in its place only ends the
            // known frame a second time.
            if (model.outputs == device_values(good)) {
                ++same_bytes;
            } else {
                ++rejected;
                ASSERT_EQ(model.outputs, device_values(reset)) << "damage at " << at << " to " << c;
            }

            const int judged_before = threaded() ? judged(s) : 0;
            device.send(text);
            // Wait until all of it has reached the block's side of the line:
            // the worker has judged it, or it waits in the driver.
            const int n = static_cast<int>(text.size());
            ASSERT_TRUE(spin_until([&] {
                return threaded() ? judged(s) - judged_before >= n : waiting_on(device.pty.slave) >= n;
            }, 5s)) << "damage at " << at << " to " << c;
            ASSERT_NO_FATAL_FAILURE(output_update(*block));
            ASSERT_EQ(block->outputs, model.outputs) << "damage at " << at << " to " << c;
        }
    }
    EXPECT_GT(rejected, 0);
    EXPECT_GT(same_bytes, 0);  // lenient characters that decode to the same values
    RecordProperty("same_bytes", same_bytes);
    RecordProperty("rejected", rejected);
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultyLine,
                         ::testing::Values(ModeCase{"direct", 0}, ModeCase{"threaded", 1}),
                         [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

}  // namespace
