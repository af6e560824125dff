// SPDX-License-Identifier: BSD-3-Clause
// Keeping the line: opening it, its state as the port's owner finds it
// (up, stalled, unanswered, down), reopening a line that went away, and
// which device an instance holds.
#include <atomic>
#include <chrono>
#include <cstring>

#include "block/link_impl.h"
#include "block/live.h"
#include "block/notice.h"
#include "block/params.h"

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t kReopenNs = int64_t{kLinkReopenMs} * 1000000;

// What a reopening may mend: a device that is missing, held elsewhere, or
// went away may come back under its name. A name that opens something that
// is no line (a file, a console), or a device that refuses the settings,
// does not change by trying again; each try would only touch it anew.
bool may_come_back(int32_t step) {
    return step == kComPortCannotOpen || step == kComPortHeld || step == kComPortLost;
}

// The loopback never fails, so never has anything to reopen.
bool reopening(const BlockState *s) { return (s->options & kParamReopen) != 0; }

// While a connection is under way, how often the port's owner looks at it.
constexpr int64_t kConnectLookNs = int64_t{10} * 1000000;

struct HeldPort {
    uint64_t device;
    const char *name;
};

bool holds_port(const BlockState *s, const void *context) {
    const auto *wanted = static_cast<const HeldPort *>(context);
    // A worker may open its port again (reopening a vanished device), so
    // what it holds is asked of its link rather than read off its port.
    uint64_t held = 0;
    if (!link_holds(s, &held)) return false;
    return wanted->device != 0 ? held == wanted->device : std::strcmp(s->port_name, wanted->name) == 0;
}

// Whether another live instance holds the device (0: unknown) or, failing
// that, a port of the same name.
bool held_by_another(const BlockState *s) {
    const HeldPort wanted{s->port.device, s->port_name};
    return live_any_other(s, holds_port, &wanted);
}

}  // namespace

int32_t link_open_port(BlockState *s) {
    int32_t opened = s->line->prepare(&s->target, &s->port);
    if (opened == 0) opened = s->line->open(&s->port, &s->target, kLineConnectMs);
    if (opened == 0) {
        link_set_holding(s, true);
        link_set_status(s, kLinkUp);
        notice_say_latency(s);
        return 0;
    }
    link_set_down(s);
    notice_say_not_opened(s, s->port.fault.step == kComPortHeld && held_by_another(s));
    return -1;
}

void link_discard(BlockState *s, const uint8_t *bytes, int n) {
    if (n <= 0) return;
    uint32_t frames = 0;
    for (int i = 0; i < n; ++i) frames += bytes[i] == '<' ? 1u : 0u;
    link_count(&s->link.counters.bytes_lost, static_cast<uint32_t>(n));
    if (frames) link_count(&s->link.counters.frames_discarded, frames);
}

void link_port_failed(BlockState *s) {
    // A line that is down stays so, and has been said.
    if (link_status(s) == kLinkDown) return;
    if (s->port.fault.step == kComPortStalled) {
        link_set_status(s, kLinkStalled);
        link_note(s, kLinkNoticeStalled);
    } else if (s->port.fault.step == kComPortUnanswered) {
        if (link_status(s) == kLinkUnanswered) return;
        link_set_status(s, kLinkUnanswered);
        link_note(s, kLinkNoticeUnanswered);
    } else {
        link_set_down(s);
        link_note(s, kLinkNoticeLost);
    }
}

void link_set_down(BlockState *s) {
    link_set_status(s, kLinkDown);
    if (reopening(s) && may_come_back(s->port.fault.step)) {
        s->link.retry = 1;
        s->link.retry_at_ns = now_ns() + kReopenNs;
    }
}

void link_set_holding(BlockState *s, bool holding) {
    // Relaxed: another instance's initialisation only asks which device
    // this one holds; nothing else is read with it.
    std::atomic_ref<uint64_t>(s->link.holding_device).store(holding ? s->port.device : 0, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(s->link.holding).store(holding ? 1 : 0, std::memory_order_relaxed);
}

bool link_holds(const BlockState *s, uint64_t *device) {
    // Relaxed: see link_set_holding.
    *device = std::atomic_ref<uint64_t>(const_cast<uint64_t &>(s->link.holding_device)).load(std::memory_order_relaxed);
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(s->link.holding)).load(std::memory_order_relaxed) != 0;
}

bool link_reopen_due(const BlockState *s) { return s->link.retry && now_ns() >= s->link.retry_at_ns; }

bool link_try_reopen(BlockState *s) {
    if (!s->link.retry) return false;
    const int64_t now = now_ns();
    if (now < s->link.retry_at_ns) return false;
    s->link.retry_at_ns = now + kReopenNs;
    // A device that went away leaves a handle on nothing; the name may now
    // lead to the device come back. A connection under way is looked at
    // again instead, without waiting.
    if (!s->link.connecting) {
        link_set_holding(s, false);
        s->line->discard(&s->port);
    }
    const int32_t opened = s->line->open(&s->port, &s->target, 0);
    s->link.connecting = opened == kLineOpenPending ? 1 : 0;
    if (s->link.connecting) {
        s->link.retry_at_ns = now + kConnectLookNs;
        return false;
    }
    if (opened != 0) {
        if (!may_come_back(s->port.fault.step)) {
            s->link.retry = 0;
            link_note(s, kLinkNoticeGaveUp);
        }
        return false;
    }
    s->link.retry = 0;
    link_set_holding(s, true);
    link_set_status(s, kLinkUp);
    link_note(s, kLinkNoticeBack);
    return true;
}

int32_t link_idle_wait_ms(const BlockState *s, int32_t most) {
    if (!s->link.retry) return most;
    const int64_t left_ms = (s->link.retry_at_ns - now_ns() + 999999) / 1000000;
    if (left_ms < 1) return 1;
    return left_ms < most ? static_cast<int32_t>(left_ms) : most;
}

void link_answered(BlockState *s) {
    if (link_status(s) != kLinkUnanswered) return;
    link_set_status(s, kLinkUp);
    link_note(s, kLinkNoticeAnswered);
}

LinkStatus link_probe_stalled(BlockState *s) {
    const int32_t writable = s->line->writable(&s->port);
    if (writable > 0) {
        link_set_status(s, kLinkUp);
        link_note(s, kLinkNoticeFlowing);
    } else if (writable < 0) {
        link_set_down(s);
        link_note(s, kLinkNoticeLost);
    }
    return link_status(s);
}
