// The worker's tasks in threaded mode: the worker owns the port and moves
// bytes between it and the two queues; the simulation thread only touches
// the queues.
#include "block/state.h"
#include "fifo/fifo.h"
#include "korvane.h"

namespace {

constexpr int kSendChunk = 200;   // most bytes one cycle writes
constexpr int kReadPiece = 240;   // piece the line is read in

BlockState *as_state(void *p) { return static_cast<BlockState *>(p); }

}  // namespace

extern "C" {

int32_t TaskStart(void *state) {
    BlockState *s = as_state(state);
    if (!s->mirror) ComPortOpen(&s->port, s->port_name, static_cast<uint32_t>(s->baud_rate));
    return 0;
}

int32_t TaskCyclic(void *state) {
    BlockState *s = as_state(state);
    if (s->mirror) {
        fifo_move_all(&s->tx_fifo, &s->rx_fifo);
        return 0;
    }
    uint8_t buffer[kReadPiece];
    const int n = fifo_read_bytes(&s->tx_fifo, buffer, kSendChunk);
    // One write per cycle, also of nothing; what did not fit waits in the queue.
    ComPortWrite(&s->port, buffer, n);
    int32_t got;
    while ((got = ComPortRead(&s->port, buffer, kReadPiece)) > 0) fifo_write_bytes(&s->rx_fifo, buffer, got);
    return 0;
}

int32_t TaskEnd(void *state) {
    BlockState *s = as_state(state);
    if (!s->mirror) ComPortClose(&s->port, nullptr, 0);
    return 0;
}

int32_t TaskCyclicc(void *) { return 0; }

}  // extern "C"
