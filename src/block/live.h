// SPDX-License-Identifier: BSD-3-Clause
// The library's list of live block instances: each from its initialisation
// to its ending. It lets a run end what an earlier run left behind (a
// failed simulation that never called the blocks' ending), and tells a
// device held by this process from one held elsewhere. A plain registry:
// what is done with the instances is its callers' business.
#pragma once

#include <cstdint>

struct BlockState;

// Adds and removes an instance; any thread, under the list's lock.
void live_add(BlockState *s);
// false when `s` is not in the list (korvane_close_all has ended it).
bool live_remove(BlockState *s);

// Whether `match(s, context)` is true of a live instance other than `self`,
// asked of each under the list's lock.
bool live_any_other(const BlockState *self, bool (*match)(const BlockState *s, const void *context),
                    const void *context);

// Takes every instance off the list: the first of them, the others behind
// it through live_next (nullptr when none was live).
BlockState *live_take_all();
