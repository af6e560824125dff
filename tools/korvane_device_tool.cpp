// SPDX-License-Identifier: BSD-3-Clause
// korvane-device: a stand-in for the device at the other end of the line,
// for trying a diagram without hardware. It speaks the frame format through
// the library's own transmit and receive code, on a serial device or on a
// pseudo-terminal it creates.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "korvane.h"
#include "line/serial/usb_devices.h"
#include "protocol/fields.h"
#include "protocol/frame.h"
#include "tool_common.h"
#include "tool_net.h"
#include "tool_pty.h"

namespace {

constexpr int kExitFailure = kToolExitFailure;
constexpr int kExitUsage = kToolExitUsage;
// How long a write may wait for room on the line before the rest of the
// frame is dropped, so that nobody reading the other end cannot freeze the
// emulator.
constexpr int kWriteWaitMs = 200;

const char kIntro[] =
    "Usage: korvane-device [OPTION]... MODE [DEVICE]\n"
    "\n"
    "Plays the device at the other end of a korvane block's line.\n"
    "With DEVICE (e.g. /dev/ttyUSB0) it opens that serial device, raw, at\n"
    "--baud. With --listen or --udp it serves a network port. Otherwise it\n"
    "creates a pseudo-terminal. Once the line is open it prints one line on\n"
    "standard output,\n"
    "  korvane-device: listening on /dev/pts/N\n"
    "  korvane-device: listening on tcp:127.0.0.1:PORT\n"
    "with the name to give the block as its port (DEVICE itself when given;\n"
    "the port actually bound when PORT was 0).\n"
    "\n"
    "MODE\n"
    "  echo       answers every good frame with a frame of the same bytes\n"
    "             (payload and CRC): a frame the block sent comes back\n"
    "             character for character. Without --in, any frame whose CRC\n"
    "             holds is good; with --in, only frames of that format.\n"
    "  transform  receives frames of --in and answers each good one with a\n"
    "             frame of --out, value k of the answer being\n"
    "                 value k of the frame received x gain + offset\n"
    "             (0 x gain + offset past the values received). Integer letters\n"
    "             then send floor(result + 0.5), low bits kept, as the block does.\n"
    "  generate   sends frames of --out at --rate per second whatever it receives:\n"
    "             values 0, 2, 4... a sine, offset + amplitude x sin(2 pi f t),\n"
    "             values 1, 3, 5... a ramp, the frame number 0, 1, 2... (integer\n"
    "             letters keep its low bits, so it wraps like a counter).\n"
    "             t is the frame number / rate. Frames received are counted.\n"
    "\n";

const ToolOption kOptions[] = {
    {"--in", nullptr, "FORMAT", "format of frames received (the block's input format)"},
    {"--out", nullptr, "FORMAT", "format of frames sent (the block's output format)"},
    {"--gain", nullptr, "G", "transform: factor (default 1)"},
    {"--offset", nullptr, "O", "transform: added after the factor; generate: centre of\n"
                               "the sine (default 0)"},
    {"--amplitude", nullptr, "A", "generate: sine amplitude (default 100)"},
    {"--frequency", nullptr, "F", "generate: sine frequency in Hz (default 0.5)"},
    {"--rate", nullptr, "HZ", "generate: frames per second, up to 10000 (default 10)"},
    {"--baud", nullptr, "N", "speed of DEVICE (default 115200); ignored on a\n"
                             "pseudo-terminal and on the network"},
    {"--listen", nullptr, "tcp:PORT", "serves TCP port PORT (0: any free port), one client at\n"
                                      "a time: a new connection replaces the one before.\n"
                                      "Connections and their ends are said on standard error"},
    {"--udp", nullptr, "PORT", "serves UDP port PORT (0: any free port), answering the\n"
                               "address the last datagram came from; generate sends\n"
                               "nothing before a first datagram arrives"},
    {"--bind", nullptr, "ADDR", "the numeric address --listen or --udp binds (default\n"
                                "127.0.0.1: this machine only; ::1 for IPv6, 0.0.0.0\n"
                                "for every network the machine is on)"},
    {"--damage", nullptr, "N", "every Nth frame sent goes out with its first character\n"
                               "changed, so that its CRC fails (default 0: none)"},
    kToolLinkOption,
    kToolSummaryOption,
    kToolQuietOption,
    {"--list", nullptr, nullptr, "print the machine's serial devices, each with the\n"
                                 "USB identity a port name usb:VID:PID:SERIAL picks it\n"
                                 "by and its driver, and end (opens none of them)"},
};

const char kOutro[] =
    "\n"
    "Summary, on standard error, periodically and when it ends:\n"
    "  korvane-device: received R, accepted A, rejected J, sent S\n"
    "R counts every \">\" the receiver tested, A those that ended a good frame,\n"
    "J = R - A, S the frames sent (on the network, those that had a peer to\n"
    "go to). It ends on Ctrl-C, SIGTERM or SIGHUP with exit status 0; 1 when\n"
    "the device or the port cannot be opened (in use by another program\n"
    "included: DEVICE is taken for exclusive use, as the block takes it) or\n"
    "fails; 2 on bad arguments.\n"
    "\n"
    "Type letters of FORMAT, lower case little-endian, upper case big-endian\n"
    "(\"value k\" above counts a count's fields one by one):\n";

const ToolProgram kProgram = {"korvane-device", KORVANE_VERSION, kIntro, kOptions, std::size(kOptions),
                              kOutro, "  ", nullptr};

enum class Mode { Echo, Transform, Generate };

struct Options {
    Mode mode = Mode::Echo;
    bool has_in = false;
    bool has_out = false;
    ToolFormat in{};
    ToolFormat out{};
    double gain = 1.0;
    double offset = 0.0;
    double amplitude = 100.0;
    double frequency = 0.5;
    double rate = 10.0;
    long baud = 115200;
    double summary = 5.0;
    long damage = 0;
    bool quiet = false;
    std::string device;
    std::string link;
    bool network = false;
    ToolNetKind net_kind = ToolNetKind::Tcp;
    int net_port = 0;
    std::string bind = kToolBindDefault;
    bool has_bind = false;
};

struct Counts {
    long received = 0;
    long accepted = 0;
    long sent = 0;
};

int usage_error(const std::string &message) { return tool_usage_error(kProgram, message); }

// ---- The line ---------------------------------------------------------------

speed_t speed_of(long baud) {
    static const struct {
        long baud;
        speed_t speed;
    } kSpeeds[] = {{1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
                   {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
                   {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
                   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
                   {2000000, B2000000}};
    for (const auto &s : kSpeeds)
        if (s.baud == baud) return s.speed;
    return B0;
}

struct Line {
    int fd = -1;      // the device, or the pseudo-terminal's master side; -1 on the network
    ToolPty pty;
    ToolNet net;
    long overrun = 0;   // times its unread frames were dropped to make room
};

int line_open(const Options &o, Line *line) {
    if (o.network) {
        if (tool_net_open("korvane-device", o.net_kind, o.bind, o.net_port, &line->net) != 0) return -1;
        std::printf("korvane-device: listening on %s\n", line->net.name.c_str());
        std::fflush(stdout);
        return 0;
    }
    if (!o.device.empty()) {
        line->fd = open(o.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (line->fd < 0) {
            std::fprintf(stderr, "korvane-device: cannot open %s: %s\n", o.device.c_str(), std::strerror(errno));
            return -1;
        }
        // For exclusive use, as the block takes it: a second emulator or a
        // block on the same device is refused instead of sharing its bytes.
        // TIOCEXCL alone does not keep out root; the lock does.
        if (flock(line->fd, LOCK_EX | LOCK_NB) != 0) {
            std::fprintf(stderr, "korvane-device: cannot open %s: %s\n", o.device.c_str(),
                         errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno));
            return -1;
        }
        if (ioctl(line->fd, TIOCEXCL) != 0) {
            std::fprintf(stderr, "korvane-device: cannot take %s for exclusive use: %s\n", o.device.c_str(),
                         std::strerror(errno));
            return -1;
        }
        if (tool_make_raw(line->fd, speed_of(o.baud)) != 0) {
            std::fprintf(stderr, "korvane-device: cannot configure %s: %s\n", o.device.c_str(),
                         std::strerror(errno));
            return -1;
        }
        // Whatever waited on the line before the start is not ours to answer.
        tcflush(line->fd, TCIOFLUSH);
        std::printf("korvane-device: listening on %s\n", o.device.c_str());
        std::fflush(stdout);
        return 0;
    }
    if (tool_pty_open("korvane-device", o.link, &line->pty) != 0) return -1;
    line->fd = line->pty.master;
    std::printf("korvane-device: listening on %s\n", line->pty.slave_path.c_str());
    std::fflush(stdout);
    return 0;
}

void line_close(Line *line) {
    tool_net_close(&line->net);
    if (line->pty.master >= 0) {
        tool_pty_close(&line->pty);
    } else if (line->fd >= 0) {
        // Exclusive mode outlives our close while another program holds
        // the device (the other side of a pseudo-terminal, say).
        ioctl(line->fd, TIOCNXCL);
        close(line->fd);
    }
    line->fd = -1;
}

// Writes a whole frame; gives up on the rest when the line stays full, or
// on a stop request. Returns 0, 1 when the frame did not go out whole (it is
// not counted as sent: the far end meets a cut frame), or -1 when the line
// failed.
//
// A pseudo-terminal fills up while no block has it open (we hold its slave
// side). Then the frames nobody read are dropped from the slave's queue and
// the new frame is written whole, so that a block opening it later meets
// recent frames rather than ones from long before, and no frame is cut.
//
// On the network, a frame with nobody to go to, or whose peer takes no more,
// is dropped. Returns 1 when it was not sent.
int line_write(Line *line, const uint8_t *bytes, size_t n) {
    if (line->fd < 0) {
        const ssize_t went = tool_net_write(&line->net, bytes, n, kWriteWaitMs);
        return went < 0 ? -1 : (static_cast<size_t>(went) < n ? 1 : 0);
    }
    size_t done = 0;
    bool flushed = false;
    while (done < n && !tool_stop_requested()) {
        const ssize_t w = write(line->fd, bytes + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (line->pty.slave >= 0 && !flushed) {
            tcflush(line->pty.slave, TCIFLUSH);
            ++line->overrun;
            flushed = true;
            done = 0;
            continue;
        }
        pollfd p{line->fd, POLLOUT, 0};
        if (poll(&p, 1, kWriteWaitMs) == 0) break;
    }
    return done < n ? 1 : 0;
}

// ---- Frames -------------------------------------------------------------

// The receiving side. With a format it is the library's receive path;
// without one, a ">" counts when the bytes decoded since "<" end with the
// CRC of the bytes before them.
struct Receiver {
    bool has_format = false;
    FrameFormat format{};
    SerialFIFO fifo;
    binarysource decoder;
    uint8_t payload[kPayloadBuffer];
    double values[kStringMax];
    void *ports[kStringMax];
};

void receiver_init(Receiver *r, const ToolFormat *format) {
    r->has_format = format != nullptr;
    if (format) r->format = format->frame;
    SerialFIFOInit(&r->fifo);
    for (int i = 0; i < kStringMax; ++i) {
        r->values[i] = 0.0;
        r->ports[i] = &r->values[i];
    }
    // As the block starts its receiver: decoding before any "<".
    binarysource_init(&r->decoder, r->payload, kPayloadBuffer);
}

// 1 for a ">" that ended a good frame, -1 for a ">" that did not, 0 for any
// other character.
int receiver_put(Receiver *r, uint8_t ch) {
    if (r->has_format) {
        SerialFIFOWrite(&r->fifo, &ch);
        if (frame_receive(r->format, &r->fifo, &r->decoder, r->payload, r->ports) > 0) return 1;
        return ch == '>' ? -1 : 0;
    }
    if (ch == '<') {
        binarysource_init(&r->decoder, r->payload, kPayloadBuffer);
        return 0;
    }
    const int length = binarysource_getlength(&r->decoder);
    if (ch == '>' && length >= 2) {
        const int size = length - 2;
        const uint16_t carried = static_cast<uint16_t>(r->payload[size] | (r->payload[size + 1] << 8));
        if (payload_crc(r->payload, size) == carried) return 1;
    }
    binarysource_putnextbase64(&r->decoder, ch);
    return ch == '>' ? -1 : 0;
}

// The decoded bytes of the frame just accepted, payload and CRC.
int receiver_frame_length(const Receiver *r) {
    return r->has_format ? r->format.size + 2 : binarysource_getlength(&r->decoder);
}

struct Sender {
    SerialFIFO fifo;
    binarysource encoder;
    uint8_t payload[kPayloadBuffer];
    long damage_every;   // 0: none
    long frames;         // frames written so far
};

// Writes one frame, damaged when it is the turn of --damage: its first body
// character changes, and with it the first payload byte, so that its CRC
// fails whatever the payload.
int send_frame(Sender *s, Line *line, uint8_t *frame, size_t n) {
    ++s->frames;
    if (s->damage_every > 0 && s->frames % s->damage_every == 0 && n > 2)
        frame[1] = frame[1] == 'A' ? 'B' : 'A';
    return line_write(line, frame, n);
}

int send_queued(Sender *s, Line *line) {
    uint8_t frame[kFrameMax];
    size_t n = 0;
    while (n < sizeof frame && SerialFIFORead(&s->fifo, &frame[n]) == 0) ++n;
    return send_frame(s, line, frame, n);
}

// A frame of `values` laid out by `format`, through the library's transmit path.
int send_values(Sender *s, Line *line, const ToolFormat &format, double *values) {
    void *ports[kStringMax];
    for (int i = 0; i < format.values; ++i) ports[i] = &values[i];
    frame_send(format.frame, ports, s->payload, &s->encoder, &s->fifo);
    return send_queued(s, line);
}

// A frame of the decoded bytes as they are, CRC included.
int send_bytes(Sender *s, Line *line, const uint8_t *bytes, int length) {
    uint8_t frame[kFrameMax];
    size_t n = 0;
    std::memcpy(s->payload, bytes, static_cast<size_t>(length));
    binarysource_init(&s->encoder, s->payload, static_cast<uint16_t>(length));
    frame[n++] = '<';
    char ch;
    while (binarysource_getnextbase64(&s->encoder, &ch) == BINARYSOURCE_DONE) frame[n++] = static_cast<uint8_t>(ch);
    frame[n++] = '>';
    return send_frame(s, line, frame, n);
}

void print_summary(const Counts &c, const Line &line) {
    std::fprintf(stderr, "korvane-device: received %ld, accepted %ld, rejected %ld, sent %ld\n", c.received,
                 c.accepted, c.received - c.accepted, c.sent);
    if (line.overrun)
        std::fprintf(stderr, "korvane-device: the line was full %ld times; the frames nobody had read were dropped\n",
                     line.overrun);
    std::fflush(stderr);
}

// ---- The run ------------------------------------------------------------

struct Device {
    Options o;
    Line line;
    Counts counts;
    Receiver rx;
    Sender tx;
    uint8_t chunk[65536];   // a whole datagram, the largest UDP carries
};

// Waits up to `timeout_ms` for input and reads it into d->chunk: a count, 0
// when nothing came (a new TCP client may have, then the receiver starts
// afresh for it), -1 when the line failed.
ssize_t line_read(Device *d, int timeout_ms) {
    Line *line = &d->line;
    pollfd p[2];
    nfds_t n = 0;
    const int data = line->fd >= 0 ? line->fd : tool_net_data_fd(line->net);
    if (data >= 0) p[n++] = {data, POLLIN, 0};
    // Beside the data: a TCP port's new clients, or the pseudo-terminal's
    // opens and closes, so that a program that ended without closing its
    // port is noticed before the next one opens it.
    const bool listening = line->fd < 0 && line->net.kind == ToolNetKind::Tcp;
    const int other = listening ? line->net.socket : line->pty.watch;
    if (other >= 0) p[n++] = {other, POLLIN, 0};
    const int ready = poll(p, n, timeout_ms);
    if (ready < 0) {
        if (errno == EINTR) return 0;
        std::fprintf(stderr, "korvane-device: poll: %s\n", std::strerror(errno));
        return -1;
    }
    if (other >= 0 && p[n - 1].revents != 0) {
        if (!listening)
            tool_pty_openers(&line->pty);
        else if (tool_net_accept(&line->net) == 1)
            receiver_init(&d->rx, d->o.has_in ? &d->o.in : nullptr);
    }
    if (data < 0 || p[0].revents == 0) return 0;
    if (line->fd < 0) {
        // The client polled was replaced just now: the new one is read next time.
        if (tool_net_data_fd(line->net) != data) return 0;
        const ssize_t got = tool_net_read(&line->net, d->chunk, sizeof d->chunk);
        if (got < 0) std::fprintf(stderr, "korvane-device: the port failed: %s\n", std::strerror(errno));
        return got;
    }
    const ssize_t got = read(line->fd, d->chunk, sizeof d->chunk);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    if (got <= 0) {
        std::fprintf(stderr, "korvane-device: the line failed: %s\n", got == 0 ? "end of file" : std::strerror(errno));
        return -1;
    }
    return got;
}

// Both: 0 when the frame went, 1 when it had nobody to go to (network) or
// did not go out whole, -1 when the line failed.
int answer(Device *d) {
    if (d->o.mode == Mode::Echo) {
        uint8_t bytes[kPayloadBuffer];
        const int length = receiver_frame_length(&d->rx);
        std::memcpy(bytes, d->rx.payload, static_cast<size_t>(length));
        const int r = send_bytes(&d->tx, &d->line, bytes, length);
        if (r != 0) return r;
    } else {
        double out[kStringMax];
        for (int k = 0; k < d->o.out.values; ++k) {
            const double in = k < d->o.in.values ? d->rx.values[k] : 0.0;
            out[k] = in * d->o.gain + d->o.offset;
        }
        const int r = send_values(&d->tx, &d->line, d->o.out, out);
        if (r != 0) return r;
    }
    ++d->counts.sent;
    return 0;
}

int generate(Device *d, long frame) {
    double values[kStringMax];
    const double t = static_cast<double>(frame) / d->o.rate;
    const double kTwoPi = 6.283185307179586;
    for (int k = 0; k < d->o.out.values; ++k)
        values[k] = (k % 2 == 0) ? d->o.offset + d->o.amplitude * std::sin(kTwoPi * d->o.frequency * t)
                                 : static_cast<double>(frame);
    const int r = send_values(&d->tx, &d->line, d->o.out, values);
    if (r != 0) return r;
    ++d->counts.sent;
    return 0;
}

int run(Device *d) {
    double start = tool_now_seconds();
    double next_summary = d->o.summary > 0 && !d->o.quiet ? start + d->o.summary : -1.0;
    long frame = 0;
    double next_frame = d->o.mode == Mode::Generate ? start : -1.0;
    while (!tool_stop_requested()) {
        const double now = tool_now_seconds();
        if (next_frame >= 0 && now >= next_frame) {
            if (generate(d, frame) < 0) break;
            ++frame;
            // From the start time, so that the rate does not drift; after
            // a stall of the line, on from now instead of in a burst.
            if (tool_now_seconds() - next_frame > 1.0) start = tool_now_seconds() - static_cast<double>(frame) / d->o.rate;
            next_frame = start + static_cast<double>(frame) / d->o.rate;
            continue;
        }
        if (next_summary >= 0 && now >= next_summary) {
            print_summary(d->counts, d->line);
            next_summary += d->o.summary;
        }
        double wake = now + 1.0;
        if (next_frame >= 0 && next_frame < wake) wake = next_frame;
        if (next_summary >= 0 && next_summary < wake) wake = next_summary;
        const int timeout_ms = static_cast<int>(std::ceil((wake - now) * 1000.0));
        const ssize_t n = line_read(d, timeout_ms < 0 ? 0 : timeout_ms);
        if (n < 0) return kExitFailure;
        for (ssize_t i = 0; i < n; ++i) {
            const int r = receiver_put(&d->rx, d->chunk[i]);
            if (r == 0) continue;
            ++d->counts.received;
            if (r < 0) continue;
            ++d->counts.accepted;
            if (d->o.mode != Mode::Generate && answer(d) < 0) {
                std::fprintf(stderr, "korvane-device: cannot write: %s\n", std::strerror(errno));
                return kExitFailure;
            }
        }
    }
    if (tool_stop_requested()) return 0;
    std::fprintf(stderr, "korvane-device: cannot write: %s\n", std::strerror(errno));
    return kExitFailure;
}

// ---- Arguments ----------------------------------------------------------

int parse_number(const char *option, const char *text, double *value) {
    if (tool_parse_double(text, value) != 0 || !std::isfinite(*value)) {
        usage_error(std::string(option) + ": \"" + text + "\" is not a finite number");
        return -1;
    }
    return 0;
}

int parse_format(const char *option, const char *text, ToolFormat *format) {
    std::string why;
    if (tool_format_parse(text, format, &why) != 0) {
        usage_error(std::string(option) + ": " + why);
        return -1;
    }
    return 0;
}

int take_option(void *context, const ToolOption &option, const char *v) {
    Options *o = static_cast<Options *>(context);
    const std::string a = option.name;
    if (a == "--quiet") {
        o->quiet = true;
    } else if (a == "--list") {
        char listing[8192];
        usb_devices_list_text(listing, sizeof listing);
        std::fputs(listing, stdout);
        return kToolExitDone;
    } else if (a == "--in") {
        if (parse_format("--in", v, &o->in) != 0) return kExitUsage;
        o->has_in = true;
    } else if (a == "--out") {
        if (parse_format("--out", v, &o->out) != 0) return kExitUsage;
        o->has_out = true;
    } else if (a == "--gain") {
        if (parse_number("--gain", v, &o->gain) != 0) return kExitUsage;
    } else if (a == "--offset") {
        if (parse_number("--offset", v, &o->offset) != 0) return kExitUsage;
    } else if (a == "--amplitude") {
        if (parse_number("--amplitude", v, &o->amplitude) != 0) return kExitUsage;
    } else if (a == "--frequency") {
        if (parse_number("--frequency", v, &o->frequency) != 0) return kExitUsage;
    } else if (a == "--rate") {
        if (parse_number("--rate", v, &o->rate) != 0) return kExitUsage;
        if (!(o->rate > 0 && o->rate <= 10000)) return usage_error("--rate: must be above 0 and at most 10000");
    } else if (a == "--summary") {
        if (parse_number("--summary", v, &o->summary) != 0) return kExitUsage;
        if (o->summary < 0) return usage_error("--summary: must not be negative");
    } else if (a == "--baud") {
        double baud;
        if (parse_number("--baud", v, &baud) != 0) return kExitUsage;
        if (!(baud >= 1 && baud <= 4000000) || baud != std::floor(baud) || speed_of(static_cast<long>(baud)) == B0)
            return usage_error(std::string("--baud: unsupported speed \"") + v + "\"");
        o->baud = static_cast<long>(baud);
    } else if (a == "--damage") {
        double every = 0;
        if (parse_number("--damage", v, &every) != 0) return kExitUsage;
        if (every < 0 || every != std::floor(every) || every > 1e9)
            return usage_error(std::string("--damage: \"") + v + "\" is not a whole number from 0");
        o->damage = static_cast<long>(every);
    } else if (a == "--link") {
        o->link = v;
        if (o->link.empty()) return usage_error("--link: empty path");
    } else if (a == "--listen" || a == "--udp") {
        if (o->network) return usage_error("one of --listen and --udp, once");
        std::string why;
        if (a == "--listen" && tool_listen_parse(v, &o->net_port, &why) != 0) return usage_error("--listen: " + why);
        if (a == "--udp" && tool_port_parse(v, &o->net_port) != 0)
            return usage_error(std::string("--udp: \"") + v + "\" is not a port number from 0 to 65535");
        o->network = true;
        o->net_kind = a == "--udp" ? ToolNetKind::Udp : ToolNetKind::Tcp;
    } else if (a == "--bind") {
        std::string why;
        if (tool_bind_parse(v, &o->bind, &why) != 0) return usage_error("--bind: " + why);
        o->has_bind = true;
    }
    return 0;
}

// 0 to run, kToolExitDone after --help or --version, or kExitUsage.
int parse_arguments(int argc, char **argv, Options *o) {
    std::vector<std::string> positional;
    const int parsed = tool_parse_arguments(kProgram, argc, argv, take_option, o, &positional);
    if (parsed != 0) return parsed;
    if (positional.empty()) return usage_error("missing MODE: echo, transform or generate");
    if (positional.size() > 2) return usage_error("too many arguments");
    const std::string &mode = positional[0];
    if (mode == "echo")
        o->mode = Mode::Echo;
    else if (mode == "transform")
        o->mode = Mode::Transform;
    else if (mode == "generate")
        o->mode = Mode::Generate;
    else
        return usage_error("unknown MODE \"" + mode + "\": echo, transform or generate");
    if (positional.size() == 2) o->device = positional[1];
    if (o->mode == Mode::Transform && (!o->has_in || !o->has_out))
        return usage_error("transform needs --in FORMAT and --out FORMAT");
    if (o->mode == Mode::Generate && !o->has_out) return usage_error("generate needs --out FORMAT");
    if (o->mode == Mode::Echo && o->has_out) return usage_error("echo answers with the frame received: no --out");
    if (!o->device.empty() && !o->link.empty()) return usage_error("--link is for the pseudo-terminal, not a DEVICE");
    if (o->network && !o->device.empty()) return usage_error("a DEVICE or a network port (--listen, --udp), not both");
    if (o->network && !o->link.empty()) return usage_error("--link is for the pseudo-terminal, not a network port");
    if (o->has_bind && !o->network) return usage_error("--bind needs --listen or --udp");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    static Device device;  // the queues are large: not on the stack
    const int parsed = parse_arguments(argc, argv, &device.o);
    if (parsed == kToolExitDone) return 0;
    if (parsed != 0) return parsed;
    tool_stop_on_signals();

    receiver_init(&device.rx, device.o.has_in ? &device.o.in : nullptr);
    SerialFIFOInit(&device.tx.fifo);
    device.tx.damage_every = device.o.damage;
    device.tx.frames = 0;
    if (line_open(device.o, &device.line) != 0) {
        line_close(&device.line);
        return kExitFailure;
    }
    const int rc = run(&device);
    print_summary(device.counts, device.line);
    line_close(&device.line);
    return rc;
}
