// Threaded mode: a worker thread owns the port and moves bytes between it
// and the two queues; the simulation thread only touches the queues. The
// worker's tasks are exported under their own names.
#include <cstdio>

#include "block/link_impl.h"
#include "fifo/fifo.h"
#include "korvane.h"
#include "serial/port.h"
#include "worker/thread.h"

namespace {

constexpr int kSendChunk = 200;   // most bytes one cycle writes
constexpr int kReadPiece = 240;   // piece the line is read in
// Pause after the worker has ended, before its state is given back.
constexpr uint32_t kWorkerSettleMs = 300;

BlockState *as_state(void *p) { return static_cast<BlockState *>(p); }

int32_t threaded_open(BlockState *s, char *why, std::size_t why_size) {
    if (CreateScicosThread(&s->thread, TaskStart, TaskCyclic, TaskEnd, s) != 0) {
        std::snprintf(why, why_size, "korvane: cannot start the serial worker thread");
        return -1;
    }
    return 0;
}

void threaded_send(BlockState *s, void *const *inputs) {
    // The worker sends it.
    frame_send(link_input_format(s), inputs, s->tx_payload, &s->tx_encoder, &s->tx_fifo);
}

// The worker fills rx_fifo on its own.
void threaded_take_arrived(BlockState *) {}

void threaded_end(BlockState *s) {
    StopScicosThread(&s->thread);
    CloseScicosThread(&s->thread);
    ScicosSleepMs(kWorkerSettleMs);
}

}  // namespace

const LinkOps kLinkThreadedOps = {threaded_open, threaded_send, threaded_take_arrived, threaded_end};

extern "C" {

int32_t TaskStart(void *state) {
    BlockState *s = as_state(state);
    if (s->mirror) {
        link_set_status(s, kLinkUp);
        return 0;
    }
    const int32_t opened = ComPortOpen(&s->port, s->port_name, static_cast<uint32_t>(s->baud_rate));
    link_set_status(s, opened == 0 ? kLinkUp : kLinkDown);
    return 0;
}

int32_t TaskCyclic(void *state) {
    BlockState *s = as_state(state);
    if (s->mirror) {
        fifo_move_all(&s->tx_fifo, &s->rx_fifo);
        return 0;
    }
    // Cleared: a write of nothing still passes the buffer on.
    uint8_t buffer[kReadPiece] = {};
    const int n = fifo_read_bytes(&s->tx_fifo, buffer, kSendChunk);
    // One write per cycle, also of nothing; what did not fit waits in the queue.
    link_count_write(s, n, ComPortWrite(&s->port, buffer, n));
    int32_t got;
    while ((got = ComPortRead(&s->port, buffer, kReadPiece)) > 0) {
        link_count(&s->link.counters.bytes_received, static_cast<uint32_t>(got));
        fifo_write_bytes(&s->rx_fifo, buffer, got);
    }
    return 0;
}

int32_t TaskEnd(void *state) {
    BlockState *s = as_state(state);
    if (!s->mirror) ComPortClose(&s->port);
    link_set_status(s, kLinkDown);
    return 0;
}

int32_t TaskCyclicc(void *) { return 0; }

}  // extern "C"
