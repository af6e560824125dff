// SPDX-License-Identifier: BSD-3-Clause
// The library's list of live block instances: each from its initialisation
// until its state is given back. It lets a run take back what an earlier run
// left behind (a failed simulation that never called the blocks' ending),
// lets the endings of one run wait out their workers' pauses together, and
// tells a device held by this process from one held elsewhere. A plain
// registry: what is done with the instances is its callers' business
// (block.cpp ends them).
#pragma once

#include <cstdint>

struct BlockState;

// Adds and removes an instance; any thread, under the list's lock.
void live_add(BlockState *s);
// false when `s` is not in the list (a later run has taken it back).
bool live_remove(BlockState *s);

// The calling thread's mark, which the instances it initialises keep: an
// engine runs one simulation at a time, on one thread.
uint64_t live_this_thread();

// Whether `match(s, context)` is true of a live instance other than `self`,
// asked of each under the list's lock.
bool live_any_other(const BlockState *self, bool (*match)(const BlockState *s, const void *context),
                    const void *context);

// Takes every instance `pick(s, context)` picks out of the list, in list
// order, into a list of their own (through live_next); its first, or
// nullptr.
BlockState *live_take_out(bool (*pick)(const BlockState *s, const void *context), const void *context);

// Calls `visit(first, context)` with the list's first instance (the others
// behind it through live_next), under the list's lock throughout: an
// addition or removal on another thread waits until it returns. `visit`
// must not take the lock again.
void live_visit(void (*visit)(BlockState *first, void *context), void *context);
