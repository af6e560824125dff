// SPDX-License-Identifier: BSD-3-Clause
// The link's operations, dispatched to the implementation that link_open
// chose.
#include "block/link.h"

#include <atomic>

#include "block/link_impl.h"
#include "block/notice.h"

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


}  // namespace

int32_t link_open(BlockState *s, char *why, std::size_t why_size) {
    s->link = Link{};
    s->link.kind = kind_for(s);
    s->link.status = kLinkDown;
    s->line = line_target_init(&s->target, s->port_name, static_cast<uint32_t>(s->baud_rate), &s->rx_fifo);
    return ops_of(s)->open(s, why, why_size);
}

void link_send(BlockState *s, void *const *inputs) {
    ops_of(s)->send(s, inputs);
    say_notices_if_any(s);
}

void link_receive(BlockState *s, void *const *outputs) {
    ops_of(s)->take_arrived(s);
    const uint32_t accepted_before = s->link.tally.accepted;
    frame_receive(link_output_format(s), &s->rx_fifo, &s->rx_decoder, s->rx_payload, outputs, &s->link.tally);
    s->link.quiet_updates = s->link.tally.accepted != accepted_before ? 0 : s->link.quiet_updates + 1;
    say_notices_if_any(s);
}

void link_end(BlockState *s) {
    ops_of(s)->end(s);
    link_say_notices(s);
    notice_say_stall_cost(s);
}
