// SPDX-License-Identifier: BSD-3-Clause
/* The device codec's transcript; see selftest.c. Returns the failures. */
#ifndef KORVANE_SELFTEST_H
#define KORVANE_SELFTEST_H

#include <stdint.h>

uint16_t selftest_run(void (*put)(char));

#endif
