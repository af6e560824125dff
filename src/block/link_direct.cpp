// SPDX-License-Identifier: BSD-3-Clause
// Direct mode: the simulation thread writes each frame to the port in the
// state update and reads the port in the output update.
#include "block/link_impl.h"
#include "fifo/fifo.h"
#include "line/line.h"

namespace {

// Longest send a state update makes in one write.
constexpr int kSendChunk = 200;
// Piece an output update reads the line in, judged as it comes (a whole
// datagram of frames, on a datagram line).
constexpr int kReadPiece = SERIAL_FIFO_SLOTS - 1;
// Most pieces an output update reads: about 64 KiB, what a serial or
// pseudo-terminal driver holds, and 130 ms of a line at 4 Mbit/s; so the
// newest frame is among them. More than that waits in the driver for the
// next update. Fewer reads than 4095 characters in the old 40-byte pieces.
// A short piece does not mean the driver is empty (the terminal's side holds
// 4096 characters, the driver may hold more), so reading goes on to one
// that finds nothing.
constexpr int kReadPieces = 16;

int32_t direct_open(BlockState *s, char *, std::size_t) {
    // A port that does not open leaves the block running with the link down.
    link_open_port(s);
    // A line that delivers into a queue of the block's own (the loopback,
    // always up) takes each frame there at once, as its write would, without
    // the copy through tx_fifo, and leaves nothing to read.
    s->link.own_queue = s->line->delivers_to ? s->line->delivers_to(&s->port) : nullptr;
    s->link.loops_in_step = s->link.own_queue != nullptr;
    return 0;
}

// Whether a frame may go out now. A stalled device is asked, without
// waiting, whether it takes data again.
bool line_takes_frames(BlockState *s) {
    LinkStatus status = link_status(s);
    if (status == kLinkStalled) status = link_probe_stalled(s);
    return link_sends(status);
}

void direct_send(BlockState *s, void *const *inputs) {
    if (s->link.own_queue) {
        link_queue_frame(s, inputs, s->link.own_queue);
        return;
    }
    if (link_status(s) == kLinkDown && link_reopen_due(s)) {
        // A wait for the answer still pending on the old handle ends
        // before the handle goes (Windows); it starts afresh on what opens.
        if (s->wait_ms > 0) {
            ComPortWaiterClose(&s->link.answer.waiter);
            ComPortWaiterOpen(&s->link.answer.waiter, nullptr);
            s->link.answer.waiter.hangup_ends_wait = 1;
        }
        link_try_reopen(s);
    }
    if (!line_takes_frames(s)) {
        link_drop_frame(s);
        return;
    }
    link_queue_frame(s, inputs, &s->tx_fifo);
    uint8_t chunk[kSendChunk];
    int n;
    while ((n = fifo_read_bytes(&s->tx_fifo, chunk, kSendChunk)) > 0) {
        const int32_t written = s->line->write(&s->port, chunk, n);
        link_count_write(s, n, written);
        if (written < n) {
            // The rest of the frame goes too: the device gets no part of it
            // after a gap.
            if (written > 0) link_count(&s->link.counters.bytes_lost, static_cast<uint32_t>(n - written));
            while ((n = fifo_read_bytes(&s->tx_fifo, chunk, kSendChunk)) > 0)
                link_count(&s->link.counters.bytes_lost, static_cast<uint32_t>(n));
            link_drop_frame(s);
            if (written < 0) link_port_failed(s);
            return;
        }
    }
}

const uint8_t *direct_take_arrived(BlockState *s) {
    if (s->link.own_queue || link_status(s) == kLinkDown) return nullptr;
    uint8_t piece[kReadPiece];
    const uint8_t *newest = nullptr;
    for (int pieces = 0; pieces < kReadPieces; ++pieces) {
        const int32_t n = s->line->read(&s->port, piece, kReadPiece);
        if (n < 0) link_port_failed(s);
        if (n <= 0) break;
        link_count(&s->link.counters.bytes_received, static_cast<uint32_t>(n));
        link_answered(s);
        if (frame_steps::judge(link_output_format(s), piece, n, &s->rx_decoder, s->rx_payload, s->link.newest,
                        &s->link.tally) > 0)
            newest = s->link.newest;
    }
    return newest;
}

// The line's own wait for input, beside a wake-up nobody signals.
void direct_wait_arrival(BlockState *s, int32_t timeout_ms) {
    s->line->wait_input(&s->port, &s->link.answer.waiter, s->link.answer.wake.handle, timeout_ms);
}

void direct_end(BlockState *s) {
    // tx_fifo is empty after every state update: nothing is left to give.
    link_set_holding(s, false);
    s->line->close(&s->port, nullptr, 0);
    link_set_status(s, kLinkDown);
}

}  // namespace

const LinkOps kLinkDirectOps = {direct_open, direct_send, direct_take_arrived, direct_wait_arrival, direct_end,
                                nullptr};
