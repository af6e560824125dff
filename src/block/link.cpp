// SPDX-License-Identifier: BSD-3-Clause
// The link's operations, dispatched to the implementation that link_open
// chose.
#include "block/link.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "block/link_impl.h"
#include "block/notice.h"
#include "block/params.h"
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
// Out of line: its locals would otherwise weigh on every step of
// judge_arrived's single frame.
[[gnu::noinline]] const uint8_t *judge_queued(BlockState *s, const uint8_t *newest) {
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

// As judge_queued, but a queue that holds one frame alone, as the loopback
// leaves it, is judged without the scan.
inline const uint8_t *judge_arrived(BlockState *s, const uint8_t *newest) {
    const uint8_t *piece;
    const int n = fifo_peek_run(&s->rx_fifo, &piece);
    // Nothing queued (a threaded block's usual update): nothing to judge.
    if (n <= 0) return newest;
    const FrameFormat format = link_output_format(s);
    if (piece + n != s->rx_fifo.data + SERIAL_FIFO_SLOTS && frame_steps::is_one_frame(format, piece, n)) {
        const int passed =
            frame_steps::judge_one_frame(format, piece, n, &s->rx_decoder, s->rx_payload, &s->link.tally);
        if (passed >= 0) {
            fifo_release(&s->rx_fifo, n);
            return passed > 0 ? s->rx_payload : newest;
        }
    }
    return judge_queued(s, newest);
}

// Whether the block waits for answers at all: the loopback answers in the
// same step, so there it never waits.
bool waits_for_answers(const BlockState *s) { return s->wait_ms > 0 && !s->line->delivers_to; }

// Opens what the wait for the answer sleeps on. 0, or -1 with the reason.
int32_t answer_open(BlockState *s, char *why, std::size_t why_size) {
    LinkAnswer &a = s->link.answer;
    a.wake.handle = kWorkerWakeInvalid;
    if (!waits_for_answers(s)) return 0;
    int32_t error = 0;
    if (WorkerWakeOpen(&a.wake, &error) != 0 || ComPortWaiterOpen(&a.waiter, &error) != 0) {
        WorkerWakeClose(&a.wake);
        std::snprintf(why, why_size, "korvane: cannot make the wait for the answer (system error %d)",
                      static_cast<int>(error));
        return -1;
    }
    // A line that hangs up during the wait ends it: the read after it
    // finds the link down.
    a.waiter.hangup_ends_wait = 1;
    return 0;
}

// The wait on the line ends before the port it waits on is closed; the
// wake-up goes once no worker can signal it.
void answer_close_waiter(BlockState *s) {
    if (waits_for_answers(s)) ComPortWaiterClose(&s->link.answer.waiter);
}
void answer_close_wake(BlockState *s) {
    if (waits_for_answers(s)) WorkerWakeClose(&s->link.answer.wake);
}

// Waits, until `deadline`, for a good frame the block has not shown: the
// update's tally then passes `good_before`. The body of the newest good
// frame, or `newest` as it was. The wait ends early when the link is down;
// a wait that runs out is a late answer.
const uint8_t *wait_for_answer(BlockState *s, const LinkOps *ops, std::chrono::steady_clock::time_point deadline,
                               uint32_t good_before, const uint8_t *newest) {
    while (s->link.tally.accepted == good_before && link_status(s) != kLinkDown) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ++s->link.answer.late;
            if (!s->link.answer.late_said) notice_say_first_late(s);
            s->link.answer.late_said = 1;
            break;
        }
        ops->wait_arrival(s, static_cast<int32_t>(left.count()));
        if (const uint8_t *arrived = judge_queued(s, ops->take_arrived(s))) newest = arrived;
    }
    return newest;
}

uint32_t frames_dropped_now(const BlockState *s) {
    // Relaxed: written by this thread, the sender.
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(s->link.counters.frames_dropped))
        .load(std::memory_order_relaxed);
}

}  // namespace

int32_t link_open(BlockState *s, char *why, std::size_t why_size) {
    s->link = Link{};
    s->link.kind = kind_for(s);
    s->link.status = kLinkDown;
    s->line = line_target_init(&s->target, s->port_name, static_cast<uint32_t>(s->baud_rate), &s->rx_fifo);
    s->target.settings = s->line_settings;
    s->target.low_latency = (s->options & kParamKeepLatency) ? 0 : 1;
    if (answer_open(s, why, why_size) != 0) return -1;
    const int32_t opened = ops_of(s)->open(s, why, why_size);
    if (opened != 0) {
        answer_close_waiter(s);
        answer_close_wake(s);
    }
    return opened;
}

void link_send(BlockState *s, void *const *inputs) {
    // As direct_send does on the loopback, without the call.
    if (s->link.loops_in_step) {
        link_queue_frame(s, inputs, s->link.own_queue);
    } else if (waits_for_answers(s)) {
        const uint32_t dropped = frames_dropped_now(s);
        ops_of(s)->send(s, inputs);
        // A frame that did not go out has no answer to wait for.
        if (frames_dropped_now(s) == dropped) s->link.answer.sent = 1;
    } else {
        ops_of(s)->send(s, inputs);
    }
    say_notices_if_any(s);
}

void link_receive(BlockState *s, void *const *outputs) {
    // Only after a frame went out: the first update of a run has nothing
    // to wait for. The wait's own fields are touched only by a block that
    // has a wait.
    const bool awaits = s->wait_ms > 0 && s->link.answer.sent != 0;
    const auto began = awaits ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const LinkOps *ops = ops_of(s);
    const uint32_t good_before = s->link.tally.accepted;
    // On the loopback in direct mode nothing arrives but what rx_fifo holds.
    const uint8_t *newest = judge_arrived(s, s->link.loops_in_step ? nullptr : ops->take_arrived(s));
    // There this thread is both ends of the queue: emptied, it starts again
    // at its first slot, so that every frame lands on the same cache lines
    // instead of walking the whole ring (a diagram of many blocks would
    // otherwise find a cold line at every step of each).
    if (s->link.loops_in_step && fifo_empty_now(&s->rx_fifo)) fifo_reset(&s->rx_fifo);
    if (awaits && s->link.tally.accepted == good_before)
        newest = wait_for_answer(s, ops, began + std::chrono::milliseconds(s->wait_ms), good_before, newest);
    if (awaits) s->link.answer.sent = 0;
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
    say_notices_if_any(s);
}

void link_end(BlockState *s) {
    answer_close_waiter(s);
    ops_of(s)->end(s);
    answer_close_wake(s);
    link_say_notices(s);
    notice_say_at_end(s);
}

void link_ask_to_stop(BlockState *s) {
    if (const auto ask = ops_of(s)->ask_to_stop) ask(s);
}
