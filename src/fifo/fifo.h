// SPDX-License-Identifier: BSD-3-Clause
// The byte queue's operations for the library's own paths, inline so that a
// byte costs no call (the exported SerialFIFOWrite and SerialFIFORead are
// these same operations behind the C interface). One writer thread and one
// reader thread at most; no lock.
#pragma once

#include <atomic>
#include <cstring>

#include "korvane.h"

static_assert(std::atomic_ref<int32_t>::is_always_lock_free, "the positions must be lock-free 32-bit atomics");

// Empties the queue, as SerialFIFOInit: only while no other thread uses it.
inline void fifo_reset(SerialFIFO *fifo) {
    // Plain stores: no other thread may use the queue now, and whatever
    // hands it to another thread later orders these before its first access.
    fifo->write_pos = 0;
    fifo->writer_view = 0;
    fifo->read_pos = 0;
    fifo->reader_view = 0;
}

inline int32_t fifo_next_slot(int32_t pos) { return (pos + 1) & (SERIAL_FIFO_SLOTS - 1); }

// Writer side: appends `byte`; 0, or -1 when the queue is full.
inline int fifo_write(SerialFIFO *fifo, uint8_t byte) {
    std::atomic_ref<int32_t> write_pos(fifo->write_pos);
    std::atomic_ref<int32_t> read_pos(fifo->read_pos);
    // Relaxed: only this side stores write_pos.
    const int32_t pos = write_pos.load(std::memory_order_relaxed);
    const int32_t next = fifo_next_slot(pos);
    if (next == fifo->writer_view) {
        // Acquire: the reader has finished copying out of a slot before we reuse it.
        fifo->writer_view = read_pos.load(std::memory_order_acquire);
        if (next == fifo->writer_view) return -1;
    }
    fifo->data[pos] = byte;
    // Release: the byte is in its slot before the reader can see the position.
    write_pos.store(next, std::memory_order_release);
    return 0;
}

// Reader side: takes the oldest byte into *byte; 0, or -1 when the queue is
// empty (*byte is left as it was).
inline int fifo_read(SerialFIFO *fifo, uint8_t *byte) {
    std::atomic_ref<int32_t> write_pos(fifo->write_pos);
    std::atomic_ref<int32_t> read_pos(fifo->read_pos);
    // Relaxed: only this side stores read_pos.
    const int32_t pos = read_pos.load(std::memory_order_relaxed);
    if (pos == fifo->reader_view) {
        // Acquire: the writer's byte is visible before we read its slot.
        fifo->reader_view = write_pos.load(std::memory_order_acquire);
        if (pos == fifo->reader_view) return -1;
    }
    *byte = fifo->data[pos];
    // Release: our copy is done before the writer may reuse the slot.
    read_pos.store(fifo_next_slot(pos), std::memory_order_release);
    return 0;
}

// Writer side, for a run of bytes: appends them in order and returns how
// many were stored. A byte that finds the queue full is dropped and the ones
// after it are still offered, as with one fifo_write each; the run is
// published once, at the end.
inline int fifo_write_bytes(SerialFIFO *fifo, const uint8_t *bytes, int count) {
    std::atomic_ref<int32_t> write_pos(fifo->write_pos);
    std::atomic_ref<int32_t> read_pos(fifo->read_pos);
    // Relaxed: only this side stores write_pos.
    int32_t pos = write_pos.load(std::memory_order_relaxed);
    int32_t reader = fifo->writer_view;
    if (((reader - pos - 1) & (SERIAL_FIFO_SLOTS - 1)) < count) {
        // Acquire: as in fifo_write, slots the reader has handed back are done with.
        reader = read_pos.load(std::memory_order_acquire);
    }
    const int room = (reader - pos - 1) & (SERIAL_FIFO_SLOTS - 1);
    int stored = 0;
    if (count <= room) {
        // Everything fits: at most two copies, either side of the wrap.
        const int first = count < SERIAL_FIFO_SLOTS - pos ? count : SERIAL_FIFO_SLOTS - pos;
        if (first > 0) std::memcpy(fifo->data + pos, bytes, static_cast<size_t>(first));
        if (count > first) std::memcpy(fifo->data, bytes + first, static_cast<size_t>(count - first));
        pos = (pos + count) & (SERIAL_FIFO_SLOTS - 1);
        stored = count;
    } else {
        for (int i = 0; i < count; ++i) {
            const int32_t next = fifo_next_slot(pos);
            if (next == reader) {
                // Acquire: as above, for a fresh view before a byte is dropped.
                reader = read_pos.load(std::memory_order_acquire);
                if (next == reader) continue;
            }
            fifo->data[pos] = bytes[i];
            pos = next;
            ++stored;
        }
    }
    fifo->writer_view = reader;
    // Release: every byte of the run is in its slot before the reader can
    // see the position.
    if (stored > 0) write_pos.store(pos, std::memory_order_release);
    return stored;
}

// Writer side, without a copy: the first of `count` free slots in one piece,
// for the caller to fill and fifo_publish; nullptr when the queue has not
// that much room before the end of the ring (fifo_write_bytes then serves).
inline uint8_t *fifo_claim(SerialFIFO *fifo, int count) {
    std::atomic_ref<int32_t> write_pos(fifo->write_pos);
    std::atomic_ref<int32_t> read_pos(fifo->read_pos);
    // Relaxed: only this side stores write_pos.
    const int32_t pos = write_pos.load(std::memory_order_relaxed);
    if (((fifo->writer_view - pos - 1) & (SERIAL_FIFO_SLOTS - 1)) < count) {
        // Acquire: as in fifo_write, slots the reader has handed back are done with.
        fifo->writer_view = read_pos.load(std::memory_order_acquire);
    }
    const int room = (fifo->writer_view - pos - 1) & (SERIAL_FIFO_SLOTS - 1);
    if (count > room || count > SERIAL_FIFO_SLOTS - pos) return nullptr;
    return fifo->data + pos;
}

// Writer side: hands the `count` slots of the last fifo_claim to the reader.
inline void fifo_publish(SerialFIFO *fifo, int count) {
    std::atomic_ref<int32_t> write_pos(fifo->write_pos);
    // Relaxed: only this side stores write_pos.
    const int32_t pos = write_pos.load(std::memory_order_relaxed);
    // Release: the bytes are in their slots before the reader can see the position.
    write_pos.store((pos + count) & (SERIAL_FIFO_SLOTS - 1), std::memory_order_release);
}

// Reader side, for a run of bytes: takes at most `most` of the oldest bytes
// into `out` and returns how many; 0 when the queue is empty.
inline int fifo_read_bytes(SerialFIFO *fifo, uint8_t *out, int most) {
    std::atomic_ref<int32_t> write_pos(fifo->write_pos);
    std::atomic_ref<int32_t> read_pos(fifo->read_pos);
    // Relaxed: only this side stores read_pos.
    const int32_t pos = read_pos.load(std::memory_order_relaxed);
    int32_t end = fifo->reader_view;
    if (((end - pos) & (SERIAL_FIFO_SLOTS - 1)) < most) {
        // Acquire: the writer's bytes are visible before we read their slots.
        end = write_pos.load(std::memory_order_acquire);
        fifo->reader_view = end;
    }
    const int queued = (end - pos) & (SERIAL_FIFO_SLOTS - 1);
    const int taken = queued < most ? queued : most;
    if (taken == 0) return 0;
    const int first = taken < SERIAL_FIFO_SLOTS - pos ? taken : SERIAL_FIFO_SLOTS - pos;
    std::memcpy(out, fifo->data + pos, static_cast<size_t>(first));
    if (taken > first) std::memcpy(out + first, fifo->data, static_cast<size_t>(taken - first));
    // Release: our copies are done before the writer may reuse the slots.
    read_pos.store((pos + taken) & (SERIAL_FIFO_SLOTS - 1), std::memory_order_release);
    return taken;
}

// Reader side, without a copy: points *run at the oldest queued bytes and
// returns how many lie there in one piece, up to the end of the ring; 0 when
// the queue is empty. The bytes stay queued until fifo_release.
inline int fifo_peek_run(SerialFIFO *fifo, const uint8_t **run) {
    std::atomic_ref<int32_t> write_pos(fifo->write_pos);
    std::atomic_ref<int32_t> read_pos(fifo->read_pos);
    // Relaxed: only this side stores read_pos.
    const int32_t pos = read_pos.load(std::memory_order_relaxed);
    int32_t end = fifo->reader_view;
    if (end == pos) {
        // Acquire: the writer's bytes are visible before we read their slots.
        end = write_pos.load(std::memory_order_acquire);
        fifo->reader_view = end;
    }
    *run = fifo->data + pos;
    return end >= pos ? end - pos : SERIAL_FIFO_SLOTS - pos;
}

// Reader side: hands back the first `count` bytes of the last fifo_peek_run.
inline void fifo_release(SerialFIFO *fifo, int count) {
    std::atomic_ref<int32_t> read_pos(fifo->read_pos);
    // Relaxed: only this side stores read_pos.
    const int32_t pos = read_pos.load(std::memory_order_relaxed);
    // Release: our reads of the slots are done before the writer may reuse them.
    read_pos.store((pos + count) & (SERIAL_FIFO_SLOTS - 1), std::memory_order_release);
}

// Moves everything queued in `from` into `to`, in order; bytes that find `to`
// full are dropped. The caller is the reader of `from` and the writer of `to`.
// Returns how many bytes were taken from `from`.
int fifo_move_all(SerialFIFO *from, SerialFIFO *to);

// Reader side: whether the queue is empty, by a fresh look at the writer's
// position (not the reader's last view of it).
inline bool fifo_empty_now(SerialFIFO *fifo) {
    std::atomic_ref<int32_t> write_pos(fifo->write_pos);
    std::atomic_ref<int32_t> read_pos(fifo->read_pos);
    // Relaxed: only this side stores read_pos. Acquire: a byte seen queued
    // is in its slot, as in fifo_read.
    return read_pos.load(std::memory_order_relaxed) == write_pos.load(std::memory_order_acquire);
}
