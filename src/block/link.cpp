// SPDX-License-Identifier: BSD-3-Clause
// The link's operations, dispatched to the implementation that link_open
// chose.
#include "block/link.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "block/host.h"
#include "block/link_impl.h"
#include "block/live.h"
#include "block/params.h"
#include "block/status.h"
#include "fifo/fifo.h"

namespace {

const LinkOps *ops_of(const BlockState *s) {
    switch (s->link.kind) {
        case kLinkThreaded: return &kLinkThreadedOps;
        case kLinkMirror: return &kLinkMirrorOps;
        default: return &kLinkDirectOps;
    }
}

// A threaded instance whose port name begins with "mirror" loops back on its
// worker: the worker is what the instance asked for, and it never opens a
// port.
LinkKind kind_for(const BlockState *s) {
    if (s->threaded) return kLinkThreaded;
    return s->mirror ? kLinkMirror : kLinkDirect;
}

// The step's look for a notice to say, without a call when there is none.
inline void say_notices_if_any(BlockState *s) {
    // Relaxed: only a hint; link_say_notices looks again with acquire.
    if (std::atomic_ref<int32_t>(s->link.notice.ready).load(std::memory_order_relaxed) != 0) link_say_notices(s);
}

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

bool reopening(const BlockState *s) { return (s->options & kParamReopen) && !s->mirror; }

uint32_t load_count(const uint32_t &counter) {
    // Relaxed: see link_count.
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(counter)).load(std::memory_order_relaxed);
}

}  // namespace

int32_t link_open(BlockState *s, char *why, std::size_t why_size) {
    s->link = Link{};
    s->link.kind = kind_for(s);
    s->link.status = kLinkDown;
    s->link.wake.handle = kWorkerWakeInvalid;
    s->link.handed.back = 0;
    s->link.handed.front = 1;
    s->link.handed.middle = 2;
    // As the block's own decoder: characters before the first "<" land in
    // the payload buffer and nowhere else.
    binarysource_init(&s->link.worker_decoder, s->link.worker_payload, kPayloadBuffer);
    return ops_of(s)->open(s, why, why_size);
}

void link_send(BlockState *s, void *const *inputs) {
    ops_of(s)->send(s, inputs);
    say_notices_if_any(s);
}

namespace {


// What waits in rx_fifo (mirror mode's own frames), judged after what the
// link took in; the body of the newest good frame, or `newest` as it was.
const uint8_t *judge_queued(BlockState *s, const uint8_t *newest) {
    const uint8_t *piece;
    int n;
    // The queue's content when the update began, and what its writer adds
    // meanwhile: it holds at most 4095 characters.
    while ((n = fifo_peek_run(&s->rx_fifo, &piece)) > 0) {
        if (frame_judge(link_output_format(s), piece, n, &s->rx_decoder, s->rx_payload, s->link.newest,
                        &s->link.tally) > 0)
            newest = s->link.newest;
        fifo_release(&s->rx_fifo, n);
    }
    return newest;
}

}  // namespace

void link_receive(BlockState *s, void *const *outputs) {
    const uint32_t good_before = s->link.tally.accepted;
    const uint8_t *newest = judge_queued(s, ops_of(s)->take_arrived(s));
    const uint32_t good = s->link.tally.accepted - good_before;
    // A frame that passed at a ">" that ended none begun since the last one
    // is unpacked without being counted, as the scan has always done.
    if (newest) frame_unpack(link_output_format(s), newest, outputs);
    if (good > 0) {
        s->link.skipped += good - 1;
        s->link.quiet_updates = 0;
    } else {
        ++s->link.quiet_updates;
    }
    if (s->options & kParamStatusOutput) status_write(s, static_cast<double *>(outputs[s->status_port]), s->status_values);
    say_notices_if_any(s);
}

void link_end(BlockState *s) {
    ops_of(s)->end(s);
    link_say_notices(s);
    if (s->link.skipped)
        scicos_print("korvane: %u frames from \"%s\" were older than the newest at their output update and were "
                     "skipped\n",
                     s->link.skipped, s->port_name);
    // A stall that lasted to the end has not said what it cost.
    if (s->link.stall_said)
        scicos_print("korvane: %u frames to \"%s\" were dropped while the device took no data\n",
                     link_counters(s).frames_dropped - s->link.dropped_before, s->port_name);
}

void link_ask_to_stop(BlockState *s) {
    if (const auto ask = ops_of(s)->ask_to_stop) ask(s);
}

int32_t link_open_port(BlockState *s) {
    const int32_t opened = ComPortOpen(&s->port, s->port_name, static_cast<uint32_t>(s->baud_rate));
    if (opened == 0) {
        link_set_holding(s, true);
        link_set_status(s, kLinkUp);
        return 0;
    }
    link_set_down(s);
    const ComPortFault &f = s->port.fault;
    const char *then = s->link.retry ? "the block runs on without a device, its outputs keep their values, and it "
                                       "tries the port again every 500 ms"
                                     : "the block runs on without a device and its outputs keep their values";
    static_assert(kLinkReopenMs == 500, "the message names the time between tries");
    if (f.step == kComPortHeld && live_port_held(s, s->port.device, s->port_name))
        scicos_print("korvane: cannot open \"%s\": it is held by another korvane block of this Scilab, a second "
                     "block on the same port (korvane_close_all() ends every block); %s\n",
                     s->port_name, then);
    else
        scicos_print("korvane: %s \"%s\": %s; %s\n", ComPortStepText(f.step), s->port_name, f.reason, then);
    return -1;
}

void link_discard(BlockState *s, const uint8_t *bytes, int n) {
    if (n <= 0) return;
    uint32_t frames = 0;
    for (int i = 0; i < n; ++i) frames += bytes[i] == '<' ? 1u : 0u;
    link_count(&s->link.counters.bytes_lost, static_cast<uint32_t>(n));
    if (frames) link_count(&s->link.counters.frames_discarded, frames);
}

void link_note(BlockState *s, LinkNoticeKind kind) {
    s->link.unposted = kind;
    link_post_pending(s);
}

void link_post_pending(BlockState *s) {
    if (s->link.unposted == kLinkNoticeNone) return;
    std::atomic_ref<int32_t> ready(s->link.notice.ready);
    // Acquire: the simulation thread has finished reading the last notice.
    if (ready.load(std::memory_order_acquire) != 0) return;
    s->link.notice.kind = s->link.unposted;
    s->link.notice.step = s->port.fault.step;
    std::memcpy(s->link.notice.reason, s->port.fault.reason, sizeof s->link.notice.reason);
    s->link.notice.reason[sizeof s->link.notice.reason - 1] = '\0';
    s->link.unposted = kLinkNoticeNone;
    // Release: the notice is filled before the simulation thread sees it ready.
    ready.store(1, std::memory_order_release);
}

void link_port_failed(BlockState *s) {
    // A line that is down stays so, and has been said.
    if (link_status(s) == kLinkDown) return;
    if (s->port.fault.step == kComPortStalled) {
        link_set_status(s, kLinkStalled);
        link_note(s, kLinkNoticeStalled);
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
    // lead to the device come back.
    link_set_holding(s, false);
    ComPortDiscard(&s->port);
    if (ComPortOpen(&s->port, s->port_name, static_cast<uint32_t>(s->baud_rate)) != 0) {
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

LinkStatus link_probe_stalled(BlockState *s) {
    const int32_t writable = ComPortWritable(&s->port);
    if (writable > 0) {
        link_set_status(s, kLinkUp);
        link_note(s, kLinkNoticeFlowing);
    } else if (writable < 0) {
        link_set_down(s);
        link_note(s, kLinkNoticeLost);
    }
    return link_status(s);
}

void link_say_notices(BlockState *s) {
    std::atomic_ref<int32_t> ready(s->link.notice.ready);
    // Acquire: pairs with the release in link_post_pending.
    if (ready.load(std::memory_order_acquire) == 0) return;
    const LinkNotice &n = s->link.notice;
    const uint32_t dropped = link_counters(s).frames_dropped;
    switch (n.kind) {
    case kLinkNoticeLost:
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
        s->link.stall_said = 0;
        scicos_print("korvane: \"%s\" is back: the block opened it again and uses it from now on\n", s->port_name);
        break;
    case kLinkNoticeGaveUp:
        scicos_print("korvane: %s \"%s\": %s; the block no longer tries it\n", ComPortStepText(n.step),
                     s->port_name, n.reason);
        break;
    case kLinkNoticeStalled:
        s->link.stall_said = 1;
        s->link.dropped_before = dropped;
        scicos_print("korvane: the device on \"%s\" takes no data (%s); frames to it are dropped until it takes "
                     "data again\n",
                     s->port_name, n.reason);
        break;
    case kLinkNoticeFlowing:
        scicos_print("korvane: the device on \"%s\" takes data again; %u frames were dropped while it took none\n",
                     s->port_name, dropped - s->link.dropped_before);
        s->link.stall_said = 0;
        break;
    default:
        break;
    }
    // Release: the simulation thread is done with the notice before the
    // owner fills it again.
    ready.store(0, std::memory_order_release);
}

LinkStatus link_status(const BlockState *s) {
    // Acquire: pairs with link_set_status.
    return static_cast<LinkStatus>(
        std::atomic_ref<int32_t>(const_cast<int32_t &>(s->link.status)).load(std::memory_order_acquire));
}

LinkCounters link_counters(const BlockState *s) {
    return {load_count(s->link.counters.bytes_sent), load_count(s->link.counters.bytes_received),
            load_count(s->link.counters.bytes_lost), load_count(s->link.counters.frames_dropped),
            load_count(s->link.counters.frames_discarded), load_count(s->link.counters.frames_rejected)};
}
