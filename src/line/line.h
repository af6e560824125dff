// SPDX-License-Identifier: BSD-3-Clause
// The line: what carries the block's characters to the device and back. One
// small table of operations per kind of line, chosen once from the port name
// at initialisation (line_for_name):
//   "mirror..."        loopback: what is written is what is read
//   "tcp:HOST:PORT"    TCP client
//   "udp:HOST:PORT"    UDP to one peer ("@LOCALPORT" after it binds the local port)
//   "usb:VID:PID[:SERIAL]"  the one serial device of that USB identity, looked
//                      up at every open, so that reopening follows it
//   anything else      a serial port
// Every line keeps its handle and its last fault in one ComPort record, with
// the results of serial/port.h: 0 or a count for success, -1 for failure
// with the fault saying why (the system's reason and, for network lines, the
// address). No operation prints, throws or allocates; none opens a
// listening socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "line/serial/line_settings.h"
#include "line/serial/port.h"
#include "line/serial/port_wait.h"
#include "line/serial/usb_devices.h"

struct SerialFIFO;

enum LineKind : int32_t {
    kLineSerial = 0,
    kLineLoopback = 1,
    kLineTcp = 2,
    kLineUdp = 3,
    kLineUsb = 4,
};

// A network line names its peer with a host of at most this many characters.
inline constexpr int kLineHostMax = 64;
// Name lookup and TCP connection each give up after this long.
inline constexpr int kLineConnectMs = 2000;

// What a port name says, once parsed.
struct LineName {
    int32_t kind;                  // LineKind
    uint16_t port;                 // network: the peer's port
    uint16_t local_port;           // udp: the local port to bind; 0 for any
    char host[kLineHostMax + 1];   // network: name, IPv4 or IPv6 address (without brackets)
    UsbIdentity usb;               // usb: the identity of the device
};

// Where a line goes, settled at initialisation and kept for every reopening:
// the name looked up once, so that no try waits for a name server.
struct LineTarget {
    const char *port_name;             // the name as given (the block's own copy)
    LineName name;
    uint32_t speed;                    // serial: bits per second; unused elsewhere
    LineSettings settings;             // serial: framing and handshake; 8N1 elsewhere
    int32_t low_latency;               // serial: lower the driver's latency at each open
    SerialFIFO *loop;                  // loopback: the queue what is written arrives in
    alignas(8) uint8_t address[28];    // network: the peer's sockaddr_in or sockaddr_in6
    int32_t address_size;
    char address_text[64];             // network: the peer's address for messages, "127.0.0.1 port 5000"
};

struct LineOps {
    int32_t kind;   // LineKind
    // Looks up what `target` names, at initialisation (a network name is
    // given kLineConnectMs). 0, or -1 with the fault in `port`.
    int32_t (*prepare)(LineTarget *target, ComPort *port);
    // Opens the line, waiting at most `wait_ms` for a connection to be made.
    // 0 when open; kLineOpenPending when a connection is under way (the next
    // open on the same record looks at it, without waiting unless asked);
    // -1 with the fault.
    int32_t (*open)(ComPort *port, const LineTarget *target, int32_t wait_ms);
    // Takes what has already arrived, at most `most` bytes: 1..most, 0 when
    // nothing is waiting, -1 when the read failed. Never waits.
    int32_t (*read)(ComPort *port, uint8_t *buffer, int32_t most);
    // Writes all `count` bytes: the count, or -1 (the bytes are lost) with
    // the fault: kComPortLost when the peer has gone, kComPortStalled when it
    // took nothing for kComPortStallMs, kComPortUnanswered when a datagram
    // peer refused. The loopback alone may take fewer (its queue is full:
    // the rest is lost, and the line is fine).
    int32_t (*write)(ComPort *port, const uint8_t *bytes, int32_t count);
    // 1 when the line would take a byte now, 0 when a write would wait, -1
    // when there is no line. Never waits.
    int32_t (*writable)(ComPort *port);
    // Waits for input beside a wake-up (serial/port_wait.h).
    int32_t (*wait_input)(const ComPort *port, ComPortWaiter *waiter, std::intptr_t wake, int32_t timeout_ms);
    // Sends `pending` and lets go of the line within the close's bound
    // (serial/port.h). 0, or -1 when output was dropped.
    int32_t (*close)(ComPort *port, const uint8_t *pending, int32_t count);
    // Lets go of the line at once, dropping what is queued.
    void (*discard)(ComPort *port);
    // Whether a datagram is the unit the peer gets: the writer then gives
    // write() one frame at a time.
    int32_t datagrams;
    // Whether the port name and the speed go to something that is opened
    // (checked at initialisation); the loopback uses neither.
    int32_t opens_port;
    // The queue an open line delivers what is written into, when it is one
    // of the block's own (the loopback's): a writer may then put a frame
    // there at once, as a write would. nullptr for every other line.
    SerialFIFO *(*delivers_to)(const ComPort *port);
};

inline constexpr int32_t kLineOpenPending = 1;

// A read or write that no caller means (a negative count, bytes without a
// buffer, a read of nothing): -1, with its own reason in the fault.
inline int32_t line_misused(ComPort *port) {
    static_assert(sizeof kComPortMisusedReason <= sizeof port->fault.reason, "the reason fits the fault");
    port->fault.step = kComPortMisused;
    port->fault.code = 0;
    std::memcpy(port->fault.reason, kComPortMisusedReason, sizeof kComPortMisusedReason);
    return -1;
}
inline bool line_write_misused(const uint8_t *bytes, int32_t count) { return count < 0 || (count > 0 && !bytes); }
inline bool line_read_misused(const uint8_t *buffer, int32_t most) { return most <= 0 || !buffer; }

extern const LineOps kLineSerialOps;
extern const LineOps kLineLoopbackOps;
extern const LineOps kLineTcpOps;
extern const LineOps kLineUdpOps;
extern const LineOps kLineUsbOps;

// Fills `target` for `port_name` (parsed, not looked up) and picks its line.
const LineOps *line_target_init(LineTarget *target, const char *port_name, uint32_t speed, SerialFIFO *loop);

// Parses a port name. 0, or -1 with the reason (a phrase that completes
// "the port name ... ") in `why`.
int32_t line_name_parse(const char *name, LineName *out, char *why, std::size_t why_size);

// The operations of the line a port name leads to (one that does not parse
// leads to the line its prefix names, whose open then fails).
const LineOps *line_for_name(const char *name);
