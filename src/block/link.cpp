// SPDX-License-Identifier: BSD-3-Clause
// The link's operations, dispatched to the implementation that link_open
// chose; the steps' own are inline in block/link_steps.h.
#include "block/link.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "block/link_impl.h"
#include "block/link_steps.h"
#include "block/notice.h"
#include "block/params.h"
#include "fifo/fifo.h"

namespace {

// A threaded instance on the loopback line loops back on its worker: the
// worker is what the instance asked for.
LinkKind kind_for(const BlockState *s) { return s->threaded ? kLinkThreaded : kLinkDirect; }

// Opens what the wait for the answer sleeps on. 0, or -1 with the reason.
int32_t answer_open(BlockState *s, char *why, std::size_t why_size) {
    LinkAnswer &a = s->link.answer;
    a.wake.handle = kWorkerWakeInvalid;
    if (!link_waits_for_answers(s)) return 0;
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
    if (link_waits_for_answers(s)) ComPortWaiterClose(&s->link.answer.waiter);
}
void answer_close_wake(BlockState *s) {
    if (link_waits_for_answers(s)) WorkerWakeClose(&s->link.answer.wake);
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
    const int32_t opened = link_ops_of(s)->open(s, why, why_size);
    if (opened != 0) {
        answer_close_waiter(s);
        answer_close_wake(s);
    }
    return opened;
}

// Out of line: its locals would otherwise weigh on every step of
// link_judge_arrived's single frame.
const uint8_t *link_judge_queued(BlockState *s, const uint8_t *newest) {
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
    // As link_judge_arrived's frame alone: the loopback's queue, emptied,
    // starts again at its first slot.
    if (s->link.loops_in_step && fifo_empty_now(&s->rx_fifo)) fifo_reset(&s->rx_fifo);
    return in_payload ? s->rx_payload : newest;
}

const uint8_t *link_wait_for_answer(BlockState *s, std::chrono::steady_clock::time_point deadline,
                                    uint32_t good_before, const uint8_t *newest) {
    const LinkOps *ops = link_ops_of(s);
    while (s->link.tally.accepted == good_before && link_status(s) != kLinkDown) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ++s->link.answer.late;
            if (!s->link.answer.late_said) notice_say_first_late(s);
            s->link.answer.late_said = 1;
            break;
        }
        ops->wait_arrival(s, static_cast<int32_t>(left.count()));
        if (const uint8_t *arrived = link_judge_queued(s, ops->take_arrived(s))) newest = arrived;
    }
    return newest;
}

void link_send_awaiting(BlockState *s, void *const *inputs) {
    const LinkOps *ops = link_ops_of(s);
    if (!link_waits_for_answers(s)) {
        ops->send(s, inputs);
        return;
    }
    const uint32_t dropped = frames_dropped_now(s);
    ops->send(s, inputs);
    // A frame that did not go out has no answer to wait for.
    if (frames_dropped_now(s) == dropped) s->link.answer.sent = 1;
}

void link_end(BlockState *s) {
    answer_close_waiter(s);
    link_ops_of(s)->end(s);
    answer_close_wake(s);
    link_say_notices(s);
    notice_say_at_end(s);
}

void link_ask_to_stop(BlockState *s) {
    if (const auto ask = link_ops_of(s)->ask_to_stop) ask(s);
}
