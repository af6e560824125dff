// SPDX-License-Identifier: BSD-3-Clause
// The library's list of live block instances: each from its initialisation
// until its state is given back. It lets a run take back what an earlier run
// left behind (a failed simulation that never called the blocks' ending),
// lets the endings of one run wait out their workers' pauses together, and
// tells a device held by this process from one held elsewhere.
#pragma once

#include <cstdint>

struct BlockState;

// Adds and removes an instance; any thread, under the list's lock.
void live_add(BlockState *s);
// false when `s` is not in the list (a later run has taken it back).
bool live_remove(BlockState *s);

// Whether another live instance holds the device `device` (0: unknown) or,
// failing that, a port of the name `name` open.
bool live_port_held(const BlockState *self, uint64_t device, const char *name);

// The calling thread's mark, which the instances it initialises keep: an
// engine runs one simulation at a time, on one thread.
uint64_t live_this_thread();

// Simulation thread, at a block's initialisation for the engine's record
// `host_block`: ends and gives back every instance of this thread that the
// engine can no longer call. Those are the instances of an earlier run
// (they have had a step, and a run initialises all its blocks before its
// first step) and an earlier initialisation of the same record without an
// ending between. An instance whose port or worker was still running is
// said, one line each.
void live_take_back_stale(const void *host_block);

// Simulation thread, at the ending of a block: asks every live worker of
// this thread's run to stop, so that the endings of a run wait out their
// pauses together.
void live_ask_all_to_stop();

// Ends every live instance's link (its port, its worker) without giving its
// state back: the engine may still call a block of a running simulation,
// which then does nothing until its ending gives the state back. The
// number ended now.
int32_t live_close_all();
