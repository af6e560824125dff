// SPDX-License-Identifier: BSD-3-Clause
// The link's two step operations, inline for the flag handlers: a state or
// output update is then one call, the engine's, with the mode's work behind
// it and no second call's saved registers. What the steps need only now and
// then (a wait for the answer, a scan of many frames) stays in link.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "block/link_impl.h"
#include "block/notice.h"
#include "fifo/fifo.h"

// What waits in rx_fifo, judged after what the link took in: the body of
// the newest good frame, or `newest` as it was.
const uint8_t *link_judge_queued(BlockState *s, const uint8_t *newest);

// A state update of a block that waits for its answers: sent through the
// mode's operations, and marked as awaiting its answer when it went out.
void link_send_awaiting(BlockState *s, void *const *inputs);

// Waits, until `deadline`, for a good frame the block has not shown: the
// update's tally then passes `good_before`. The body of the newest good
// frame, or `newest` as it was. The wait ends early when the link is down;
// a wait that runs out is a late answer.
const uint8_t *link_wait_for_answer(BlockState *s, std::chrono::steady_clock::time_point deadline,
                                    uint32_t good_before, const uint8_t *newest);

inline const LinkOps *link_ops_of(const BlockState *s) {
    return s->link.kind == kLinkThreaded ? &kLinkThreadedOps : &kLinkDirectOps;
}

// Whether the block waits for answers at all: the loopback answers in the
// same step, so there it never waits.
inline bool link_waits_for_answers(const BlockState *s) { return s->wait_ms > 0 && !s->line->delivers_to; }

// The step's look for a notice to say, without a call when there is none.
inline void link_say_notices_if_any(BlockState *s) {
    // Relaxed: only a hint; link_say_notices looks again with acquire.
    if (std::atomic_ref<int32_t>(s->link.notice.ready).load(std::memory_order_relaxed) != 0) [[unlikely]]
        link_say_notices(s);
}

// As link_judge_queued, but a queue that holds one frame alone, as the
// loopback leaves it, is judged without the scan.
inline const uint8_t *link_judge_arrived(BlockState *s, const uint8_t *newest) {
    const uint8_t *piece;
    const int n = fifo_peek_run(&s->rx_fifo, &piece);
    // Nothing queued (a threaded block's usual update): nothing to judge.
    if (n <= 0) return newest;
    const FrameFormat format = link_output_format(s);
    if (piece + n != s->rx_fifo.data + SERIAL_FIFO_SLOTS && frame_steps::is_one_frame(format, piece, n)) {
        const int passed =
            frame_steps::judge_one_frame(format, piece, n, &s->rx_decoder, s->rx_payload, &s->link.tally);
        if (passed >= 0) {
            // On the loopback in direct mode this thread is both ends of the
            // queue, and the run was all it held (every output update takes
            // everything): emptied, it starts again at its first slot, so
            // that every frame lands on the same cache lines instead of
            // walking the whole ring (a diagram of many blocks would
            // otherwise find a cold line at every step of each).
            if (s->link.loops_in_step)
                fifo_reset(&s->rx_fifo);
            else
                fifo_release(&s->rx_fifo, n);
            return passed > 0 ? s->rx_payload : newest;
        }
    }
    return link_judge_queued(s, newest);
}

// Sends one frame of the input ports' values: queued in tx_fifo and, by the
// implementation, written to the port, left to the worker, or looped back.
inline void link_send(BlockState *s, void *const *inputs) {
    // As direct_send does on the loopback, without the call.
    if (s->link.loops_in_step)
        link_queue_frame(s, inputs, s->link.own_queue);
    else if (s->wait_ms > 0) [[unlikely]]
        link_send_awaiting(s, inputs);
    else
        link_ops_of(s)->send(s, inputs);
    link_say_notices_if_any(s);
}

// Takes in what has arrived (by the implementation), judges every frame, and
// unpacks the newest good one into the output ports; the good ones before it
// are counted as skipped. The status column is the caller's to write
// (block/status.h).
inline void link_receive(BlockState *s, void *const *outputs) {
    // Only after a frame went out: the first update of a run has nothing
    // to wait for. The wait's own fields are touched only by a block that
    // has a wait.
    const bool awaits = s->wait_ms > 0 && s->link.answer.sent != 0;
    const auto began = awaits ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const uint32_t good_before = s->link.tally.accepted;
    // On the loopback in direct mode nothing arrives but what rx_fifo holds.
    const uint8_t *newest =
        link_judge_arrived(s, s->link.loops_in_step ? nullptr : link_ops_of(s)->take_arrived(s));
    if (awaits) [[unlikely]] {
        if (s->link.tally.accepted == good_before)
            newest = link_wait_for_answer(s, began + std::chrono::milliseconds(s->wait_ms), good_before, newest);
        s->link.answer.sent = 0;
    }
    const uint32_t good = s->link.tally.accepted - good_before;
    // A frame that passed at a ">" that ended none begun since the last one
    // is unpacked without being counted, as the scan has always done.
    if (newest) frame_steps::unpack(link_output_format(s), newest, outputs);
    if (good > 0) {
        if (good > 1) s->link.skipped += good - 1;
        s->link.quiet_updates = 0;
    } else {
        ++s->link.quiet_updates;
    }
    link_say_notices_if_any(s);
}
