// SPDX-License-Identifier: BSD-3-Clause
// The computational function: one test of the flag, one short handler per
// flag. What each mode does with the line is the link's business
// (block/link.h), chosen once at initialisation.
#include <cstdint>

#include "block/host.h"
#include "block/link.h"
#include "block/live.h"
#include "block/params.h"
#include "block/ports.h"
#include "block/state.h"
#include "fifo/fifo.h"

namespace {

BlockState *state_of(scicos_block *block) {
    return block->work ? static_cast<BlockState *>(*block->work) : nullptr;
}

void release(scicos_block *block, BlockState *s) {
    scicos_free(s);
    // Cleared so that a second ending, or a flag after a refused start,
    // finds no state instead of freed memory.
    *block->work = nullptr;
}

void init(scicos_block *block) {
    if (!block->work) return;
    live_take_back_stale(block);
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

    char why[160];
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
    if (!s || s->ended) return nullptr;
    s->stepped = 1;
    return s;
}

void in(scicos_block *block) {
    if (BlockState *s = running_state_of(block)) link_send(s, block->inptr);
}

void out(scicos_block *block) {
    if (BlockState *s = running_state_of(block)) link_receive(s, block->outptr);
}

void end(scicos_block *block) {
    BlockState *s = state_of(block);
    if (!s) return;
    // Not listed: a later run has taken it back already.
    if (!live_remove(s)) {
        *block->work = nullptr;
        return;
    }
    if (!s->ended) {
        // The first ending of a run starts every worker's end.
        live_ask_all_to_stop();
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

extern "C" KORVANE_API int32_t korvane_close_all(void) { return live_close_all(); }

extern "C" KORVANE_API void korvane_close_all_scilab(int32_t *ended) {
    const int32_t n = live_close_all();
    if (ended) *ended = n;
}
