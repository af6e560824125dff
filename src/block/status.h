// SPDX-License-Identifier: BSD-3-Clause
// The block's status output: a column the link writes at every output update,
// so that a diagram can tell a dead link from a quiet device.
#pragma once

#include "block/state.h"

// Rows of the status column, in order.
enum StatusValue : int {
    kStatusLink = 0,       // 1 up (always on the loopback), 0.5 writes stalled, 0 down
    kStatusAccepted = 1,   // frames accepted since initialisation: each shown at its output update
    kStatusRejected = 2,   // frames rejected (CRC or length) since initialisation
    kStatusQuiet = 3,      // output updates since the last accepted frame; 0 at the one that accepted it
    kStatusUnsent = 4,     // frames not sent since initialisation (queue full, no device, stalled)
    kStatusSkipped = 5,    // good frames since initialisation that a newer one replaced before an output update
    kStatusLate = 6,       // output updates whose wait for the answer ran out (late answers)
    kStatusValues = 7,
};

// The rows' names, in row order, as the toolbox's help and facts give them
// (the build writes them, with the count, into the toolbox's facts: a new row
// needs its name here and nothing more on the Scilab side).
inline constexpr const char *kStatusRowNames[kStatusValues] = {
    "link", "frames accepted", "frames rejected", "updates since a frame", "frames not sent", "frames skipped",
    "late answers",
};

// The columns of diagrams saved before the skipped frames, and then the
// late answers, had their row; the block still fills them.
inline constexpr int kStatusValuesFive = 5;
inline constexpr int kStatusValuesSix = 6;

// The link's state as the status column shows it.
double status_link_level(const BlockState *s);

// Writes the column's first `rows` values (kStatusValues, kStatusValuesSix
// or kStatusValuesFive) at `column`.
void status_write(const BlockState *s, double *column, int rows);
