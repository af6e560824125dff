// SPDX-License-Identifier: BSD-3-Clause
// The notices: the one-slot mailbox in which the port's owner leaves what it
// noticed about the line, and every sentence the block says about its line
// on the engine's console.
#include "block/notice.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "block/host.h"
#include "block/link_impl.h"
#include "block/params.h"
#include "block/status.h"

namespace {

// Tests one bit of the options: 18 & 2 is 2, so true, while 17 & 2 is 0. Here it only picks the
// wording of the notice of a lost device.
bool reopening(const BlockState *s) { return (s->options & kParamReopen) != 0; }

}  // namespace

// Only the kind is queued. The step and reason are read from the port's fault when the notice is
// posted, so a notice that waited carries the fault as it stands then.
void link_note(BlockState *s, LinkNoticeKind kind) {
    s->link.unposted = kind;
    link_post_pending(s);
}

// Nothing here waits for the mailbox: while it is full the kind stays in `unposted`, and it goes
// out only when the owner calls again.
void link_post_pending(BlockState *s) {
    if (s->link.unposted == kLinkNoticeNone) return;
    std::atomic_ref<int32_t> ready(s->link.notice.ready);
    // Acquire: the simulation thread has finished reading the last notice.
    if (ready.load(std::memory_order_acquire) != 0) return;
    s->link.notice.kind = s->link.unposted;
    s->link.notice.step = s->port.fault.step;
    // Copies the size of the notice's array, so the fault's reason must be at least as large.
    std::memcpy(s->link.notice.reason, s->port.fault.reason, sizeof s->link.notice.reason);
    s->link.notice.reason[sizeof s->link.notice.reason - 1] = '\0';
    // Cleared once the notice is copied, otherwise the next call to find the mailbox free would
    // post the same notice again.
    s->link.unposted = kLinkNoticeNone;
    // Release: the notice is filled before the simulation thread sees it ready.
    ready.store(1, std::memory_order_release);
}

void notice_say_not_opened(const BlockState *s, bool held_here) {
    const ComPortFault &f = s->port.fault;
    char then[160];
    // The retry is promised only when the link has one set.
    if (s->link.retry)
        std::snprintf(then, sizeof then,
                      "the block runs on without a device, its outputs keep their values, and it tries the port "
                      "again every %d ms",
                      static_cast<int>(kLinkReopenMs));
    else
        std::snprintf(then, sizeof then, "the block runs on without a device and its outputs keep their values");
    // Both conditions are needed: a port held from outside this process gets the fault's own
    // reason, without the hint about a second block.
    if (f.step == kComPortHeld && held_here)
        scicos_print("korvane: cannot open \"%s\": it is held by another korvane block of this Scilab, a second "
                     "block on the same port (korvane_close_all() ends every block); %s\n",
                     s->port_name, then);
    else
        scicos_print("korvane: %s \"%s\": %s; %s\n", ComPortStepText(f.step), s->port_name, f.reason, then);
}

// Keeps no record of having spoken, so the caller must call it for the first late answer only.
void notice_say_first_late(const BlockState *s) {
    // The row index counts from 0 and the console's rows from 1, hence the + 1.
    scicos_print("korvane: no answer from \"%s\" within %d ms of an output update: its outputs keep their values, "
                 "and each late answer is counted (row %d of the status output)\n",
                 s->port_name, static_cast<int>(s->wait_ms), kStatusLate + 1);
}

void notice_say_latency(const BlockState *s) {
    const ComPortLatency &l = s->port.latency;
    if (!l.timer_lowered && !l.async_set) return;
    // Stays empty when only the low-latency mode was set, so the sentence still reads right; " and
    // " appears only when both were changed.
    char timer[64] = "";
    if (l.timer_lowered)
        std::snprintf(timer, sizeof timer, "its latency timer from %d ms to %d ms", static_cast<int>(l.timer_was),
                      kComPortLatencyTimerMs);
    scicos_print("korvane: lowered the driver's latency on \"%s\": %s%s%s; put back when the block ends\n",
                 s->port_name, timer, l.timer_lowered && l.async_set ? " and " : "",
                 l.async_set ? "its low-latency mode on" : "");
}

void notice_say_at_end(const BlockState *s) {
    if (s->link.answer.late)
        scicos_print("korvane: %u answers from \"%s\" came later than %d ms after their output update\n",
                     s->link.answer.late, s->port_name, static_cast<int>(s->wait_ms));
    if (s->link.skipped)
        scicos_print("korvane: %u frames from \"%s\" were older than the newest at their output update and were "
                     "skipped\n",
                     s->link.skipped, s->port_name);
    // A stall that lasted to the end has not said what it cost.
    if (s->link.stall_said)
        scicos_print("korvane: %u frames to \"%s\" were dropped while the device took no data\n",
                     link_counters(s).frames_dropped - s->link.dropped_before, s->port_name);
}

// Says at most one notice a call, since the mailbox has one slot, and returns at once when it is
// empty.
void link_say_notices(BlockState *s) {
    std::atomic_ref<int32_t> ready(s->link.notice.ready);
    // Acquire: pairs with the release in link_post_pending.
    if (ready.load(std::memory_order_acquire) == 0) return;
    // A reference into the mailbox, not a copy, so every use of it must come before the store that
    // frees the slot.
    const LinkNotice &n = s->link.notice;
    const uint32_t dropped = link_counters(s).frames_dropped;
    switch (n.kind) {
    case kLinkNoticeLost:
        // A lost device ends the stall, so notice_say_at_end does not report it as still lasting.
        s->link.stall_said = 0;
        if (reopening(s))
            scicos_print("korvane: lost the device on \"%s\": %s; the block runs on without it, its outputs keep "
                         "their values, and it tries the port again every %d ms\n",
                         s->port_name, n.reason, static_cast<int>(kLinkReopenMs));
        else
            scicos_print("korvane: lost the device on \"%s\": %s; the block runs on without it and its outputs keep "
                         "their values\n",
                         s->port_name, n.reason);
        break;
    case kLinkNoticeBack:
        // Cleared here too, because a later notice can replace one not yet posted and the loss may
        // never have been said.
        s->link.stall_said = 0;
        scicos_print("korvane: \"%s\" is back: the block opened it again and uses it from now on\n", s->port_name);
        break;
    case kLinkNoticeGaveUp:
        scicos_print("korvane: %s \"%s\": %s; the block no longer tries it\n", ComPortStepText(n.step),
                     s->port_name, n.reason);
        break;
    case kLinkNoticeStalled:
        s->link.stall_said = 1;
        // The baseline for the stall's cost: with 40 dropped now and 52 when data flows again, the
        // closing sentence says 12. The unsigned difference holds even if the counter wraps
        // between.
        s->link.dropped_before = dropped;
        scicos_print("korvane: the device on \"%s\" takes no data (%s); frames to it are dropped until it takes "
                     "data again\n",
                     s->port_name, n.reason);
        break;
    case kLinkNoticeFlowing:
        scicos_print("korvane: the device on \"%s\" takes data again; %u frames were dropped while it took none\n",
                     s->port_name, dropped - s->link.dropped_before);
        // The cost has just been said; left set, the ending would say it a second time.
        s->link.stall_said = 0;
        break;
    case kLinkNoticeUnanswered:
        scicos_print("korvane: nothing answers on \"%s\": %s; frames still go out, and the link is up again when "
                     "the device sends\n",
                     s->port_name, n.reason);
        break;
    case kLinkNoticeAnswered:
        scicos_print("korvane: the device on \"%s\" answers again: the link is up\n", s->port_name);
        break;
    // An unknown kind prints nothing but still reaches the store below, so it cannot block the
    // mailbox.
    default:
        break;
    }
    // Release: the simulation thread is done with the notice before the
    // owner fills it again.
    ready.store(0, std::memory_order_release);
}
