// SPDX-License-Identifier: BSD-3-Clause
// The byte queue: positions, wrap-around, capacity, order, and one writer
// thread against one reader thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "fifo/fifo.h"
#include "korvane.h"

namespace {

constexpr int kSlots = SERIAL_FIFO_SLOTS;

// The record is large; keep it off the test's stack and fill the slots with
// a pattern so that a read of an unwritten slot shows.
std::unique_ptr<SerialFIFO> make_fifo() {
    auto f = std::make_unique<SerialFIFO>();
    for (int i = 0; i < kSlots; ++i) f->data[i] = 0xEE;
    SerialFIFOInit(f.get());
    return f;
}

int queued(const SerialFIFO &f) { return (f.write_pos - f.read_pos + kSlots) % kSlots; }

}  // namespace

TEST(FifoLayout, PositionsFollowTheSlotsOnSeparateCacheLines) {
    EXPECT_EQ(offsetof(SerialFIFO, data), 0u);
    EXPECT_EQ(sizeof(SerialFIFO::data), static_cast<size_t>(kSlots));
    EXPECT_EQ(sizeof(SerialFIFO::write_pos), 4u);
    EXPECT_EQ(sizeof(SerialFIFO::read_pos), 4u);
    EXPECT_GE(offsetof(SerialFIFO, write_pos), static_cast<size_t>(kSlots));
    EXPECT_GE(offsetof(SerialFIFO, read_pos), offsetof(SerialFIFO, write_pos) + 64);
    // Each side's view of the other's position sits on its own side's line.
    EXPECT_LT(offsetof(SerialFIFO, writer_view), offsetof(SerialFIFO, read_pos));
    EXPECT_GT(offsetof(SerialFIFO, writer_view), offsetof(SerialFIFO, write_pos));
    EXPECT_LT(offsetof(SerialFIFO, writer_view) - offsetof(SerialFIFO, write_pos), 16u);
    EXPECT_GT(offsetof(SerialFIFO, reader_view), offsetof(SerialFIFO, read_pos));
    EXPECT_LT(offsetof(SerialFIFO, reader_view) - offsetof(SerialFIFO, read_pos), 16u);
    // Whatever follows the record (the next queue of a block) stays off the
    // reader's line too.
    EXPECT_GE(sizeof(SerialFIFO), offsetof(SerialFIFO, read_pos) + 64);
    // The host's allocator promises 16 bytes: the record needs no more.
    EXPECT_LE(alignof(SerialFIFO), 16u);
}

TEST(FifoInit, FreshQueueIsEmptyAndReadLeavesTheByte) {
    auto f = make_fifo();
    uint8_t byte = 0x5A;
    EXPECT_EQ(SerialFIFORead(f.get(), &byte), -1);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(f->write_pos, 0);
    EXPECT_EQ(f->read_pos, 0);
}

TEST(FifoInit, EmptiesAQueueWithoutTouchingTheSlots) {
    auto f = make_fifo();
    for (uint8_t b = 1; b <= 10; ++b) ASSERT_EQ(SerialFIFOWrite(f.get(), &b), 0);
    uint8_t skip;
    ASSERT_EQ(SerialFIFORead(f.get(), &skip), 0);
    SerialFIFOInit(f.get());
    EXPECT_EQ(f->write_pos, 0);
    EXPECT_EQ(f->read_pos, 0);
    EXPECT_EQ(f->data[3], 4) << "init clears no slot";
    uint8_t byte = 0x77;
    EXPECT_EQ(SerialFIFORead(f.get(), &byte), -1);
    EXPECT_EQ(byte, 0x77);
    // Bytes written after init come out first, and nothing older reappears.
    const uint8_t fresh[] = {200, 201, 202};
    for (uint8_t b : fresh) ASSERT_EQ(SerialFIFOWrite(f.get(), &b), 0);
    for (uint8_t want : fresh) {
        ASSERT_EQ(SerialFIFORead(f.get(), &byte), 0);
        EXPECT_EQ(byte, want);
    }
    EXPECT_EQ(SerialFIFORead(f.get(), &byte), -1);
}

TEST(FifoCapacity, HoldsExactly4095BytesInOrder) {
    auto f = make_fifo();
    for (int i = 0; i < kSlots - 1; ++i) {
        const uint8_t b = static_cast<uint8_t>(i * 7 + 3);
        ASSERT_EQ(SerialFIFOWrite(f.get(), &b), 0) << "write " << i;
    }
    EXPECT_EQ(queued(*f), kSlots - 1);
    const int wp = f->write_pos, rp = f->read_pos;
    const uint8_t extra = 0x11;
    EXPECT_EQ(SerialFIFOWrite(f.get(), &extra), -1);
    EXPECT_EQ(f->write_pos, wp);
    EXPECT_EQ(f->read_pos, rp);
    EXPECT_EQ(f->data[kSlots - 1], 0xEE) << "a refused write stores nothing";
    for (int i = 0; i < kSlots - 1; ++i) {
        uint8_t b = 0;
        ASSERT_EQ(SerialFIFORead(f.get(), &b), 0) << "read " << i;
        ASSERT_EQ(b, static_cast<uint8_t>(i * 7 + 3)) << "read " << i;
    }
    uint8_t b = 0x42;
    EXPECT_EQ(SerialFIFORead(f.get(), &b), -1);
    EXPECT_EQ(b, 0x42);
}

// Brings an initialised queue to its positions through the operations
// alone: `writes` bytes in, then `reads` bytes out.
void advance(SerialFIFO *f, int writes, int reads) {
    for (int i = 0; i < writes; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        ASSERT_EQ(SerialFIFOWrite(f, &b), 0);
    }
    for (int i = 0; i < reads; ++i) {
        uint8_t b;
        ASSERT_EQ(SerialFIFORead(f, &b), 0);
    }
}

struct WrapCase {
    const char *name;
    int writes, reads;      // how the queue got where it is
    int32_t write_pos, read_pos;
    int result;             // of one more write
    int32_t write_after;    // write_pos after it
    bool stored_at_4095;
};

void PrintTo(const WrapCase &c, std::ostream *os) { *os << c.name; }

class FifoWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(FifoWrap, WriteAtTheLastSlot) {
    const WrapCase &c = GetParam();
    auto f = make_fifo();
    advance(f.get(), c.writes, c.reads);
    ASSERT_EQ(f->write_pos, c.write_pos);
    ASSERT_EQ(f->read_pos, c.read_pos);
    f->data[kSlots - 1] = 0xEE;
    const uint8_t b = 0x9C;
    EXPECT_EQ(SerialFIFOWrite(f.get(), &b), c.result);
    EXPECT_EQ(f->write_pos, c.write_after);
    EXPECT_EQ(f->read_pos, c.read_pos);
    EXPECT_EQ(f->data[kSlots - 1], c.stored_at_4095 ? 0x9C : 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FifoWrap,
    ::testing::Values(WrapCase{"room_behind", 4095, 5, 4095, 5, 0, 0, true},
                      WrapCase{"reader_at_0_means_full", 4095, 0, 4095, 0, -1, 4095, false},
                      WrapCase{"reader_just_behind", 4095, 1, 4095, 1, 0, 0, true},
                      WrapCase{"empty_at_the_end", 4095, 4095, 4095, 4095, 0, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FifoWrap, FullInTheMiddleOfTheRing) {
    auto f = make_fifo();
    advance(f.get(), 1001, 1001);
    advance(f.get(), kSlots - 1, 0);
    ASSERT_EQ(f->write_pos, 1000);
    ASSERT_EQ(f->read_pos, 1001);
    const uint8_t b = 0x9C;
    EXPECT_EQ(SerialFIFOWrite(f.get(), &b), -1);
    EXPECT_EQ(f->write_pos, 1000);
    EXPECT_EQ(f->data[1000], static_cast<uint8_t>(1000)) << "the refused byte was stored";
}

TEST(FifoWrap, ReadFromTheLastSlotWrapsToZero) {
    auto f = make_fifo();
    advance(f.get(), kSlots - 1, kSlots - 1);
    const uint8_t bytes[] = {0x3C, 0x3E};
    for (uint8_t b : bytes) ASSERT_EQ(SerialFIFOWrite(f.get(), &b), 0);
    ASSERT_EQ(f->read_pos, kSlots - 1);
    ASSERT_EQ(f->write_pos, 1);
    uint8_t b = 0;
    ASSERT_EQ(SerialFIFORead(f.get(), &b), 0);
    EXPECT_EQ(b, 0x3C);
    EXPECT_EQ(f->read_pos, 0);
    ASSERT_EQ(SerialFIFORead(f.get(), &b), 0);
    EXPECT_EQ(b, 0x3E);
    EXPECT_EQ(f->read_pos, 1);
    EXPECT_EQ(SerialFIFORead(f.get(), &b), -1);
}

TEST(FifoOrder, InterleavedWritesAndReadsKeepOrderOverManyLaps) {
    auto f = make_fifo();
    uint32_t next_in = 0, next_out = 0;
    // Uneven bursts move the positions through every slot several times.
    for (int round = 0; round < 3000; ++round) {
        const int writes = 1 + (round * 37) % 23;
        const int reads = 1 + (round * 11) % 21;
        for (int i = 0; i < writes; ++i) {
            const uint8_t b = static_cast<uint8_t>(next_in % 251);
            if (SerialFIFOWrite(f.get(), &b) == 0) ++next_in;
        }
        for (int i = 0; i < reads; ++i) {
            uint8_t b;
            if (SerialFIFORead(f.get(), &b) != 0) break;
            ASSERT_EQ(b, static_cast<uint8_t>(next_out % 251)) << "byte " << next_out;
            ++next_out;
        }
        ASSERT_EQ(queued(*f), static_cast<int>(next_in - next_out));
    }
    EXPECT_GT(next_out, 4u * kSlots);
}

struct RunCase {
    const char *name;
    int writes, reads;  // where the queue starts
    int run;            // bytes offered in one run
    int stored;         // bytes the run stores
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class FifoRuns : public ::testing::TestWithParam<RunCase> {};

// A run behaves as one fifo_write a byte: what fits is stored in order, the
// rest is dropped, and the reader gets exactly the stored bytes.
TEST_P(FifoRuns, WriteAndReadRunsAcrossTheWrap) {
    const RunCase &c = GetParam();
    auto f = make_fifo();
    advance(f.get(), c.writes, c.reads);
    std::vector<uint8_t> run(static_cast<size_t>(c.run));
    for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i * 13 + 1);
    EXPECT_EQ(fifo_write_bytes(f.get(), run.data(), c.run), c.stored);
    // Drain what was queued before the run, then read the run in pieces.
    for (int i = 0; i < c.writes - c.reads; ++i) {
        uint8_t b;
        ASSERT_EQ(fifo_read(f.get(), &b), 0);
    }
    std::vector<uint8_t> got;
    uint8_t piece[37];
    int n;
    while ((n = fifo_read_bytes(f.get(), piece, static_cast<int>(sizeof piece))) > 0) {
        ASSERT_LE(n, static_cast<int>(sizeof piece));
        got.insert(got.end(), piece, piece + n);
    }
    ASSERT_EQ(got.size(), static_cast<size_t>(c.stored));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], run[i]) << "byte " << i;
    uint8_t b = 0x55;
    EXPECT_EQ(fifo_read_bytes(f.get(), &b, 1), 0);
    EXPECT_EQ(b, 0x55);
}

// The same runs through the claimed slots, or fifo_write_bytes when they are
// not free in one piece, and read back where they lie.
TEST_P(FifoRuns, ClaimAndPeekRunsAcrossTheWrap) {
    const RunCase &c = GetParam();
    auto f = make_fifo();
    advance(f.get(), c.writes, c.reads);
    std::vector<uint8_t> run(static_cast<size_t>(c.run));
    for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i * 13 + 1);
    const int pos = f->write_pos;
    uint8_t *slots = fifo_claim(f.get(), c.run);
    const bool in_one_piece = c.run == c.stored && c.run <= kSlots - pos;
    ASSERT_EQ(slots != nullptr, in_one_piece);
    if (slots) {
        EXPECT_EQ(slots, f->data + pos);
        for (int i = 0; i < c.run; ++i) slots[i] = run[static_cast<size_t>(i)];
        fifo_publish(f.get(), c.run);
    } else {
        EXPECT_EQ(f->write_pos, pos);
        EXPECT_EQ(fifo_write_bytes(f.get(), run.data(), c.run), c.stored);
    }
    EXPECT_EQ(queued(*f), c.writes - c.reads + c.stored);
    std::vector<uint8_t> got;
    const uint8_t *piece;
    int n;
    while ((n = fifo_peek_run(f.get(), &piece)) > 0) {
        ASSERT_LE(n, kSlots - f->read_pos);
        got.insert(got.end(), piece, piece + n);
        fifo_release(f.get(), n);
    }
    ASSERT_EQ(got.size(), static_cast<size_t>(c.writes - c.reads + c.stored));
    const size_t before = static_cast<size_t>(c.writes - c.reads);
    for (size_t i = 0; i < static_cast<size_t>(c.stored); ++i) EXPECT_EQ(got[before + i], run[i]) << "byte " << i;
    EXPECT_EQ(f->read_pos, f->write_pos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FifoRuns,
    ::testing::Values(RunCase{"empty_queue", 0, 0, 138, 138}, RunCase{"across_the_wrap", 4000, 4000, 200, 200},
                      RunCase{"ends_at_the_last_slot", 3958, 3958, 138, 138},
                      RunCase{"exactly_fills", 100, 100, 4095, 4095}, RunCase{"one_too_many", 0, 0, 4096, 4095},
                      RunCase{"mostly_full", 4090, 3000, 4000, 3005}, RunCase{"full", 4095, 0, 10, 0},
                      RunCase{"nothing_offered", 10, 3, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FifoMove, MovesEverythingInOrderAndDropsWhatDoesNotFit) {
    auto from = make_fifo();
    auto to = make_fifo();
    for (int i = 0; i < 4000; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        ASSERT_EQ(SerialFIFOWrite(to.get(), &b), 0);
    }
    for (int i = 0; i < 200; ++i) {
        const uint8_t b = static_cast<uint8_t>(100 + i);
        ASSERT_EQ(SerialFIFOWrite(from.get(), &b), 0);
    }
    fifo_move_all(from.get(), to.get());
    uint8_t b;
    EXPECT_EQ(SerialFIFORead(from.get(), &b), -1);
    EXPECT_EQ(queued(*to), kSlots - 1);
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(SerialFIFORead(to.get(), &b), 0);
    for (int i = 0; i < kSlots - 1 - 4000; ++i) {
        ASSERT_EQ(SerialFIFORead(to.get(), &b), 0);
        EXPECT_EQ(b, static_cast<uint8_t>(100 + i));
    }
    EXPECT_EQ(SerialFIFORead(to.get(), &b), -1);
}

// One writer thread, one reader thread. The value of byte i is i mod 251,
// which does not divide the ring, so a slot read before its new byte landed
// (a stale slot from the previous lap) shows as a wrong value.
struct ThreadCase {
    const char *name;
    bool writer_retries;  // retry a full queue, or drop the byte as the callers do
};

void PrintTo(const ThreadCase &c, std::ostream *os) { *os << c.name; }

class FifoTwoThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(FifoTwoThreads, EveryStoredByteArrivesOnceInOrder) {
    constexpr uint32_t kCount = 3'000'000;
    auto f = make_fifo();
    std::atomic<bool> writer_done{false};
    std::vector<uint32_t> stored;  // indexes the writer managed to store
    stored.reserve(kCount);
    std::vector<uint8_t> received;
    received.reserve(kCount);
    const bool retry = GetParam().writer_retries;

    std::thread reader([&] {
        uint8_t b;
        for (;;) {
            if (SerialFIFORead(f.get(), &b) == 0) {
                received.push_back(b);
                continue;
            }
            // Acquire: every write before the flag is visible, so one more
            // empty read means the queue is drained for good.
            if (writer_done.load(std::memory_order_acquire)) {
                while (SerialFIFORead(f.get(), &b) == 0) received.push_back(b);
                return;
            }
            std::this_thread::yield();
        }
    });
    std::thread writer([&] {
        for (uint32_t i = 0; i < kCount; ++i) {
            const uint8_t b = static_cast<uint8_t>(i % 251);
            if (SerialFIFOWrite(f.get(), &b) == 0) {
                stored.push_back(i);
                continue;
            }
            if (retry) {
                while (SerialFIFOWrite(f.get(), &b) != 0) std::this_thread::yield();
                stored.push_back(i);
            }
        }
        // Release: publishes the last writes before the reader's final drain.
        writer_done.store(true, std::memory_order_release);
    });
    writer.join();
    reader.join();

    if (retry) {
        ASSERT_EQ(stored.size(), kCount);
    }
    ASSERT_EQ(received.size(), stored.size());
    for (size_t k = 0; k < stored.size(); ++k)
        ASSERT_EQ(received[k], static_cast<uint8_t>(stored[k] % 251)) << "byte " << k;
}

INSTANTIATE_TEST_SUITE_P(Writers, FifoTwoThreads,
                         ::testing::Values(ThreadCase{"retrying", true}, ThreadCase{"dropping", false}),
                         [](const auto &info) { return std::string(info.param.name); });
