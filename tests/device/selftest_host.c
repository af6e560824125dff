// SPDX-License-Identifier: BSD-3-Clause
/* The transcript on the host, on standard output. */
#include <stdio.h>

#include "selftest.h"

static void put(char c) { putchar(c); }

int main(void) { return selftest_run(put) == 0u ? 0 : 1; }
