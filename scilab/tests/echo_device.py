#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""An echoing serial device on a pseudo-terminal, for the toolbox's tests
and demo when no device emulator is built; or one on the network.

Creates a pseudo-terminal, writes the path of its terminal side (the "port"
the block opens) to PATH_FILE once it is ready, then sends back every byte
it receives until it is killed, LIFETIME seconds have passed, or PATH_FILE
is gone (the tests keep it in Scilab's temporary folder, which goes when
Scilab ends). With --line tcp or udp it is a device on a port of 127.0.0.1
that the system picks, and PATH_FILE gets the block's port name for it
(tcp:127.0.0.1:PORT, udp:127.0.0.1:PORT): TCP serves one connection at a
time, UDP sends each datagram back to where it came from.
"""
import argparse
import os
import pty
import select
import socket
import sys
import time
import tty


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path_file", help="file the port's path is written to")
    parser.add_argument("--lifetime", type=float, default=300.0,
                        help="seconds after which the device ends on its own")
    parser.add_argument("--line", choices=["pty", "tcp", "udp"], default="pty",
                        help="what the device is on")
    args = parser.parse_args()
    if args.line != "pty":
        return serve_network(args)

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


def announce(path_file, text):
    tmp = path_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(text + "\n")
    os.replace(tmp, path_file)


def serve_network(args):
    kind = socket.SOCK_STREAM if args.line == "tcp" else socket.SOCK_DGRAM
    sock = socket.socket(socket.AF_INET, kind)
    sock.bind(("127.0.0.1", 0))
    if args.line == "tcp":
        sock.listen(1)
    announce(args.path_file, "%s:127.0.0.1:%d" % (args.line, sock.getsockname()[1]))
    client = None
    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline and os.path.exists(args.path_file):
        ready, _, _ = select.select([sock] + ([client] if client else []), [], [], 0.5)
        for r in ready:
            if args.line == "udp":
                data, sender = sock.recvfrom(65536)
                sock.sendto(data, sender)
            elif r is sock:
                # A new connection replaces the old one.
                if client:
                    client.close()
                client, _ = sock.accept()
            else:
                data = client.recv(4096)
                if not data:
                    client.close()
                    client = None
                else:
                    client.sendall(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
