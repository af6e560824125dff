// SPDX-License-Identifier: BSD-3-Clause
// What each of the link's implementations provides, and the pieces they
// share. Internal to the link: the flag handlers use link.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "block/link.h"
#include "block/state.h"
#include "protocol/frame.h"
#include "protocol/frame_steps.h"

struct LinkOps {
    // Starts the link; 0, or -1 with the reason in `why`.
    int32_t (*open)(BlockState *s, char *why, std::size_t why_size);
    // Queues one frame of the inputs and moves it on as the mode does.
    void (*send)(BlockState *s, void *const *inputs);
    // Takes in what has arrived, before rx_fifo is scanned: the body of the
    // newest good frame among it, with FrameTally::accepted of the link's
    // tally counting it, or nullptr when none came.
    const uint8_t *(*take_arrived)(BlockState *s);
    // Waits, at most `timeout_ms`, for something to take in: input on the
    // line, or a frame the worker hands over. May return early.
    void (*wait_arrival)(BlockState *s, int32_t timeout_ms);
    void (*end)(BlockState *s);
    // Begins the end without waiting for it; null where ending never waits.
    void (*ask_to_stop)(BlockState *s);
};

extern const LinkOps kLinkDirectOps;
extern const LinkOps kLinkThreadedOps;

inline FrameFormat link_input_format(const BlockState *s) {
    return {s->in_format, s->in_count, s->in_size, s->in_places};
}
inline FrameFormat link_output_format(const BlockState *s) {
    return {s->out_format, s->out_count, s->out_size, s->out_places};
}

// Written by the port's owner, read by anyone.
inline void link_set_status(BlockState *s, LinkStatus status) {
    // Release: what the owner did to the port before is seen by a reader
    // that finds the new state.
    std::atomic_ref<int32_t>(s->link.status).store(status, std::memory_order_release);
}

// Port owner only: adds to one of the counters.
inline void link_count(uint32_t *counter, uint32_t n) {
    // Nothing stored for nothing: a store takes the line from a reader's
    // core even when it leaves the count as it was.
    if (n == 0) return;
    std::atomic_ref<uint32_t> c(*counter);
    // Relaxed, and no read-modify-write: only this thread writes the count,
    // and a reader wants each count whole, not in order with anything else.
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Simulation thread: opens the port and sets the state; a port that does
// not open is said on the console, once. 0 when open.
int32_t link_open_port(BlockState *s);

// Sender only: one frame that was not sent.
inline void link_drop_frame(BlockState *s) { link_count(&s->link.counters.frames_dropped, 1); }

// Sender only: queues one frame of the inputs into `queue` (tx_fifo, or
// the queue the loopback delivers to); a frame that did not fit whole was not sent.
inline void link_queue_frame(BlockState *s, void *const *inputs, SerialFIFO *queue) {
    int queued = 0;
    const int length =
        frame_steps::send(link_input_format(s), inputs, s->tx_payload, nullptr, queue, &queued);
    if (queued < length) link_drop_frame(s);
}

// Port owner: `n` queued bytes taken from tx_fifo that will never go out;
// each frame they begin is counted as not sent.
void link_discard(BlockState *s, const uint8_t *bytes, int n);

// Port owner, after a port operation failed on an open line: stalled or
// down by what the port found, and said.
void link_port_failed(BlockState *s);

// Port owner: the link is down, for the reason in the port's fault; with
// reopening on and a device that may come back, the next try is due in
// kLinkReopenMs.
void link_set_down(BlockState *s);

// Port owner: the port has just been opened, or is about to be closed.
void link_set_holding(BlockState *s, bool holding);

// Port owner: whether a reopening is due now.
bool link_reopen_due(const BlockState *s);

// Port owner, never waiting: when a reopening is due, one try at opening
// the port again with the same settings (the handle of a device that went
// away is let go first). true when the link is up again, which is said.
bool link_try_reopen(BlockState *s);

// Port owner: how long a worker with nothing to do may sleep, at most
// `most` ms, so that it wakes for the next reopening.
int32_t link_idle_wait_ms(const BlockState *s, int32_t most);

// Whether frames go out now (up, or a datagram peer that has not answered
// yet), from the sender.
inline bool link_sends(LinkStatus status) { return status == kLinkUp || status == kLinkUnanswered; }

// Port owner, after bytes arrived: a datagram peer that had refused is up.
void link_answered(BlockState *s);

// Port owner, before a write on a stalled line: up again (and said) when the
// device takes data now, down when it has gone away. The state afterwards.
LinkStatus link_probe_stalled(BlockState *s);

// Bytes of one port write that went out, or were lost when it failed.
inline void link_count_write(BlockState *s, int32_t offered, int32_t result) {
    if (result >= 0)
        link_count(&s->link.counters.bytes_sent, static_cast<uint32_t>(result));
    else if (offered > 0)
        link_count(&s->link.counters.bytes_lost, static_cast<uint32_t>(offered));
}
