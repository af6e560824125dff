// SPDX-License-Identifier: BSD-3-Clause
#include "block/status.h"

#include <atomic>

#include "block/link.h"

double status_link_level(const BlockState *s) {
    switch (link_status(s)) {
        case kLinkUp: return 1.0;
        case kLinkStalled: return 0.5;
        default: return 0.0;
    }
}

namespace {

uint32_t load(const uint32_t &count) {
    // Relaxed: each count is wanted whole, not in order with anything else.
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(count)).load(std::memory_order_relaxed);
}

}  // namespace

void status_write(const BlockState *s, double *column, int rows) {
    column[kStatusLink] = status_link_level(s);
    // The tally counts every good frame; those skipped were not shown.
    column[kStatusAccepted] = static_cast<uint32_t>(s->link.tally.accepted - s->link.skipped);
    column[kStatusRejected] = s->link.tally.rejected;
    column[kStatusQuiet] = s->link.quiet_updates;
    // Modulo 2^32 like its parts: a run would need years of frames to wrap.
    column[kStatusUnsent] =
        static_cast<uint32_t>(load(s->link.counters.frames_dropped) + load(s->link.counters.frames_discarded));
    if (rows > kStatusSkipped) column[kStatusSkipped] = s->link.skipped;
    if (rows > kStatusLate) column[kStatusLate] = s->link.answer.late;
}
