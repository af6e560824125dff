// SPDX-License-Identifier: BSD-3-Clause
// The library's list of live block instances: each from its initialisation
// to its ending. It lets a run end what an earlier run left behind (a
// failed simulation that never called the blocks' ending), and tells a
// device held by this process from one held elsewhere.
#pragma once

#include <cstdint>

struct BlockState;

// Adds and removes an instance; any thread, under the list's lock.
void live_add(BlockState *s);
// false when `s` is not in the list (korvane_close_all has ended it).
bool live_remove(BlockState *s);

// Whether another live instance holds the device `device` (0: unknown) or,
// failing that, a port of the name `name` open.
bool live_port_held(const BlockState *self, uint64_t device, const char *name);

// Ends every live instance (its link, its port, its worker) and frees its
// state; the number ended.
int32_t live_close_all();
