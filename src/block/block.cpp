// SPDX-License-Identifier: BSD-3-Clause
// The computational function: one test of the flag, one short handler per
// flag. What each mode does with the line is the link's business
// (block/link.h), chosen once at initialisation.
#include <cstdint>

#include "block/host.h"
#include "block/link.h"
#include "block/link_steps.h"
#include "block/live.h"
#include "block/params.h"
#include "block/ports.h"
#include "block/state.h"
#include "block/status.h"
#include "fifo/fifo.h"
#include "line/serial/usb_devices.h"

namespace {

struct StaleOf {
    const void *host_block;
    uint64_t thread;
};

// An instance of this thread that the engine can no longer call: one of an
// earlier run (it has had a step, and a run initialises all its blocks
// before its first step), or an earlier initialisation of the same record
// without an ending between.
bool is_stale(const BlockState *s, const void *context) {
    const auto *of = static_cast<const StaleOf *>(context);
    return s->run_thread == of->thread && (s->stepped || s->host_block == of->host_block);
}

// At a block's initialisation for the engine's record `host_block`: ends and
// gives back every stale instance; one whose port or worker was still
// running is said, one line each.
void take_back_stale(const void *host_block) {
    const StaleOf of{host_block, live_this_thread()};
    BlockState *stale = live_take_out(is_stale, &of);
    for (BlockState *s = stale; s; s = s->live_next)
        if (!s->ended) link_ask_to_stop(s);
    while (stale) {
        BlockState *next = stale->live_next;
        if (!stale->ended) {
            link_end(stale);
            // A loopback block without a worker held nothing but its memory.
            if (stale->link.kind == kLinkThreaded || stale->line->opens_port)
                scicos_print("korvane: ended a block on \"%s\" left running by a run that failed before its end\n",
                             stale->port_name);
        }
        scicos_free(stale);
        stale = next;
    }
}

// At the ending of a block: asks every live worker of this thread's run to
// stop, so that the endings of a run wait out their pauses together.
void ask_all_to_stop() {
    uint64_t thread = live_this_thread();
    live_visit(
        [](BlockState *first, void *context) {
            const uint64_t run = *static_cast<uint64_t *>(context);
            for (BlockState *s = first; s; s = s->live_next)
                if (!s->ended && s->run_thread == run) link_ask_to_stop(s);
        },
        &thread);
}

// Ends every live instance's link (its port, its worker) without giving its
// state back: the engine may still call a block of a running simulation,
// which then does nothing until its ending gives the state back. The number
// ended now. Under the list's lock throughout, so that an ending on another
// thread waits for it and then finds its link ended; workers never take the
// lock.
int32_t close_all() {
    int32_t ended = 0;
    live_visit(
        [](BlockState *first, void *context) {
            for (BlockState *s = first; s; s = s->live_next)
                if (!s->ended) link_ask_to_stop(s);
            for (BlockState *s = first; s; s = s->live_next) {
                if (s->ended) continue;
                link_end(s);
                s->ended = 1;
                ++*static_cast<int32_t *>(context);
            }
        },
        &ended);
    return ended;
}

BlockState *state_of(scicos_block *block) {
    return block->work ? static_cast<BlockState *>(*block->work) : nullptr;
}

void release(scicos_block *block, BlockState *s) {
    scicos_free(s);
    // Cleared so that a second ending, or a flag after a refused start,
    // finds no state instead of freed memory.
    *block->work = nullptr;
}

// Kept out of korvane_fnc, as is end: their locals and saved registers
// would otherwise be the cost of every state and output update.
[[gnu::noinline]] void init(scicos_block *block) {
    if (!block->work) return;
    take_back_stale(block);
    *block->work = nullptr;
    auto *s = static_cast<BlockState *>(scicos_malloc(sizeof(BlockState)));
    if (!s) {
        set_block_error(kScicosErrorNoMemory);
        return;
    }
    *block->work = s;
    s->host_block = block;
    s->run_thread = live_this_thread();
    s->stepped = 0;
    s->ended = 0;
    const ParamLengths lengths = params_parse(s, block->ipar, block->ipar ? block->nipar : 0);
    SerialFIFOInit(&s->tx_fifo);
    SerialFIFOInit(&s->rx_fifo);
    // Characters before the first "<" land in rx_payload and nowhere else.
    binarysource_init(&s->rx_decoder, s->rx_payload, kPayloadBuffer);
    // Reads and writes fail on it, as after a device that is missing.
    ComPortReset(&s->port);

    // Room for the longest refusal: the known option bits, each in words.
    char why[256];
    if (params_check(s, lengths, block->nin, block->nout, why, sizeof why) != 0 ||
        ports_check(s, block, why, sizeof why) != 0 || link_open(s, why, sizeof why) != 0) {
        Coserror("%s", why);
        release(block, s);
        return;
    }
    s->status_values = ports_status_values(s, block);
    live_add(s);
}

// The state of a block that takes part in the run, nullptr when it has none
// or korvane_close_all has ended its link.
BlockState *running_state_of(scicos_block *block) {
    BlockState *s = state_of(block);
    if (!s || s->ended) [[unlikely]]
        return nullptr;
    s->stepped = 1;
    return s;
}

// Out of line, each a single call that the dispatch below jumps to: the
// step's work inlined into it saves its registers once.
[[gnu::noinline]] void in(scicos_block *block) {
    if (BlockState *s = running_state_of(block)) link_send(s, block->inptr);
}

[[gnu::noinline]] void out(scicos_block *block) {
    BlockState *s = running_state_of(block);
    if (!s) return;
    link_receive(s, block->outptr);
    if (s->options & kParamStatusOutput)
        status_write(s, static_cast<double *>(block->outptr[s->status_port]), s->status_values);
}

[[gnu::noinline]] void end(scicos_block *block) {
    BlockState *s = state_of(block);
    if (!s) return;
    // Not listed: a later run has taken it back already.
    if (!live_remove(s)) {
        *block->work = nullptr;
        return;
    }
    if (!s->ended) {
        // The first ending of a run starts every worker's end.
        ask_all_to_stop();
        link_end(s);
    }
    release(block, s);
}

}  // namespace

extern "C" KORVANE_API void korvane_fnc(scicos_block *block, int flag) {
    if (!block) return;
    if (flag == 1)
        out(block);
    else if (flag == 2)
        in(block);
    else if (flag == 5)
        end(block);
    else if (flag == 4)
        init(block);
}

extern "C" KORVANE_API int32_t korvane_close_all(void) { return close_all(); }

extern "C" KORVANE_API int32_t korvane_list_ports(char *text, int32_t size) {
    char none[1];
    if (!text || size <= 0) return usb_devices_list_text(none, 0);
    return usb_devices_list_text(text, static_cast<std::size_t>(size));
}

extern "C" KORVANE_API void korvane_list_ports_scilab(char *text, const int32_t *size, int32_t *length) {
    const int32_t n = korvane_list_ports(text, size ? *size : 0);
    if (length) *length = n;
}

extern "C" KORVANE_API void korvane_close_all_scilab(int32_t *ended) {
    const int32_t n = close_all();
    if (ended) *ended = n;
}
