// SPDX-License-Identifier: BSD-3-Clause
// The tools link the library's objects for its protocol code. The block's
// objects come with them and name the host's functions, which the engine
// supplies to the real library; the tools never run the block, so these
// stand-ins only satisfy the linker and refuse what they are asked.
#include <cstddef>

extern "C" {
void *scicos_malloc(size_t) { return nullptr; }
void scicos_free(void *) {}
void Coserror(const char *, ...) {}
void scicos_print(const char *, ...) {}
void set_block_error(int) {}
}
