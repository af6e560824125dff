// SPDX-License-Identifier: BSD-3-Clause
// The line settings in a POSIX terminal's record, apart from the calls
// (port_posix.cpp), so that what is asked of a driver and what it is held
// to can be checked on any record.
#pragma once

#include <termios.h>

#include "line/serial/line_settings.h"

// Makes `t` raw (no processing of characters either way, reads that return
// at once, the receiver on, modem lines ignored) with the framing and
// handshake of `line`. A character with a wrong parity reads as a 0 byte.
void termios_apply(termios *t, const LineSettings &line);

// What of the raw settings and of `line` the record `t`, read back from a
// driver, does not hold ("the parity", ...); "" when it holds all of it.
const char *termios_settings_lost(const termios &t, const LineSettings &line);
