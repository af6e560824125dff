// The link's operations, dispatched to the implementation that link_open
// chose.
#include "block/link.h"

#include <atomic>

#include "block/link_impl.h"

namespace {

const LinkOps *ops_of(const BlockState *s) {
    switch (s->link.kind) {
        case kLinkThreaded: return &kLinkThreadedOps;
        case kLinkMirror: return &kLinkMirrorOps;
        default: return &kLinkDirectOps;
    }
}

// A threaded instance whose port name begins with "mirror" loops back on its
// worker: the worker is what the instance asked for, and it never opens a
// port.
LinkKind kind_for(const BlockState *s) {
    if (s->threaded) return kLinkThreaded;
    return s->mirror ? kLinkMirror : kLinkDirect;
}

uint32_t load_count(const uint32_t &counter) {
    // Relaxed: see link_count.
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(counter)).load(std::memory_order_relaxed);
}

}  // namespace

int32_t link_open(BlockState *s, char *why, std::size_t why_size) {
    s->link = Link{};
    s->link.kind = kind_for(s);
    s->link.status = kLinkDown;
    s->link.wake.handle = kWorkerWakeInvalid;
    return ops_of(s)->open(s, why, why_size);
}

void link_send(BlockState *s, void *const *inputs) { ops_of(s)->send(s, inputs); }

void link_receive(BlockState *s, void *const *outputs) {
    ops_of(s)->take_arrived(s);
    frame_receive(link_output_format(s), &s->rx_fifo, &s->rx_decoder, s->rx_payload, outputs);
}

void link_end(BlockState *s) { ops_of(s)->end(s); }

LinkStatus link_status(const BlockState *s) {
    // Acquire: pairs with link_set_status.
    return static_cast<LinkStatus>(
        std::atomic_ref<int32_t>(const_cast<int32_t &>(s->link.status)).load(std::memory_order_acquire));
}

LinkCounters link_counters(const BlockState *s) {
    return {load_count(s->link.counters.bytes_sent), load_count(s->link.counters.bytes_received),
            load_count(s->link.counters.bytes_lost)};
}
