// SPDX-License-Identifier: BSD-3-Clause
#include "block/live.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "block/host.h"
#include "block/link.h"
#include "block/state.h"

namespace {

std::mutex live_lock;
BlockState *live_head = nullptr;   // under live_lock

// Takes every instance `stale` picks out of the list, in list order, into a
// list of their own.
template <typename Pick>
BlockState *take_out(Pick stale) {
    std::lock_guard<std::mutex> hold(live_lock);
    BlockState *taken = nullptr;
    for (BlockState **at = &live_head; *at;) {
        BlockState *s = *at;
        if (stale(s)) {
            *at = s->live_next;
            s->live_next = taken;
            taken = s;
        } else {
            at = &s->live_next;
        }
    }
    return taken;
}

}  // namespace

// Unique among the threads that exist; a thread made after one ended may
// get the old mark, which only finds that thread's leftovers.
uint64_t live_this_thread() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }

void live_add(BlockState *s) {
    std::lock_guard<std::mutex> hold(live_lock);
    s->live_next = live_head;
    live_head = s;
}

bool live_remove(BlockState *s) {
    std::lock_guard<std::mutex> hold(live_lock);
    for (BlockState **at = &live_head; *at; at = &(*at)->live_next) {
        if (*at == s) {
            *at = s->live_next;
            return true;
        }
    }
    return false;
}

bool live_port_held(const BlockState *self, uint64_t device, const char *name) {
    std::lock_guard<std::mutex> hold(live_lock);
    for (const BlockState *s = live_head; s; s = s->live_next) {
        // A worker may open its port again (reopening a vanished device), so
        // what it holds is asked of its link rather than read off its port.
        uint64_t held = 0;
        if (s == self || s->mirror || !link_holds(s, &held)) continue;
        if (device != 0 ? held == device : std::strcmp(s->port_name, name) == 0) return true;
    }
    return false;
}

void live_take_back_stale(const void *host_block) {
    const uint64_t thread = live_this_thread();
    BlockState *stale = take_out([host_block, thread](const BlockState *s) {
        return s->run_thread == thread && (s->stepped || s->host_block == host_block);
    });
    for (BlockState *s = stale; s; s = s->live_next)
        if (!s->ended) link_ask_to_stop(s);
    while (stale) {
        BlockState *next = stale->live_next;
        if (!stale->ended) {
            link_end(stale);
            // A mirror block without a worker held nothing but its memory.
            if (stale->link.kind != kLinkMirror)
                scicos_print("korvane: ended a block on \"%s\" left running by a run that failed before its end\n",
                             stale->port_name);
        }
        scicos_free(stale);
        stale = next;
    }
}

void live_ask_all_to_stop() {
    const uint64_t thread = live_this_thread();
    std::lock_guard<std::mutex> hold(live_lock);
    for (BlockState *s = live_head; s; s = s->live_next)
        if (!s->ended && s->run_thread == thread) link_ask_to_stop(s);
}

int32_t live_close_all() {
    // Under the lock throughout, so that an ending on another thread waits
    // for it and then finds its link ended. Workers never take the lock.
    std::lock_guard<std::mutex> hold(live_lock);
    for (BlockState *s = live_head; s; s = s->live_next)
        if (!s->ended) link_ask_to_stop(s);
    int32_t ended = 0;
    for (BlockState *s = live_head; s; s = s->live_next) {
        if (s->ended) continue;
        link_end(s);
        s->ended = 1;
        ++ended;
    }
    return ended;
}
