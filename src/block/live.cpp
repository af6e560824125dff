// SPDX-License-Identifier: BSD-3-Clause
#include "block/live.h"

#include <cstring>
#include <mutex>

#include "block/host.h"
#include "block/link.h"
#include "block/state.h"

namespace {

std::mutex live_lock;
BlockState *live_head = nullptr;   // under live_lock

}  // namespace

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
        if (s == self || !link_holds(s, &held)) continue;
        if (device != 0 ? held == device : std::strcmp(s->port_name, name) == 0) return true;
    }
    return false;
}

int32_t live_close_all() {
    BlockState *all;
    {
        std::lock_guard<std::mutex> hold(live_lock);
        all = live_head;
        live_head = nullptr;
    }
    int32_t ended = 0;
    while (all) {
        BlockState *next = all->live_next;
        link_end(all);
        scicos_free(all);
        all = next;
        ++ended;
    }
    return ended;
}
