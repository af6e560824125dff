// SPDX-License-Identifier: BSD-3-Clause
// What threaded mode keeps beside the link: the worker's thread, its
// wake-up, its wait for input, its idea of when it last moved bytes, and
// what it judged of the line with the newest good frame it hands over. In
// the link's own room for it, known only to the files that use the worker.
#pragma once

#include <cstdint>

#include "block/state.h"
#include "protocol/fields.h"
#include "protocol/frame.h"
#include "line/line.h"
#include "worker/thread.h"
#include "worker/wake.h"

// What a threaded worker hands the simulation thread: the body (payload and
// CRC) of the newest good frame it has judged, with its count of good frames
// then, in three slots the two sides trade, so that neither waits and
// neither sees a slot the other is using.
struct LinkNewest {
    uint8_t body[3][kPayloadBuffer];
    uint32_t good[3];   // the worker's FrameTally::accepted when the slot's frame passed
    int32_t back;       // worker only: the slot it fills
    int32_t front;      // simulation thread only: the slot it reads
    int32_t middle;     // shared: the slot between them, kLinkNewestFresh added while it holds a frame not yet taken
    int32_t filled;     // worker only: back holds a frame not yet handed over
};

inline constexpr int32_t kLinkNewestSlot = 3;    // mask of a slot's index
inline constexpr int32_t kLinkNewestFresh = 4;

// Longest sleep of an idle worker: every wait has a limit, and this one
// costs a cycle a second.
inline constexpr int32_t kLinkIdleWaitMs = 1000;

struct LinkWorker {
    ScicosThread thread;     // the worker itself
    int32_t sleeping;        // shared: 1 from when the worker says it will sleep until it wakes
    int32_t reserved;
    // Every state update exchanges `sleeping`; the worker writes what follows
    // at every cycle.
    uint8_t sleeping_pad[56];
    WorkerWake wake;         // how the simulation thread wakes the worker
    int64_t moved_at_ns;     // worker only: steady clock at its last cycle that moved bytes
    int64_t ended_ns;        // steady clock when the worker ended; read after the join
    ComPortWaiter waiter;    // worker only: what its wait for input keeps between waits
    LinkNewest handed;       // the newest good frame, from the worker
    FrameTally tally;        // worker only: the frames it judged
    binarysource decoder;    // worker only: over payload
    uint8_t payload[kPayloadBuffer];
};
static_assert(sizeof(LinkWorker) <= kLinkWorkerSize, "the worker's record fits the link's room for it");

inline LinkWorker *worker_of(BlockState *s) { return reinterpret_cast<LinkWorker *>(s->link.worker); }
inline const LinkWorker *worker_of(const BlockState *s) {
    return reinterpret_cast<const LinkWorker *>(s->link.worker);
}
