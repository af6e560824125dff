// SPDX-License-Identifier: BSD-3-Clause
// Mirror mode: no port; every frame the block sends is at once what it
// receives.
#include "block/link_impl.h"

namespace {

int32_t mirror_open(BlockState *s, char *, std::size_t) {
    link_set_status(s, kLinkUp);
    return 0;
}

void mirror_send(BlockState *s, void *const *inputs) {
    // The frame would pass through tx_fifo, empty before and after, and
    // lose the same characters to a full rx_fifo: it goes there at once.
    link_queue_frame(s, inputs, &s->rx_fifo);
}

// What the block sent waits in rx_fifo.
const uint8_t *mirror_take_arrived(BlockState *) { return nullptr; }

void mirror_end(BlockState *s) { link_set_status(s, kLinkDown); }

}  // namespace

const LinkOps kLinkMirrorOps = {mirror_open, mirror_send, mirror_take_arrived, mirror_end, nullptr};
