// SPDX-License-Identifier: BSD-3-Clause
// The one file that includes the Scicos headers. scicos.h is left out on
// purpose: its one-letter macros (I, F, DP, ...) break C++ code, so the few
// host functions the block uses are declared here instead. On Linux the
// library leaves them undefined, for the engine to supply when it links it.
#pragma once

extern "C" {
#include <scicos_block4.h>

void *scicos_malloc(size_t size);
void scicos_free(void *p);
void Coserror(const char *fmt, ...);
// One line on the engine's console; the block's way of saying what went wrong
// without stopping the simulation.
void scicos_print(const char *fmt, ...);
void set_block_error(int err);
}

// The engine's code for "cannot allocate memory in block=N".
inline constexpr int kScicosErrorNoMemory = -16;
