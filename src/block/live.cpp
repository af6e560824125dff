// SPDX-License-Identifier: BSD-3-Clause
#include "block/live.h"

#include <functional>
#include <mutex>
#include <thread>

#include "block/state.h"

namespace {

std::mutex live_lock;
BlockState *live_head = nullptr;   // under live_lock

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

bool live_any_other(const BlockState *self, bool (*match)(const BlockState *s, const void *context),
                    const void *context) {
    std::lock_guard<std::mutex> hold(live_lock);
    for (const BlockState *s = live_head; s; s = s->live_next)
        if (s != self && match(s, context)) return true;
    return false;
}

BlockState *live_take_out(bool (*pick)(const BlockState *s, const void *context), const void *context) {
    std::lock_guard<std::mutex> hold(live_lock);
    BlockState *taken = nullptr;
    BlockState **tail = &taken;
    for (BlockState **at = &live_head; *at;) {
        BlockState *s = *at;
        if (pick(s, context)) {
            *at = s->live_next;
            s->live_next = nullptr;
            *tail = s;
            tail = &s->live_next;
        } else {
            at = &s->live_next;
        }
    }
    return taken;
}

void live_visit(void (*visit)(BlockState *first, void *context), void *context) {
    std::lock_guard<std::mutex> hold(live_lock);
    visit(live_head, context);
}
