// Direct mode: the simulation thread writes each frame to the port in the
// state update and reads the port in the output update.
#include "block/link_impl.h"
#include "fifo/fifo.h"
#include "serial/port.h"

namespace {

// Longest send a state update makes in one write.
constexpr int kSendChunk = 200;
// Piece an output update reads the line in.
constexpr int kReadPiece = 40;

int32_t direct_open(BlockState *s, char *, std::size_t) {
    // A port that does not open leaves the block running with the link down.
    const int32_t opened = ComPortOpen(&s->port, s->port_name, static_cast<uint32_t>(s->baud_rate));
    link_set_status(s, opened == 0 ? kLinkUp : kLinkDown);
    return 0;
}

void direct_send(BlockState *s, void *const *inputs) {
    frame_send(link_input_format(s), inputs, s->tx_payload, &s->tx_encoder, &s->tx_fifo);
    uint8_t chunk[kSendChunk];
    int n;
    while ((n = fifo_read_bytes(&s->tx_fifo, chunk, kSendChunk)) > 0)
        link_count_write(s, n, ComPortWrite(&s->port, chunk, n));
}

void direct_take_arrived(BlockState *s) {
    uint8_t piece[kReadPiece];
    int32_t n;
    // A byte that finds rx_fifo full is dropped; reading goes on, so the
    // line is drained before the scan.
    while ((n = ComPortRead(&s->port, piece, kReadPiece)) > 0) {
        link_count(&s->link.counters.bytes_received, static_cast<uint32_t>(n));
        fifo_write_bytes(&s->rx_fifo, piece, n);
    }
}

void direct_end(BlockState *s) {
    ComPortClose(&s->port, nullptr, 0);
    link_set_status(s, kLinkDown);
}

}  // namespace

const LinkOps kLinkDirectOps = {direct_open, direct_send, direct_take_arrived, direct_end};
