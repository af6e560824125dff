// SPDX-License-Identifier: BSD-3-Clause
// Which line a port name leads to, and what a network name says.
#include "line/line.h"

#include <cstdio>
#include <cstring>

namespace {

// The one place a name is matched to its line; anything else is serial.
struct LinePrefix {
    const char *prefix;
    const LineOps *ops;
};

// Matching is by leading characters and case-sensitive, and the first entry that fits wins.
// "mirror" has no colon, so "mirror2" is a loopback too, while "tcp" without its colon falls
// through to serial.
const LinePrefix kLinePrefixes[] = {
    {"mirror", &kLineLoopbackOps},
    {"tcp:", &kLineTcpOps},
    {"udp:", &kLineUdpOps},
    {"usb:", &kLineUsbOps},
};

const LinePrefix *prefix_of(const char *name) {
    for (const LinePrefix &p : kLinePrefixes)
        if (std::strncmp(name, p.prefix, std::strlen(p.prefix)) == 0) return &p;
    return nullptr;
}

// Returns the -1 of a failed parse, so that a caller can report and leave in one statement.
int32_t refuse(char *why, std::size_t why_size, const char *text) {
    std::snprintf(why, why_size, "%s", text);
    return -1;
}

// A port number of 1 to 65535 in [from, to); 0 when there is none.
int32_t port_number(const char *from, const char *to, const char *what, char *why, std::size_t why_size) {
    if (from == to) {
        std::snprintf(why, why_size, "has no %s; write tcp:HOST:PORT, udp:HOST:PORT or udp:HOST:PORT@LOCALPORT",
                      what);
        return 0;
    }
    long value = 0;
    for (const char *c = from; c < to; ++c) {
        if (*c < '0' || *c > '9') {
            std::snprintf(why, why_size, "has a %s that is not a number; ports are 1 to 65535", what);
            return 0;
        }
        // Growth stops once the value passes 65535, so a long run of digits cannot overflow:
        // 700000 stays at 70000 from its fifth digit on. The loop still runs to the end, so a
        // later non-digit gets its own message.
        if (value <= 65535) value = value * 10 + (*c - '0');
    }
    if (value < 1 || value > 65535) {
        if (value > 65535)
            std::snprintf(why, why_size, "has a %s above 65535; ports are 1 to 65535", what);
        else
            std::snprintf(why, why_size, "has %s 0; ports are 1 to 65535", what);
        return 0;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

// Clears `out`, then sets the kind before any check, so a refused name still tells its kind. For
// network names the host and ports are stored only once everything has passed; after a refusal
// they stay empty and 0.
int32_t line_name_parse(const char *name, LineName *out, char *why, std::size_t why_size) {
    *out = LineName{};
    const LinePrefix *p = prefix_of(name);
    out->kind = p ? p->ops->kind : kLineSerial;
    if (out->kind == kLineUsb) return usb_identity_parse(name + std::strlen(p->prefix), &out->usb, why, why_size);
    if (out->kind != kLineTcp && out->kind != kLineUdp) return 0;
    const char *rest = name + std::strlen(p->prefix);
    const char *end = rest + std::strlen(rest);
    const char *at = std::strchr(rest, '@');
    if (at && out->kind == kLineTcp)
        return refuse(why, why_size, "has a local port (@LOCALPORT), which only udp lines take");
    // The address stops at the first '@'. In "udp:[::1]:5000@6000" the host is "::1", the port
    // 5000 and the local port 6000; a second '@' would land in the local port and be refused as
    // not a number.
    const char *address_end = at ? at : end;
    const char *host = rest;
    const char *host_end;
    const char *colon;
    if (*rest == '[') {
        host = rest + 1;
        host_end = static_cast<const char *>(std::memchr(host, ']', static_cast<std::size_t>(address_end - host)));
        if (!host_end) return refuse(why, why_size, "has an unclosed bracket; write an IPv6 host as [::1]");
        colon = host_end + 1;
        if (colon == address_end || *colon != ':')
            return refuse(why, why_size, "has no port after the host; write tcp:HOST:PORT, e.g. tcp:[::1]:5000");
    } else {
        colon = nullptr;
        // Keeps the last colon, so an earlier one stays in the host and shows an unbracketed IPv6
        // address: "::1:5000" splits into "::1" and "5000", and is refused below.
        for (const char *c = rest; c < address_end; ++c)
            if (*c == ':') colon = c;
        if (!colon)
            return refuse(why, why_size, "has no port; write tcp:HOST:PORT, udp:HOST:PORT or udp:HOST:PORT@LOCALPORT");
        host_end = colon;
        if (std::memchr(host, ':', static_cast<std::size_t>(host_end - host)))
            return refuse(why, why_size, "has an IPv6 host without brackets; write it as tcp:[::1]:5000");
    }
    if (host == host_end) return refuse(why, why_size, "has an empty host; write tcp:HOST:PORT");
    // This bound leaves room in `out->host` for the terminator written after the copy.
    if (host_end - host > kLineHostMax) {
        std::snprintf(why, why_size, "has a host of %d characters; at most %d are allowed",
                      static_cast<int>(host_end - host), kLineHostMax);
        return -1;
    }
    // Colons pass here, since a bracketed IPv6 host has them.
    for (const char *c = host; c < host_end; ++c)
        if (*c == '[' || *c == ']' || *c == '@' || *c == ' ' || *c == '/')
            return refuse(why, why_size, "has a host with a character no host name or address has");
    const int32_t port = port_number(colon + 1, address_end, "port", why, why_size);
    if (port == 0) return -1;
    int32_t local = 0;
    // 0 means failure from port_number, so "@0" is refused; a local port of 0 comes only from
    // leaving out the '@'.
    if (at && (local = port_number(at + 1, end, "local port", why, why_size)) == 0) return -1;
    std::memcpy(out->host, host, static_cast<std::size_t>(host_end - host));
    out->host[host_end - host] = '\0';
    out->port = static_cast<uint16_t>(port);
    out->local_port = static_cast<uint16_t>(local);
    return 0;
}

const LineOps *line_for_name(const char *name) {
    const LinePrefix *p = prefix_of(name);
    return p ? p->ops : &kLineSerialOps;
}

const LineOps *line_target_init(LineTarget *target, const char *port_name, uint32_t speed, SerialFIFO *loop) {
    *target = LineTarget{};
    // Only the pointer is kept, so the name must outlive the target.
    target->port_name = port_name;
    target->speed = speed;
    target->settings = kLine8N1;
    target->loop = loop;
    char why[160];
    // The result and the reason are dropped here; a caller that wants them calls line_name_parse
    // itself.
    line_name_parse(port_name, &target->name, why, sizeof why);
    return line_for_name(port_name);
}
