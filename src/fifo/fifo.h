// Helpers over the exported byte queue (korvane.h).
#pragma once

#include "korvane.h"

// Moves everything queued in `from` into `to`, in order; bytes that find `to`
// full are dropped. The caller is the reader of `from` and the writer of `to`.
void fifo_move_all(SerialFIFO *from, SerialFIFO *to);
