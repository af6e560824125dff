#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Devices on the Linux side of pseudo-terminals, for the Windows suites
under Wine: each device's pty is linked into a Wine prefix as a COM port.
Network devices too, for the block's network lines.

    pty_device.py DOSDEVICES READY_FILE NAME=ROLE...

NAME is the link made in DOSDEVICES (com5, com12, ...), or tcp or udp for a
device on a port of 127.0.0.1 that the system picks (TCP: it listens, and
serves one connection at a time; UDP: it answers whoever sent). ROLE is
  echo    sends back every byte it receives, unchanged;
  frames  answers every valid frame with one whose payload bytes are each one
          higher (modulo 256), with its own CRC;
  unplugging
          answers as frames, but a frame whose payload is the one byte 255
          unplugs it: its pty is closed and its link removed, and a second
          later it comes back on a new pty under the same name.
READY_FILE is written once every link is in place, with a line
"tcp PORT" or "udp PORT" for each network device. The devices run until
the process is ended; the ptys stay open until then (Wine must be ended
first), and each keeps its own slave side open so that a port closed by a
test does not hang the pair up.
"""
import base64
import os
import select
import socket
import sys
import time
import tty

CRC_INIT = 0x43A6


def _crc_table():
    table = []
    for n in range(256):
        v = n
        for _ in range(8):
            v = (v >> 1) ^ 0x8408 if v & 1 else v >> 1
        table.append(v)
    return table


TABLE = _crc_table()


def crc(data):
    v = CRC_INIT
    for b in data:
        v = (v >> 8) ^ TABLE[(v ^ b) & 0xFF]
    return v


def frame(payload):
    c = crc(payload)
    return b"<" + base64.b64encode(bytes(payload) + bytes([c & 0xFF, c >> 8])) + b">"


class Device:
    def __init__(self, role, link):
        self.role = role
        self.link = link
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.text = None  # characters of the frame being received
        self.unplug = False  # set by the frame that unplugs it
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.ttyname(self.slave), link)

    def close(self):
        os.remove(self.link)
        os.close(self.slave)
        os.close(self.master)

    def answer(self, data):
        if self.role == "echo":
            return data
        out = b""
        for ch in data:
            if ch == ord("<"):
                self.text = b""
            elif ch == ord(">") and self.text is not None:
                if self.role == "unplugging" and self.unplugs(self.text):
                    self.unplug = True
                    return out
                out += self.reply(self.text)
                self.text = None
            elif self.text is not None:
                self.text += bytes([ch])
        return out

    @staticmethod
    def unplugs(text):
        try:
            body = base64.b64decode(text, validate=True)
        except ValueError:
            return False
        return len(body) == 3 and body[0] == 255 and crc(body[:1]) == body[1] | body[2] << 8

    @staticmethod
    def reply(text):
        try:
            body = base64.b64decode(text, validate=True)
        except ValueError:
            return b""
        if len(body) < 3 or crc(body[:-2]) != body[-2] | body[-1] << 8:
            return b""
        return frame([(b + 1) & 0xFF for b in body[:-2]])


class NetDevice(Device):
    """A device behind a socket: what it answers goes back the way it came."""

    def __init__(self, role, sock):
        self.role = role
        self.sock = sock
        self.text = None
        self.unplug = False

    def close(self):
        self.sock.close()


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    dosdevices, ready = argv[1], argv[2]
    devices = {}
    listeners = {}  # fd -> (listening socket, role)
    datagrams = {}  # fd -> NetDevice of a UDP socket
    streams = {}  # fd -> NetDevice of an accepted TCP connection
    lines = ["ready"]
    for mapping in argv[3:]:
        name, role = mapping.split("=")
        if role not in ("echo", "frames", "unplugging"):
            sys.exit("unknown role " + role)
        if name in ("tcp", "udp"):
            kind = socket.SOCK_STREAM if name == "tcp" else socket.SOCK_DGRAM
            sock = socket.socket(socket.AF_INET, kind)
            sock.bind(("127.0.0.1", 0))
            if name == "tcp":
                sock.listen(4)
                listeners[sock.fileno()] = (sock, role)
            else:
                datagrams[sock.fileno()] = NetDevice(role, sock)
            lines.append("%s %d" % (name, sock.getsockname()[1]))
            continue
        d = Device(role, os.path.join(dosdevices, name))
        devices[d.master] = d
    with open(ready, "w") as f:
        f.write("\n".join(lines) + "\n")
    unplugged = []  # (time it comes back, role, link)
    while True:
        wait = None
        if unplugged:
            wait = max(0.0, min(t for t, _, _ in unplugged) - time.monotonic())
        readable, _, _ = select.select(list(devices) + list(listeners) + list(datagrams) + list(streams),
                                       [], [], wait)
        for fd in readable:
            if fd in listeners:
                sock, role = listeners[fd]
                conn, _ = sock.accept()
                # One client at a time: a new one replaces the old.
                for old in list(streams):
                    streams.pop(old).close()
                streams[conn.fileno()] = NetDevice(role, conn)
                continue
            if fd in datagrams:
                d = datagrams[fd]
                try:
                    data, sender = d.sock.recvfrom(65536)
                except OSError:
                    continue
                out = d.answer(data)
                if out:
                    d.sock.sendto(out, sender)
                continue
            if fd in streams:
                d = streams[fd]
                try:
                    data = d.sock.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    streams.pop(fd).close()
                    continue
                out = d.answer(data)
                if out:
                    d.sock.sendall(out)
                continue
            d = devices[fd]
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            out = d.answer(data)
            while out:
                out = out[os.write(fd, out):]
            if d.unplug:
                del devices[fd]
                d.close()
                unplugged.append((time.monotonic() + 1.0, d.role, d.link))
        now = time.monotonic()
        for entry in [u for u in unplugged if u[0] <= now]:
            unplugged.remove(entry)
            d = Device(entry[1], entry[2])
            devices[d.master] = d


if __name__ == "__main__":
    assert frame([65]) == b"<QfKT>"
    main(sys.argv)
