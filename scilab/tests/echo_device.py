#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""An echoing serial device on a pseudo-terminal, for the toolbox's tests
and demo when no device emulator is built.

Creates a pseudo-terminal, writes the path of its terminal side (the "port"
the block opens) to PATH_FILE once it is ready, then sends back every byte
it receives until it is killed, LIFETIME seconds have passed, or PATH_FILE
is gone (the tests keep it in Scilab's temporary folder, which goes when
Scilab ends).
"""
import argparse
import os
import pty
import select
import sys
import time
import tty


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path_file", help="file the port's path is written to")
    parser.add_argument("--lifetime", type=float, default=300.0,
                        help="seconds after which the device ends on its own")
    args = parser.parse_args()

    master, slave = pty.openpty()
    # Raw, so that the line discipline neither echoes nor rewrites a byte;
    # the slave stays open here so that the master never sees a hang-up
    # between two openings of the port.
    tty.setraw(slave)
    path = os.ttyname(slave)
    tmp = args.path_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(path + "\n")
    os.replace(tmp, args.path_file)

    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline and os.path.exists(args.path_file):
        ready, _, _ = select.select([master], [], [], 0.5)
        if not ready:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        while data:
            written = os.write(master, data)
            data = data[written:]
    return 0


if __name__ == "__main__":
    sys.exit(main())
