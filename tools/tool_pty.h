// SPDX-License-Identifier: BSD-3-Clause
// The pseudo-terminal a device emulator listens on (korvane-device,
// korvane-avr): POSIX only.
#pragma once

#include <termios.h>

#include <string>

// A pseudo-terminal pair. The emulator keeps the slave side open, so that
// the pair stays up while a block closes and reopens it, and so that the
// settings the block makes on it can be read back.
struct ToolPty {
    int master = -1;
    int slave = -1;
    std::string slave_path;
    std::string link;   // our symbolic link to slave_path, removed at the end
    const char *program = "";
    int watch = -1;     // inotify on slave_path's opens and closes; -1 when it cannot be watched
    int openers = 0;    // programs holding the slave open besides us
};

// Raw: no echo, no line editing, no translation of line ends, 8 data bits,
// reads that return at once. `speed` B0 leaves the speed as it is.
int tool_make_raw(int fd, speed_t speed);

// Creates the pair (slave raw, master non-blocking) and, when `link` is not
// empty, makes `link` a symbolic link to the slave: an existing symbolic link
// is replaced, anything else is refused. Failures are printed once, after
// `program` and a colon. Returns 0, or -1 (close the pty in either case).
// Then watches the slave's opens and closes (see tool_pty_openers); where it
// cannot, it says so and `watch` stays -1.
int tool_pty_open(const char *program, const std::string &link, ToolPty *pty);

// Takes in the opens and closes of the slave since the last look (poll
// `watch` for them) and returns how many opens there were. Once the last
// program holding the slave has closed it, exclusive mode is cleared: a
// program that ends without closing the port itself (killed, crashed)
// leaves it set, and nobody could open the port again while we hold our
// side. Said once on standard error when it was left set.
int tool_pty_openers(ToolPty *pty);

// Removes the link while it still points at our slave (so that a newer
// emulator's link of the same name survives) and closes both sides.
void tool_pty_close(ToolPty *pty);
