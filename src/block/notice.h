// SPDX-License-Identifier: BSD-3-Clause
// What the block says about its line on the engine's console, each thing
// once: the mailbox through which the port's owner (the worker, in threaded
// mode) hands what it noticed to the simulation thread, and the sentences.
#pragma once

#include "block/link.h"
#include "block/state.h"

// Port owner: queues a notice and posts it once the mailbox is free (a later
// one replaces one not yet posted).
void link_note(BlockState *s, LinkNoticeKind kind);
// Port owner: posts the notice that found the mailbox full, if it is free now.
void link_post_pending(BlockState *s);

// Simulation thread: says on the console what the port's owner has noticed
// since the last call, once.
void link_say_notices(BlockState *s);

// Simulation thread, at initialisation: the port did not open, for the
// reason in its fault; `held_here` when another instance of this process
// holds it.
void notice_say_not_opened(const BlockState *s, bool held_here);

// Simulation thread: the first output update whose wait for the answer ran
// out.
void notice_say_first_late(const BlockState *s);

// Simulation thread, at initialisation, once the port is open: what was
// done to the driver's latency, in one line; nothing when nothing was.
void notice_say_latency(const BlockState *s);

// Simulation thread, at the ending: how many good frames were skipped for a
// newer one, how many answers were late, and what a stall that lasted to
// the end cost.
void notice_say_at_end(const BlockState *s);
