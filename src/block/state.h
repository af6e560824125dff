// SPDX-License-Identifier: BSD-3-Clause
// The per-instance record of a block: everything it uses from initialisation
// to ending, in one allocation from the host.
#pragma once

#include <cstdint>

#include "block/link.h"
#include "korvane.h"
#include "protocol/fields.h"
#include "protocol/format.h"
#include "line/line.h"

struct BlockState {
    int32_t baud_rate;
    int32_t threaded;                     // a worker does the port I/O
    int32_t options;                      // ParamOption bits of the parameter vector
    // Beside the options, which the output update reads: every step looks
    // at these, and a diagram of many blocks finds them on a line it has.
    int32_t stepped;                      // simulation thread: an output or state update has come
    int32_t ended;                        // simulation thread: korvane_close_all has ended its link
    int32_t wait_ms;                      // each output update waits this long for the answer; 0: never
    int32_t status_port;                  // output port of the status column: after the value ports
    int32_t status_values;                // rows of the status column (block/status.h)
    int32_t line_entry;                   // the line-settings entry as read
    int32_t has_line_entry;               // the vector holds one where the options say
    LineSettings line_settings;           // what line_entry means; 8N1 when it means nothing
    char port_name[kStringMax + 1];
    uint8_t in_count;                     // letters of in_format
    char in_format[kStringMax + 1];       // the input format, its counts expanded: a letter per field
    uint8_t out_count;
    char out_format[kStringMax + 1];
    FieldPlace in_places[kStringMax];     // the port and element of each value letter
    FieldPlace out_places[kStringMax];
    const LineOps *line;                  // the line the port name leads to, chosen once
    LineTarget target;                    // where it goes, settled at initialisation
    ComPort port;                         // the line's handle and last fault
    SerialFIFO tx_fifo;                   // frame characters towards the line
    SerialFIFO rx_fifo;                   // characters from the line
    uint8_t rx_payload[kPayloadBuffer];   // decoded body: payload, then CRC
    uint8_t tx_payload[kPayloadBuffer];
    binarysource rx_decoder;
    uint16_t in_size;
    uint16_t out_size;
    Link link;                            // how the queues meet the line, by mode
    BlockState *live_next;                // the library's list of live instances (block/live.h)
    const void *host_block;               // the engine's block record it was initialised for
    uint64_t run_thread;                  // the simulation thread that initialised it (block/live.h)
};
