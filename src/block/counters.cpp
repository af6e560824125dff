// SPDX-License-Identifier: BSD-3-Clause
// Reading the link's shared state and counters, from any thread.
#include <atomic>

#include "block/link.h"
#include "block/state.h"

namespace {

uint32_t load_count(const uint32_t &counter) {
    // Relaxed: see link_count.
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(counter)).load(std::memory_order_relaxed);
}

}  // namespace

LinkStatus link_status(const BlockState *s) {
    // Acquire: pairs with link_set_status.
    return static_cast<LinkStatus>(
        std::atomic_ref<int32_t>(const_cast<int32_t &>(s->link.status)).load(std::memory_order_acquire));
}

LinkCounters link_counters(const BlockState *s) {
    const LinkCounters &c = s->link.counters;
    return {load_count(c.bytes_sent), load_count(c.bytes_received), load_count(c.bytes_lost),
            load_count(c.frames_dropped), load_count(c.frames_discarded), load_count(c.frames_rejected)};
}
