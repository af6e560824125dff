// SPDX-License-Identifier: BSD-3-Clause
// The link: how a block's two queues meet the line. One set of operations
// with one implementation per mode, chosen once at initialisation:
//   direct    the simulation thread writes and reads the port itself;
//   threaded  a worker thread owns the port and pumps the queues;
// The link is the one place that knows whether the line is usable; the
// flag handlers only call these operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvane.h"
#include "protocol/fields.h"
#include "protocol/frame.h"
#include "line/line.h"
#include "worker/wake.h"

struct BlockState;
struct SerialFIFO;

enum LinkKind : int32_t {
    kLinkDirect = 0,
    kLinkThreaded = 1,
};

enum LinkStatus : int32_t {
    kLinkDown = 0,      // no usable port: nothing goes out, nothing comes in
    kLinkUp = 1,        // the line is open and configured (always, on the loopback)
    kLinkStalled = 2,   // the port is open but the device takes nothing
    kLinkUnanswered = 3,   // a datagram line whose peer refused: frames still go out, until it answers
};

// What has moved over the line since initialisation, modulo 2^32. Each count
// is written only by the thread that does the port's I/O and may be read by
// any thread; accessed atomically.
struct LinkCounters {
    uint32_t bytes_sent;       // accepted by the port
    uint32_t bytes_received;   // read from the line and judged
    uint32_t bytes_lost;       // taken from tx_fifo for a write that failed
    uint32_t frames_dropped;   // not sent: no device, it took no data, or tx_fifo was full; written by the sender
    uint32_t frames_discarded; // queued, then taken from tx_fifo without being sent; written by the port's owner
    uint32_t frames_rejected;  // threaded: frames the worker judged and rejected; written by the worker
};

// What the port's owner has noticed about the line, for the simulation
// thread to say once on the console: a one-slot mailbox.
enum LinkNoticeKind : int32_t {
    kLinkNoticeNone = 0,
    kLinkNoticeLost = 1,      // the device went away
    kLinkNoticeStalled = 2,   // the device took nothing: frames are dropped from now on
    kLinkNoticeFlowing = 3,   // a stalled device takes data again
    kLinkNoticeBack = 4,      // reopening found the device: the link is up again
    kLinkNoticeGaveUp = 5,    // reopening found something that is no line for the block: no more tries
    kLinkNoticeUnanswered = 6,   // a datagram peer refused a frame: nothing listens there
    kLinkNoticeAnswered = 7,     // the datagram peer sent again: the link is up
};

// With reopening on, a link that is down for want of its device (missing,
// held elsewhere, or gone away) tries to open the port again this often.
inline constexpr int32_t kLinkReopenMs = 500;

struct LinkNotice {
    int32_t ready;                     // shared: 1 from when the owner has filled it until it is said
    int32_t kind;                      // LinkNoticeKind
    int32_t step;                      // the port's ComPortStep for it
    char reason[kComPortReasonSize];   // the port's words for it
};

// Waiting for the answer (the block's wait entry): each output update after a
// frame went out waits, at most the wait entry's ms, for a good frame it has
// not shown.
struct LinkAnswer {
    int32_t sent;        // simulation thread only: a frame went out since the last output update
    int32_t late_said;   // simulation thread only: the first late answer was said
    uint32_t late;       // simulation thread only: output updates whose wait ran out
    int32_t waiting;     // shared: 1 from when the simulation thread says it will sleep until it wakes
    WorkerWake wake;     // what it sleeps on; the worker signals it when it hands a frame over
    ComPortWaiter waiter;   // direct: what its wait on the line keeps between waits
};

// Room for what threaded mode alone keeps (block/link_threaded.h), so that
// the files of the other modes need none of its records.
inline constexpr int kLinkWorkerSize = 704;

// The fields the port's owner writes, those the simulation thread writes at
// every step and those both read are kept a cache line apart (padding, as
// the host's allocator promises only 16-byte alignment): a threaded
// worker's every cycle would otherwise take the line of the step's counts
// from the simulation thread's core, and the step take it back.
struct Link {
    uint8_t step_pad[64];         // off the line of the block's coders, which every step writes
    int32_t kind;                 // LinkKind; fixed before any other thread exists
    int32_t status;               // LinkStatus; shared, written by the port's owner
    SerialFIFO *own_queue;        // the block's queue the line delivers into (the loopback's), or nullptr
    int32_t loops_in_step;        // direct mode on own_queue: the steps move the frames without a call through the table
    alignas(8) uint8_t worker[kLinkWorkerSize];   // threaded: the worker's own record, LinkWorker
    LinkCounters counters;
    LinkNotice notice;
    int32_t unposted;             // port's owner only: a LinkNoticeKind that found the mailbox full
    int32_t retry;                // port's owner only: down, and reopening will try again
    int32_t connecting;           // port's owner only: a reopening's connection is under way
    int64_t retry_at_ns;          // port's owner only: steady clock of the next try
    int32_t holding;              // shared, written by the port's owner: 1 while port holds a device
    uint64_t holding_device;      // shared, as holding: the device it holds (0: unknown)
    uint8_t owner_pad[64];        // the port's owner's fields above, the simulation thread's below
    int32_t stall_said;           // simulation thread only: a stall was said, and not its end
    uint32_t dropped_before;      // simulation thread only: frames_dropped when it was said
    FrameTally tally;             // simulation thread only: the frames the receive path judged
    uint32_t quiet_updates;       // simulation thread only: output updates since the last accepted frame
    uint32_t skipped;             // simulation thread only: good frames a newer one replaced before an output update
    uint8_t newest[kPayloadBuffer];   // simulation thread only: body of the newest good frame it judged itself
    LinkAnswer answer;            // the wait for the answer, when the block has one
};

// Picks the implementation by `threaded` and starts it on the line the port
// name leads to: opens the port, starts the worker, or neither. 0 when the block can run (a port
// that does not open is not a refusal: the link is then down); -1 with the
// reason in `why` when it cannot, and nothing is left to end.
int32_t link_open(BlockState *s, char *why, std::size_t why_size);

// The steps, link_send and link_receive, are in block/link_steps.h.

// Stops what link_open started. After it returns nothing else touches the
// state.
void link_end(BlockState *s);

// Asks a worker to begin its end, without waiting for it (nothing in the
// other modes), so that the endings of many blocks wait out their pauses
// together; link_end then waits for what is left.
void link_ask_to_stop(BlockState *s);

// Whether the port holds a device, and which, from any thread.
bool link_holds(const BlockState *s, uint64_t *device);

// The link's state, from any thread.
LinkStatus link_status(const BlockState *s);
// A copy of the counters, from any thread; each count is read atomically.
LinkCounters link_counters(const BlockState *s);
