// SPDX-License-Identifier: BSD-3-Clause
// The checks of the block's ports against its formats, made at
// initialisation: each value letter writes or reads one double in its port,
// the fields of a count one element each of theirs.
#pragma once

#include <cstddef>

#include "block/host.h"
#include "block/state.h"

// 0 when every port that a value letter uses is a real double port with at
// least one element (exactly as many as a count gives it), and the status
// output, when the block has it, a real double port of kStatusValues (or
// kStatusValuesSix, kStatusValuesFive) elements; otherwise -1 with the reason,
// naming the port, in `why`.
int ports_check(const BlockState *s, const scicos_block *block, char *why, std::size_t why_size);

// The number of values of the status output, after ports_check has passed
// it; 0 without one.
int ports_status_values(const BlockState *s, const scicos_block *block);
