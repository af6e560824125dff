// SPDX-License-Identifier: BSD-3-Clause
// Threaded mode: a worker thread owns the port and moves bytes between it
// and the two queues; the simulation thread only touches the queues. The
// worker's tasks are exported under their own names.
//
// When a cycle has moved nothing the worker sleeps until the port has input,
// a frame is queued or a stop is asked for. No wake-up is lost and a busy
// worker costs the sender no system call: the worker says it is going to
// sleep (worker_sleeping), then looks at tx_fifo and the stop request once
// more before it waits; the sender queues its frame, then takes
// worker_sleeping back to 0 and signals the wake-up only if it was set. Both
// are read-modify-writes of the one flag, so one comes first: either the
// sender's finds the announcement, or the worker's finds the sender's and,
// through it, the frame.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "block/link_impl.h"
#include "block/link_threaded.h"
#include "block/notice.h"
#include "fifo/fifo.h"
#include "korvane.h"
#include "line/line.h"
#include "worker/thread.h"
#include "worker/wake.h"

namespace {

constexpr int kSendChunk = 200;   // most bytes one cycle writes (on a datagram line, and the rest of a frame)
constexpr int kReadPiece = 512;   // piece the line is read in: a whole datagram of frames
// Pause after the worker has ended, before its state is given back.
constexpr uint32_t kWorkerSettleMs = 300;
// After a cycle that moved bytes the worker keeps cycling this long before
// it sleeps: the answer to what it has just sent, and the rest of a burst,
// usually come sooner than a sleeping thread could be woken.
constexpr auto kBusySpell = std::chrono::microseconds(50);

BlockState *as_state(void *p) { return static_cast<BlockState *>(p); }

static_assert(kReadPiece >= kSendChunk + kFrameMax, "a cycle's frames fit the buffer");

// What one cycle takes from tx_fifo: kSendChunk bytes and, on a line whose
// peer gets datagrams, the rest of a frame they end inside, so that no frame
// is split between two.
int take_to_send(BlockState *s, uint8_t *buffer) {
    int n = fifo_read_bytes(&s->tx_fifo, buffer, kSendChunk);
    if (!s->line->datagrams) return n;
    uint8_t byte;
    while (n > 0 && n < kSendChunk + kFrameMax && buffer[n - 1] != '>' && fifo_read(&s->tx_fifo, &byte) == 0)
        buffer[n++] = byte;
    return n;
}

// One write of the cycle's bytes, or on a datagram line one per frame: the
// count, or -1 when a write failed (the rest is not tried).
int32_t write_frames(BlockState *s, const uint8_t *bytes, int n) {
    if (!s->line->datagrams) return s->line->write(&s->port, bytes, n);
    int done = 0;
    while (done < n) {
        int end = done;
        while (end < n && bytes[end] != '>') ++end;
        if (end < n) ++end;
        if (s->line->write(&s->port, bytes + done, end - done) < 0) return -1;
        done = end;
    }
    return done;
}

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Most one cycle takes from the line. A flooding device then still leaves
// the worker its send step and its look at the stop request every cycle.
constexpr int kReadMost = SERIAL_FIFO_SLOTS - 1;

// Worker: judges what it read from the line, as the receive path would, and
// keeps the newest good frame in the slot it fills.
void judge_arrived(BlockState *s, const uint8_t *bytes, int n) {
    LinkWorker *w = worker_of(s);
    LinkNewest &h = w->handed;
    if (frame_steps::judge(link_output_format(s), bytes, n, &w->decoder, w->payload, h.body[h.back], &w->tally) > 0) {
        h.good[h.back] = w->tally.accepted;
        h.filled = 1;
    }
}

// Worker, after it handed a frame over or found the link down: wakes the
// simulation thread if it waits for the answer. The same care as the
// worker's own sleep, the other way round: the simulation thread says it
// will sleep (answer.waiting), then looks at the slot between them and the
// link's state once more before it sleeps; the worker publishes the frame or
// the state first, then takes the flag back to 0 and signals only if it was
// set.
void wake_answer_waiter(BlockState *s) {
    if (s->wait_ms <= 0) return;
    // Acquire and release: pairs with the announcement in
    // threaded_wait_arrival.
    if (std::atomic_ref<int32_t>(s->link.answer.waiting).exchange(0, std::memory_order_acq_rel) != 0)
        WorkerWakeSignal(&s->link.answer.wake);
}

// Worker, after a cycle's reads: hands over the newest good frame, and its
// count of rejected ones.
void hand_over(BlockState *s) {
    LinkNewest &h = worker_of(s)->handed;
    if (h.filled) {
        // Release: the slot's body and count are written before the
        // simulation thread can take it. Acquire: the slot given back in
        // exchange is one it has finished reading.
        h.back = std::atomic_ref<int32_t>(h.middle).exchange(h.back | kLinkNewestFresh, std::memory_order_acq_rel) &
                 kLinkNewestSlot;
        h.filled = 0;
        wake_answer_waiter(s);
    }
    // Relaxed: a count wanted whole, as the other counters.
    std::atomic_ref<uint32_t>(s->link.counters.frames_rejected)
        .store(worker_of(s)->tally.rejected, std::memory_order_relaxed);
}

// One cycle of the course: at most 200 bytes from tx_fifo in one write (also
// of nothing; on a datagram line, whole frames in one write each), then the
// line read in pieces of 512 until nothing is left or kReadMost have come.
// On a stalled line the device is asked first whether it takes data again;
// until it does, what is queued is dropped. Returns the bytes it moved.
int pump(BlockState *s) {
    link_post_pending(s);
    LinkStatus status = link_status(s);
    if (status == kLinkDown && link_reopen_due(s)) {
        // A wait still pending on the old handle ends before the handle goes
        // (Windows); the waiter starts afresh on whatever opens.
        ComPortWaiterClose(&worker_of(s)->waiter);
        int32_t error = 0;
        ComPortWaiterOpen(&worker_of(s)->waiter, &error);
        if (link_try_reopen(s)) status = kLinkUp;
    }
    if (status == kLinkStalled) status = link_probe_stalled(s);
    // Cleared: a write of nothing still passes the buffer on.
    uint8_t buffer[kReadPiece] = {};
    const int n = take_to_send(s, buffer);
    int moved = n;
    if (link_sends(status)) {
        // One write per cycle, also of nothing; what did not fit waits in the queue.
        const int32_t written = write_frames(s, buffer, n);
        if (written >= 0) {
            link_count_write(s, n, written);
            link_discard(s, buffer + written, n - written);
        } else {
            link_discard(s, buffer, n);
            link_port_failed(s);
        }
    } else {
        link_discard(s, buffer, n);
    }
    // A write that found the device gone has said so; a read would only
    // find it again.
    if (status == kLinkDown || link_status(s) == kLinkDown) return moved;
    int taken = 0;
    while (taken < kReadMost) {
        const int most = kReadMost - taken < kReadPiece ? kReadMost - taken : kReadPiece;
        const int32_t got = s->line->read(&s->port, buffer, most);
        if (got < 0) link_port_failed(s);
        if (got <= 0) break;
        link_answered(s);
        judge_arrived(s, buffer, got);
        taken += got;
    }
    if (taken > 0) {
        hand_over(s);
        // Counted once handed over: bytes counted as received have been judged.
        link_count(&s->link.counters.bytes_received, static_cast<uint32_t>(taken));
    }
    return moved + taken;
}

// The worker, after a cycle that moved nothing.
void sleep_until_work(BlockState *s) {
    std::atomic_ref<int32_t> sleeping(worker_of(s)->sleeping);
    // Acquire and release: pairs with the exchange in wake_worker. Either it
    // comes after this one and finds the announcement, or this one reads
    // what it wrote and the frame queued before it is seen below.
    sleeping.exchange(1, std::memory_order_acq_rel);
    int32_t woke = kComPortWaitTimedOut;
    if (fifo_empty_now(&s->tx_fifo) && !ScicosThreadStopRequested(&worker_of(s)->thread)) {
        // A step that waits for the answer learns at once that the line
        // hung up; once down, the hung-up port is left out of the wait, or
        // the worker would spin on it.
        worker_of(s)->waiter.hangup_ends_wait = s->wait_ms > 0 && link_status(s) != kLinkDown;
        // Down with reopening on, it wakes for the next try as well.
        woke = s->line->wait_input(&s->port, &worker_of(s)->waiter, worker_of(s)->wake.handle,
                                   link_idle_wait_ms(s, kLinkIdleWaitMs));
        // A port that cannot be waited on any more (the device hung up) is no
        // longer usable.
        if (woke == kComPortWaitNoPort && link_status(s) != kLinkDown) {
            s->port.fault = ComPortFault{kComPortLost, 0, "the line hung up"};
            link_port_failed(s);
        }
    }
    // Relaxed: nothing is published by waking; the next cycle looks at the
    // queues afresh.
    sleeping.store(0, std::memory_order_relaxed);
    if (woke == kComPortWaitWoken) WorkerWakeClear(&worker_of(s)->wake);
}

// The cycle the block's worker runs: TaskCyclic's course, and a sleep when
// it moved nothing.
int32_t worker_cycle(void *state) {
    BlockState *s = as_state(state);
    const int64_t now = steady_ns();
    if (pump(s) > 0)
        worker_of(s)->moved_at_ns = now;
    else if (now - worker_of(s)->moved_at_ns >= std::chrono::nanoseconds(kBusySpell).count())
        sleep_until_work(s);
    // A wait for the answer ends early on a link that is down.
    if (s->wait_ms > 0 && link_status(s) == kLinkDown) wake_answer_waiter(s);
    return 0;
}

// The simulation thread, after it has queued a frame.
void wake_worker(BlockState *s) {
    std::atomic_ref<int32_t> sleeping(worker_of(s)->sleeping);
    // Acquire and release: pairs with the announcement in sleep_until_work
    // (see there). Taking the flag back to 0 keeps the frames that follow
    // from signalling again before the worker has woken.
    if (sleeping.exchange(0, std::memory_order_acq_rel) != 0) WorkerWakeSignal(&worker_of(s)->wake);
}

// The end the block's worker runs: its wait for input ends before the port
// it waits on is closed.
int32_t worker_end(void *state) {
    BlockState *s = as_state(state);
    ComPortWaiterClose(&worker_of(s)->waiter);
    const int32_t result = TaskEnd(state);
    worker_of(s)->ended_ns = steady_ns();
    return result;
}

int32_t threaded_open(BlockState *s, char *why, std::size_t why_size) {
    LinkWorker *w = worker_of(s);
    *w = LinkWorker{};
    w->wake.handle = kWorkerWakeInvalid;
    w->handed.back = 0;
    w->handed.front = 1;
    w->handed.middle = 2;
    // As the block's own decoder: characters before the first "<" land in
    // the payload buffer and nowhere else.
    binarysource_init(&w->decoder, w->payload, kPayloadBuffer);
    // Opened here rather than by the worker, so that a port that does not
    // open is said at initialisation; the worker owns it from its start on.
    link_open_port(s);
    // The loopback delivers into rx_fifo, which the output update judges.
    s->link.own_queue = s->line->delivers_to ? s->line->delivers_to(&s->port) : nullptr;
    int32_t error = 0;
    if (WorkerWakeOpen(&worker_of(s)->wake, &error) != 0) {
        link_set_holding(s, false);
        s->line->close(&s->port, nullptr, 0);
        std::snprintf(why, why_size, "korvane: cannot make the worker thread's wake-up (system error %d)",
                      static_cast<int>(error));
        return -1;
    }
    if (ComPortWaiterOpen(&worker_of(s)->waiter, &error) != 0) {
        WorkerWakeClose(&worker_of(s)->wake);
        link_set_holding(s, false);
        s->line->close(&s->port, nullptr, 0);
        std::snprintf(why, why_size, "korvane: cannot make the worker thread's wait for input (system error %d)",
                      static_cast<int>(error));
        return -1;
    }
    if (CreateScicosThread(&worker_of(s)->thread, TaskStart, worker_cycle, worker_end, s) != 0) {
        ComPortWaiterClose(&worker_of(s)->waiter);
        WorkerWakeClose(&worker_of(s)->wake);
        link_set_holding(s, false);
        s->line->close(&s->port, nullptr, 0);
        std::snprintf(why, why_size, "korvane: cannot start the worker thread");
        return -1;
    }
    return 0;
}

void threaded_send(BlockState *s, void *const *inputs) {
    // Until a stalled device takes data again, or without a device, the
    // frame would only wait in tx_fifo to be dropped.
    if (!link_sends(link_status(s))) {
        link_drop_frame(s);
        return;
    }
    // The worker sends it.
    link_queue_frame(s, inputs, &s->tx_fifo);
    wake_worker(s);
}

// The worker has judged what came; the newest good frame it handed over
// since the last update, if any. On the loopback it fills rx_fifo instead.
const uint8_t *threaded_take_arrived(BlockState *s) {
    if (s->link.own_queue) return nullptr;
    LinkNewest &h = worker_of(s)->handed;
    // Relaxed: a count wanted whole, as the other counters.
    s->link.tally.rejected =
        std::atomic_ref<uint32_t>(s->link.counters.frames_rejected).load(std::memory_order_relaxed);
    std::atomic_ref<int32_t> middle(h.middle);
    // Relaxed: only a look; the exchange below orders the slot's contents.
    if ((middle.load(std::memory_order_relaxed) & kLinkNewestFresh) == 0) return nullptr;
    // Acquire: the worker's writes to the slot taken are seen. Release: this
    // thread is done with the slot it gives back.
    h.front = middle.exchange(h.front, std::memory_order_acq_rel) & kLinkNewestSlot;
    s->link.tally.accepted = h.good[h.front];
    return h.body[h.front];
}

// Sleeps until the worker has handed a frame over or found the link down,
// or the time has run out; never spinning.
void threaded_wait_arrival(BlockState *s, int32_t timeout_ms) {
    std::atomic_ref<int32_t> waiting(s->link.answer.waiting);
    // Acquire and release: pairs with the exchange in wake_answer_waiter.
    // Either it comes after this one and finds the announcement, or this
    // one reads what it wrote, and the frame or state published before it
    // is seen below.
    waiting.exchange(1, std::memory_order_acq_rel);
    // Relaxed: the exchange above has ordered it; take_arrived orders the
    // slot's contents.
    const bool fresh =
        (std::atomic_ref<int32_t>(worker_of(s)->handed.middle).load(std::memory_order_relaxed) & kLinkNewestFresh) != 0;
    int32_t woke = 0;
    if (!fresh && link_status(s) != kLinkDown) woke = WorkerWakeWait(&s->link.answer.wake, timeout_ms);
    // Relaxed: nothing is published by waking; the caller looks afresh.
    waiting.store(0, std::memory_order_relaxed);
    if (woke) WorkerWakeClear(&s->link.answer.wake);
}

void threaded_ask_to_stop(BlockState *s) {
    ScicosThreadRequestStop(&worker_of(s)->thread);
    // Unconditionally: the worker may be about to sleep. The wake-up stays
    // ready, so it cannot come too early.
    WorkerWakeSignal(&worker_of(s)->wake);
}

void threaded_end(BlockState *s) {
    threaded_ask_to_stop(s);
    WaitForScicosThread(&worker_of(s)->thread);
    CloseScicosThread(&worker_of(s)->thread);
    WorkerWakeClose(&worker_of(s)->wake);
    // The pause runs from the worker's own end: blocks asked to stop together
    // wait it out together. The join has published the time.
    const int64_t left_ns = worker_of(s)->ended_ns + int64_t{kWorkerSettleMs} * 1000000 - steady_ns();
    if (left_ns > 0) ScicosSleepMs(static_cast<uint32_t>((left_ns + 999999) / 1000000));
}

}  // namespace

const LinkOps kLinkThreadedOps = {threaded_open,         threaded_send, threaded_take_arrived,
                                   threaded_wait_arrival, threaded_end,  threaded_ask_to_stop};

extern "C" {

int32_t TaskStart(void *state) {
    BlockState *s = as_state(state);
    // The block's initialisation has opened it (or tried to) already.
    if (s->port.handle != kComPortInvalid || s->port.fault.step != kComPortFine) return 0;
    int32_t opened = s->line->prepare(&s->target, &s->port);
    if (opened == 0) opened = s->line->open(&s->port, &s->target, kLineConnectMs);
    if (opened == 0) {
        link_set_holding(s, true);
        link_set_status(s, kLinkUp);
    } else {
        link_set_down(s);
    }
    return 0;
}

int32_t TaskCyclic(void *state) {
    pump(as_state(state));
    return 0;
}

int32_t TaskEnd(void *state) {
    BlockState *s = as_state(state);
    {
        // What the block queued before its ending goes out before the
        // close, within the close's bound; a device that takes nothing is
        // not waited for.
        uint8_t rest[kReadMost];
        const int n = link_status(s) == kLinkUp ? fifo_read_bytes(&s->tx_fifo, rest, kReadMost) : 0;
        link_set_holding(s, false);
        if (s->line->close(&s->port, rest, n) == 0)
            link_count(&s->link.counters.bytes_sent, static_cast<uint32_t>(n));
        else
            link_discard(s, rest, n);
        link_post_pending(s);
    }
    link_set_status(s, kLinkDown);
    return 0;
}

int32_t TaskCyclicc(void *) { return 0; }

}  // extern "C"
