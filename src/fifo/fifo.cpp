// The byte queue between the frame protocol and the port side. One writer
// thread and one reader thread at most; no lock.
#include "fifo/fifo.h"

#include <atomic>

namespace {

constexpr int32_t kSlots = SERIAL_FIFO_SLOTS;

static_assert(std::atomic_ref<int32_t>::is_always_lock_free,
              "the positions must be lock-free 32-bit atomics");

inline int32_t next_slot(int32_t pos) { return (pos + 1) & (kSlots - 1); }

}  // namespace

extern "C" {

void SerialFIFOInit(SerialFIFO *fifo) {
    // Plain stores: no other thread may use the queue yet, and starting the
    // worker afterwards orders these before its first access.
    fifo->write_pos = 0;
    fifo->read_pos = 0;
}

int SerialFIFOWrite(SerialFIFO *fifo, const uint8_t *byte) {
    std::atomic_ref<int32_t> write_pos(fifo->write_pos);
    std::atomic_ref<int32_t> read_pos(fifo->read_pos);
    // Relaxed: only this side stores write_pos.
    const int32_t pos = write_pos.load(std::memory_order_relaxed);
    const int32_t next = next_slot(pos);
    // Acquire: the reader has finished copying out of a slot before we reuse it.
    if (next == read_pos.load(std::memory_order_acquire)) return -1;
    fifo->data[pos] = *byte;
    // Release: the byte is in its slot before the reader can see the position.
    write_pos.store(next, std::memory_order_release);
    return 0;
}

int SerialFIFORead(SerialFIFO *fifo, uint8_t *byte) {
    std::atomic_ref<int32_t> write_pos(fifo->write_pos);
    std::atomic_ref<int32_t> read_pos(fifo->read_pos);
    // Relaxed: only this side stores read_pos.
    const int32_t pos = read_pos.load(std::memory_order_relaxed);
    // Acquire: the writer's byte is visible before we read its slot.
    if (pos == write_pos.load(std::memory_order_acquire)) return -1;
    *byte = fifo->data[pos];
    // Release: our copy is done before the writer may reuse the slot.
    read_pos.store(next_slot(pos), std::memory_order_release);
    return 0;
}

}  // extern "C"

void fifo_move_all(SerialFIFO *from, SerialFIFO *to) {
    uint8_t byte;
    while (SerialFIFORead(from, &byte) == 0) SerialFIFOWrite(to, &byte);
}
