// SPDX-License-Identifier: BSD-3-Clause
// What threaded mode keeps beside the link: the worker's wake-up, its wait
// for input and its idea of when it last moved bytes. In the link's own
// room for it, known only to the files that use the worker.
#pragma once

#include <cstdint>

#include "block/state.h"
#include "line/line.h"
#include "worker/thread.h"
#include "worker/wake.h"

struct LinkWorker {
    ScicosThread thread;     // the worker itself
    int32_t sleeping;        // shared: 1 from when the worker says it will sleep until it wakes
    int32_t reserved;
    WorkerWake wake;         // how the simulation thread wakes the worker
    int64_t moved_at_ns;     // worker only: steady clock at its last cycle that moved bytes
    ComPortWaiter waiter;    // worker only: what its wait for input keeps between waits
};
static_assert(sizeof(LinkWorker) <= kLinkWorkerSize, "the worker's record fits the link's room for it");

inline LinkWorker *worker_of(BlockState *s) { return reinterpret_cast<LinkWorker *>(s->link.worker); }
inline const LinkWorker *worker_of(const BlockState *s) {
    return reinterpret_cast<const LinkWorker *>(s->link.worker);
}
