// SPDX-License-Identifier: BSD-3-Clause
// The byte queue between the frame protocol and the port side, behind the
// exported C interface.
#include "fifo/fifo.h"

extern "C" {

void SerialFIFOInit(SerialFIFO *fifo) { fifo_reset(fifo); }

int SerialFIFOWrite(SerialFIFO *fifo, const uint8_t *byte) { return fifo_write(fifo, *byte); }

int SerialFIFORead(SerialFIFO *fifo, uint8_t *byte) { return fifo_read(fifo, byte); }

}  // extern "C"

int fifo_move_all(SerialFIFO *from, SerialFIFO *to) {
    const uint8_t *run;
    int n, taken = 0;
    // Straight from the slots of `from`: one copy a byte.
    while ((n = fifo_peek_run(from, &run)) > 0) {
        fifo_write_bytes(to, run, n);
        fifo_release(from, n);
        taken += n;
    }
    return taken;
}
