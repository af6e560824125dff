// SPDX-License-Identifier: BSD-3-Clause
// The link's operations, dispatched to the implementation that link_open
// chose.
#include "block/link.h"

#include <atomic>

#include "block/link_impl.h"
#include "block/notice.h"
#include "fifo/fifo.h"

namespace {

const LinkOps *ops_of(const BlockState *s) {
    switch (s->link.kind) {
        case kLinkThreaded: return &kLinkThreadedOps;
        default: return &kLinkDirectOps;
    }
}

// A threaded instance on the loopback line loops back on its worker: the
// worker is what the instance asked for.
LinkKind kind_for(const BlockState *s) { return s->threaded ? kLinkThreaded : kLinkDirect; }

// The step's look for a notice to say, without a call when there is none.
inline void say_notices_if_any(BlockState *s) {
    // Relaxed: only a hint; link_say_notices looks again with acquire.
    if (std::atomic_ref<int32_t>(s->link.notice.ready).load(std::memory_order_relaxed) != 0) link_say_notices(s);
}

// What waits in rx_fifo (the loopback's own frames), judged after what the
// link took in; the body of the newest good frame, or `newest` as it was.
const uint8_t *judge_queued(BlockState *s, const uint8_t *newest) {
    const uint8_t *piece;
    int n;
    // The newest good frame of the queue stays in rx_payload, where it was
    // decoded, unless a later one was begun over it.
    bool in_payload = false;
    // The queue's content when the update began: one run, and a second one
    // where the first ends at the ring's end. What its writer adds meanwhile
    // waits for the next update.
    for (int runs = 0; runs < 2 && (n = fifo_peek_run(&s->rx_fifo, &piece)) > 0; ++runs) {
        if (frame_steps::judge_in_place(link_output_format(s), piece, n, &s->rx_decoder, s->rx_payload,
                                        s->link.newest, &s->link.tally, &in_payload) > 0)
            newest = s->link.newest;
        fifo_release(&s->rx_fifo, n);
        if (piece + n != s->rx_fifo.data + SERIAL_FIFO_SLOTS) break;
    }
    return in_payload ? s->rx_payload : newest;
}

}  // namespace

int32_t link_open(BlockState *s, char *why, std::size_t why_size) {
    s->link = Link{};
    s->link.kind = kind_for(s);
    s->link.status = kLinkDown;
    s->line = line_target_init(&s->target, s->port_name, static_cast<uint32_t>(s->baud_rate), &s->rx_fifo);
    s->target.settings = s->line_settings;
    return ops_of(s)->open(s, why, why_size);
}

void link_send(BlockState *s, void *const *inputs) {
    // As direct_send does on the loopback, without the call.
    if (s->link.loops_in_step)
        link_queue_frame(s, inputs, s->link.own_queue);
    else
        ops_of(s)->send(s, inputs);
    say_notices_if_any(s);
}

void link_receive(BlockState *s, void *const *outputs) {
    const uint32_t good_before = s->link.tally.accepted;
    // On the loopback in direct mode nothing arrives but what rx_fifo holds.
    const uint8_t *newest = judge_queued(s, s->link.loops_in_step ? nullptr : ops_of(s)->take_arrived(s));
    // There this thread is both ends of the queue: emptied, it starts again
    // at its first slot, so that every frame lands on the same cache lines
    // instead of walking the whole ring (a diagram of many blocks would
    // otherwise find a cold line at every step of each).
    if (s->link.loops_in_step && fifo_empty_now(&s->rx_fifo)) fifo_reset(&s->rx_fifo);
    const uint32_t good = s->link.tally.accepted - good_before;
    // A frame that passed at a ">" that ended none begun since the last one
    // is unpacked without being counted, as the scan has always done.
    if (newest) frame_steps::unpack(link_output_format(s), newest, outputs);
    if (good > 0) {
        s->link.skipped += good - 1;
        s->link.quiet_updates = 0;
    } else {
        ++s->link.quiet_updates;
    }
    say_notices_if_any(s);
}

void link_end(BlockState *s) {
    ops_of(s)->end(s);
    link_say_notices(s);
    notice_say_at_end(s);
}

void link_ask_to_stop(BlockState *s) {
    if (const auto ask = ops_of(s)->ask_to_stop) ask(s);
}
