// The computational function: one test of the flag, one short handler per
// flag, and the start-up and teardown of the port or worker by mode.
#include <cstdint>

#include "block/host.h"
#include "block/params.h"
#include "block/state.h"
#include "fifo/fifo.h"
#include "protocol/frame.h"
#include "serial/port.h"
#include "worker/thread.h"

namespace {

// Longest send a direct-mode state update makes in one write.
constexpr int kSendChunk = 200;
// Piece a direct-mode output update reads the line in.
constexpr int kReadPiece = 40;
// Pause after the worker has ended, before its state is given back.
constexpr uint32_t kWorkerSettleMs = 300;

BlockState *state_of(scicos_block *block) {
    return block->work ? static_cast<BlockState *>(*block->work) : nullptr;
}

bool direct_mode(const BlockState *s) { return s->threaded == 0 && s->mirror == 0; }

FrameFormat input_format(const BlockState *s) { return {s->in_format, s->in_count, s->in_size}; }
FrameFormat output_format(const BlockState *s) { return {s->out_format, s->out_count, s->out_size}; }

void release(scicos_block *block, BlockState *s) {
    scicos_free(s);
    // Cleared so that a second ending, or a flag after a refused start,
    // finds no state instead of freed memory.
    *block->work = nullptr;
}

void send_queued(BlockState *s) {
    uint8_t chunk[kSendChunk];
    int n;
    while ((n = fifo_read_bytes(&s->tx_fifo, chunk, kSendChunk)) > 0) ComPortWrite(&s->port, chunk, n);
}

void drain_line(BlockState *s) {
    uint8_t piece[kReadPiece];
    int32_t n;
    // A byte that finds rx_fifo full is dropped; reading goes on, so the
    // line is drained before the scan.
    while ((n = ComPortRead(&s->port, piece, kReadPiece)) > 0) fifo_write_bytes(&s->rx_fifo, piece, n);
}

void init(scicos_block *block) {
    if (!block->work) return;
    *block->work = nullptr;
    auto *s = static_cast<BlockState *>(scicos_malloc(sizeof(BlockState)));
    if (!s) {
        set_block_error(kScicosErrorNoMemory);
        return;
    }
    *block->work = s;
    const ParamLengths lengths = params_parse(s, block->ipar, block->ipar ? block->nipar : 0);
    SerialFIFOInit(&s->tx_fifo);
    SerialFIFOInit(&s->rx_fifo);
    // Characters before the first "<" land in rx_payload and nowhere else.
    binarysource_init(&s->rx_decoder, s->rx_payload, kPayloadBuffer);
    // Reads and writes fail on it, as after a device that is missing.
    ComPortReset(&s->port);

    char why[160];
    if (params_check(s, lengths, block->nin, block->nout, why, sizeof why) != 0) {
        Coserror("%s", why);
        release(block, s);
        return;
    }
    if (s->threaded) {
        if (CreateScicosThread(&s->thread, TaskStart, TaskCyclic, TaskEnd, s) != 0) {
            Coserror("korvane: cannot start the serial worker thread");
            release(block, s);
        }
    } else if (!s->mirror) {
        ComPortOpen(&s->port, s->port_name, static_cast<uint32_t>(s->baud_rate));
    }
}

void in(scicos_block *block) {
    BlockState *s = state_of(block);
    if (!s) return;
    if (s->mirror && !s->threaded) {
        // The frame would pass through tx_fifo, empty before and after, and
        // lose the same characters to a full rx_fifo: it goes there at once.
        frame_send(input_format(s), block->inptr, s->tx_payload, &s->tx_encoder, &s->rx_fifo);
        return;
    }
    frame_send(input_format(s), block->inptr, s->tx_payload, &s->tx_encoder, &s->tx_fifo);
    if (!s->threaded) send_queued(s);  // otherwise the worker sends it
}

void out(scicos_block *block) {
    BlockState *s = state_of(block);
    if (!s) return;
    if (direct_mode(s)) drain_line(s);
    frame_receive(output_format(s), &s->rx_fifo, &s->rx_decoder, s->rx_payload, block->outptr);
}

void end(scicos_block *block) {
    BlockState *s = state_of(block);
    if (!s) return;
    if (s->threaded) {
        StopScicosThread(&s->thread);
        CloseScicosThread(&s->thread);
        ScicosSleepMs(kWorkerSettleMs);
    } else if (!s->mirror) {
        ComPortClose(&s->port, nullptr, 0);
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
