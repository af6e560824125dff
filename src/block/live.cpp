// SPDX-License-Identifier: BSD-3-Clause
#include "block/live.h"

#include <mutex>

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

bool live_any_other(const BlockState *self, bool (*match)(const BlockState *s, const void *context),
                    const void *context) {
    std::lock_guard<std::mutex> hold(live_lock);
    for (const BlockState *s = live_head; s; s = s->live_next)
        if (s != self && match(s, context)) return true;
    return false;
}

BlockState *live_take_all() {
    std::lock_guard<std::mutex> hold(live_lock);
    BlockState *all = live_head;
    live_head = nullptr;
    return all;
}
