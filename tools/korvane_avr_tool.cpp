// SPDX-License-Identifier: BSD-3-Clause
// korvane-avr: the user's own firmware as the device at the other end of
// the line. It runs an AVR ELF file on a simulated ATmega328P at 16 MHz (the
// chip and clock of an Arduino Uno), paced to the wall clock, with the
// chip's UART0 wired to a pseudo-terminal that a block opens as its port.
//
// The wire between the two is modelled: a character takes its bit times
// at the firmware's rate (start bit, data bits, parity, stop bits: 10 for
// 8N1), and a character sent with settings the other end does not share
// (a rate off by more than a UART tolerates, other data bits or parity)
// arrives damaged and counts as a framing error.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_io.h>
}

#include "avr_elf.h"
#include "line/serial/line_settings.h"
#include "line/serial/speed_linux.h"
#include "tool_common.h"
#include "tool_net.h"
#include "tool_pty.h"

namespace {

constexpr int kExitFailure = kToolExitFailure;
constexpr int kExitUsage = kToolExitUsage;

// The board: an ATmega328P clocked at 16 MHz.
constexpr const char *kChip = "atmega328p";
constexpr double kClockHz = 16000000.0;
constexpr AvrChipSizes kChipSizes = {32768, 1024};

// UART0's registers in the ATmega328P's data space, and the bits read here.
constexpr uint16_t kUcsr0a = 0xC0;
constexpr uint16_t kUcsr0b = 0xC1;
constexpr uint16_t kUcsr0c = 0xC2;
constexpr uint16_t kUbrr0l = 0xC4;
constexpr uint16_t kUbrr0h = 0xC5;
constexpr uint8_t kU2x0 = 1u << 1;       // UCSR0A: double speed
constexpr uint8_t kDor0 = 1u << 3;       // UCSR0A: data overrun
constexpr uint8_t kTxen0 = 1u << 3;      // UCSR0B: transmitter on
constexpr uint8_t kRxen0 = 1u << 4;      // UCSR0B: receiver on
constexpr uint8_t kUcsz02 = 1u << 2;     // UCSR0B: 9 data bits, with UCSZ01:0 = 3
constexpr uint8_t kUsbs0 = 1u << 3;      // UCSR0C: two stop bits
constexpr uint8_t kUpm0Mask = 3u << 4;   // UCSR0C: parity mode
constexpr uint8_t kUpm0Odd = 3u << 4;
constexpr uint8_t kUpm0Even = 2u << 4;

// Two ends whose rates differ by more than this lose the stop bit within a
// character. 8N1 sampled mid-bit leaves half a bit over 9.5 bits (5 %);
// real UARTs need some of it for their own sampling.
constexpr double kRateTolerance = 0.045;

// Real time is kept in slices: the simulation runs up to the wall clock,
// then the line is served and the program waits for input, at most this
// long, before the next slice.
constexpr int kSliceWaitMs = 1;
// When behind (the machine was busy), at most this much simulated time
// passes between two visits to the line, so that it catches up without
// leaving characters waiting.
constexpr double kCatchUpSliceSeconds = 0.005;

// Characters read from the pseudo-terminal and not yet on the wire. Only as
// many are taken from it as fit, so that a writer faster than the line fills
// the terminal's own buffer and waits there, as it would on a real port.
constexpr int kStagedMax = 256;
// A USB serial adapter sends what it received to the host when its packet
// is full, or at the latency timer's next tick; this many characters fill
// a packet (64 bytes, less 2 of modem status).
constexpr int kAdapterPacket = 62;
// The latency timer's range on the adapters that have one.
constexpr int kLatencyMsMax = 255;

// Characters from the firmware on the wire, not yet arrived at the host.
// The firmware sends at most one per character time and the line is served
// every few milliseconds, so this never fills at any UART rate.
constexpr int kWireMax = 4096;

const char kIntro[] =
    "Usage: korvane-avr [OPTION]... FIRMWARE.elf\n"
    "\n"
    "Runs AVR firmware (an ELF file, as avr-gcc or an Arduino build makes it)\n"
    "on a simulated ATmega328P at 16 MHz, the chip of an Arduino Uno, paced to\n"
    "real time, with its serial port (UART0, the Uno's Serial) wired to a\n"
    "pseudo-terminal. Once the firmware has turned on its serial port (or\n"
    "after 1 s of simulated time) it prints one line on standard output,\n"
    "  korvane-avr: listening on /dev/pts/N\n"
    "with the path to give the block as its port.\n"
    "\n"
    "The line between the two is modelled: each character takes its bit times\n"
    "at the rate the firmware set (10 for 8 data bits, no parity, 1 stop bit),\n"
    "and a character sent at a rate other than the receiver's (beyond a UART's\n"
    "tolerance of 4.5 %), or with other data bits or parity, arrives damaged\n"
    "and counts as a framing error, as it would on a real wire. The host's\n"
    "side of the line is what the program on the pseudo-terminal set on it\n"
    "(the block sets its own speed). A pseudo-terminal carries bytes, not\n"
    "characters on a wire, and keeps no data bits or parity: --host-line\n"
    "tells the host's data bits, parity and stop bits (a block set to 8E1:\n"
    "--host-line 8E1); a character whose parity or framing the receiver finds\n"
    "wrong counts among the framing errors.\n"
    "\n"
    "With --latency-ms MS the host's end behaves like a USB serial adapter\n"
    "with its latency timer at MS milliseconds (16 is the usual default, 1\n"
    "the lowest): what the firmware sent reaches the host at the timer's\n"
    "next tick, or once 62 characters are waiting, not as it arrives.\n"
    "\n"
    "With --listen tcp:PORT the serial port is a TCP port instead (PORT 0:\n"
    "any free one), as behind a serial-to-network bridge whose serial side\n"
    "is set as the firmware's: it prints\n"
    "  korvane-avr: listening on tcp:127.0.0.1:PORT\n"
    "with the port actually bound, and serves one client at a time (a new\n"
    "connection replaces the one before; connections and their ends are said\n"
    "on standard error). What the firmware sends while no client is there, or\n"
    "when the client does not read and the connection is full, is lost.\n"
    "\n";

const ToolOption kOptions[] = {
    {"--listen", nullptr, "tcp:PORT", "the firmware's serial port on TCP port PORT"},
    {"--bind", nullptr, "ADDR", "the numeric address --listen binds (default 127.0.0.1:\n"
                                "this machine only; ::1 for IPv6)"},
    kToolLinkOption,
    {"--host-line", nullptr, "LINE", "the host's data bits, parity and stop bits (8N1,\n"
                                     "8E1, 7O2, ...; default: what the pseudo-terminal says,\n"
                                     "which is always 8 data bits without parity)"},
    {"--latency-ms", nullptr, "MS", "deliver to the host like an adapter's latency timer\n"
                                    "of MS ms (1 to 255; default 0: as it arrives)"},
    kToolSummaryOption,
    kToolQuietOption,
};

const char kOutro[] =
    "\n"
    "Summary, on standard error, periodically and when it ends:\n"
    "  korvane-avr: firmware F bit/s, port P bit/s; to firmware N (E framing\n"
    "  errors, L lost), from firmware N (E framing errors, L lost); lag X ms,\n"
    "  at most Y ms\n"
    "F is the rate the firmware's UART makes, P the rate set on the\n"
    "pseudo-terminal. Characters are lost to the firmware while its receiver\n"
    "is off or its buffer overflows; from it while no program has the\n"
    "pseudo-terminal open (as on a closed port), and when the program that\n"
    "has it does not read: once its buffer is full, the unread characters are\n"
    "dropped for new ones. The lag is how far the simulated board ran behind\n"
    "the wall clock.\n"
    "\n"
    "It ends on Ctrl-C, SIGTERM or SIGHUP with exit status 0, and when the\n"
    "firmware stops: 0 when it ended (it sleeps with interrupts off), 1 when\n"
    "it crashed. Exit status 1 when the firmware cannot be loaded or stops\n"
    "while starting, 2 on bad arguments.\n";

const ToolProgram kProgram = {"korvane-avr", KORVANE_VERSION, kIntro, kOptions, std::size(kOptions),
                              kOutro, nullptr, nullptr};

struct Options {
    std::string firmware;
    std::string link;
    bool listen = false;
    int listen_port = 0;
    std::string bind = kToolBindDefault;
    bool has_bind = false;
    double summary = 5.0;
    bool quiet = false;
    bool has_host_line = false;
    LineSettings host_line = kLine8N1;
    int latency_ms = 0;
};

int usage_error(const std::string &message) { return tool_usage_error(kProgram, message); }

// ---- The wire ---------------------------------------------------------------

// What one end of the line sends and expects.
struct Framing {
    double rate = 0;   // bits per second
    int data_bits = 8;
    int parity = 0;    // 0 none, 1 odd, 2 even
    int stop_bits = 1;
};

int character_bits(const Framing &f) { return 1 + f.data_bits + (f.parity != 0 ? 1 : 0) + f.stop_bits; }

// A receiver takes a character whole when the rates agree within the
// tolerance and both ends use the same data bits and parity. The stop bits
// need not agree: a receiver checks only the first.
bool framing_matches(const Framing &sender, const Framing &receiver) {
    if (!(sender.rate > 0) || !(receiver.rate > 0)) return false;
    return std::fabs(sender.rate - receiver.rate) <= kRateTolerance * receiver.rate &&
           sender.data_bits == receiver.data_bits && sender.parity == receiver.parity;
}

// The byte a receiver reads from a character sent with other settings: it
// finds the start bit, then samples each data bit in the middle of where it
// expects it, on the sender's waveform (start bit, data bits low first,
// then the line idle high).
uint8_t damaged_byte(uint8_t byte, const Framing &sender, const Framing &receiver) {
    const double sender_bit = 1.0 / sender.rate;
    const double receiver_bit = 1.0 / receiver.rate;
    uint8_t seen = 0;
    for (int k = 0; k < 8; ++k) {
        const double t = (1.5 + k) * receiver_bit;
        const int bit = static_cast<int>(t / sender_bit);   // 0: start bit
        int level = 1;
        if (bit == 0)
            level = 0;
        else if (bit <= sender.data_bits && bit <= 8)
            level = (byte >> (bit - 1)) & 1;
        seen = static_cast<uint8_t>(seen | (level << k));
    }
    // The same byte read back would look intact; a damaged character never
    // does, whatever the sampling happened to see.
    return seen == byte ? static_cast<uint8_t>(byte ^ 0x80u) : seen;
}

// The host's end: what the program on the pseudo-terminal set on it, with
// the data bits, parity and stop bits it was told of, when it was.
Framing host_framing(int slave, const LineSettings *told) {
    Framing f;
    termios t;
    if (tcgetattr(slave, &t) != 0) return f;
    uint32_t output = 0, input = 0;
    if (line_speed_get(slave, &output, &input) == 0) f.rate = static_cast<double>(output);
    switch (t.c_cflag & CSIZE) {
    case CS5: f.data_bits = 5; break;
    case CS6: f.data_bits = 6; break;
    case CS7: f.data_bits = 7; break;
    default: f.data_bits = 8; break;
    }
    f.parity = (t.c_cflag & PARENB) == 0 ? 0 : ((t.c_cflag & PARODD) != 0 ? 1 : 2);
    f.stop_bits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    if (told != nullptr) {
        f.data_bits = told->data_bits;
        f.parity = told->parity == kLineParityOdd ? 1 : (told->parity == kLineParityEven ? 2 : 0);
        f.stop_bits = told->stop_bits;
    }
    return f;
}

// ---- The board --------------------------------------------------------------

// Characters from the host, each with the settings it was written with.
struct Staged {
    uint8_t bytes[kStagedMax];
    Framing sent_with[kStagedMax];
    int head = 0;
    int count = 0;
};

struct OnWire {
    uint8_t byte;
    avr_cycle_count_t arrives;   // cycle at which its stop bit ends
};

struct Counts {
    long to_firmware = 0;
    long to_firmware_damaged = 0;
    long to_firmware_lost = 0;
    long from_firmware = 0;
    long from_firmware_damaged = 0;
    long from_firmware_lost = 0;
    double lag = 0;       // seconds, at the last slice
    double lag_max = 0;
};

// What the programs that open the pseudo-terminal left on it (how many
// hold it open besides us is counted with it: ToolPty::openers). A program
// may change its settings just before it closes the
// port (a block puts back the settings it found), and a pseudo-terminal,
// unlike a serial port, does not hold the close until what was written is
// on the wire. So what a program wrote and left unread when it closed
// counts as sent with the settings it had while it held the port.
struct Openers {
    Framing last_open;       // the settings seen last while one held it
};

struct Board {
    avr_t *avr = nullptr;
    avr_uart_t *uart = nullptr;
    avr_irq_t *uart_in = nullptr;
    ToolPty pty;
    ToolNet net;              // with --listen, instead of the pseudo-terminal
    bool network = false;
    Openers openers;
    Framing host;
    Staged staged;
    avr_cycle_count_t next_to_firmware = 0;   // cycle at which the line to the firmware is free
    OnWire wire[kWireMax];
    int wire_head = 0;
    int wire_count = 0;
    avr_cycle_count_t wire_free = 0;          // cycle at which the line from the firmware is free
    const LineSettings *host_line = nullptr;  // the host's framing as told, when it was
    avr_cycle_count_t latency_cycles = 0;     // the adapter's latency timer; 0: none
    Counts counts;
};

// The firmware's end, from its UART registers.
Framing firmware_framing(const avr_t *avr) {
    Framing f;
    const uint8_t *d = avr->data;
    const unsigned ubrr = d[kUbrr0l] | ((d[kUbrr0h] & 0x0Fu) << 8);
    const unsigned cycles_per_bit = (ubrr + 1u) * ((d[kUcsr0a] & kU2x0) != 0 ? 8u : 16u);
    f.rate = kClockHz / cycles_per_bit;
    const unsigned size = ((d[kUcsr0c] >> 1) & 3u) | ((d[kUcsr0b] & kUcsz02) != 0 ? 4u : 0u);
    static const int kDataBits[8] = {5, 6, 7, 8, 8, 8, 8, 9};
    f.data_bits = kDataBits[size];
    const uint8_t parity = d[kUcsr0c] & kUpm0Mask;
    f.parity = parity == kUpm0Odd ? 1 : (parity == kUpm0Even ? 2 : 0);
    f.stop_bits = (d[kUcsr0c] & kUsbs0) != 0 ? 2 : 1;
    return f;
}

avr_cycle_count_t character_cycles(const Framing &f) {
    return static_cast<avr_cycle_count_t>(std::llround(character_bits(f) * kClockHz / f.rate));
}

// The simulator paces the UART's flags by its own count of bits per
// character, which always includes a parity bit; the line here takes the
// character's real bit count, so the UART is kept to it too.
void keep_uart_timing(Board *b) {
    if (b->uart == nullptr) return;
    const avr_cycle_count_t cycles = character_cycles(firmware_framing(b->avr));
    if (b->uart->cycles_per_byte != cycles) b->uart->cycles_per_byte = cycles;
}

// A character the firmware wrote to its UART: on the wire from the moment
// the line is free, at the host once its last bit is through.
void on_uart_output(avr_irq_t *, uint32_t value, void *param) {
    Board *b = static_cast<Board *>(param);
    const Framing firmware = firmware_framing(b->avr);
    uint8_t byte = static_cast<uint8_t>(value);
    ++b->counts.from_firmware;
    const avr_cycle_count_t start = b->wire_free > b->avr->cycle ? b->wire_free : b->avr->cycle;
    b->wire_free = start + character_cycles(firmware);
    // A closed port takes nothing in; nobody meets it on opening the port.
    if (b->pty.openers == 0) {
        ++b->counts.from_firmware_lost;
        return;
    }
    if (!framing_matches(firmware, b->host)) {
        ++b->counts.from_firmware_damaged;
        if (b->host.rate > 0) byte = damaged_byte(byte, firmware, b->host);
    }
    if (b->wire_count == kWireMax) {
        ++b->counts.from_firmware_lost;
        return;
    }
    OnWire &w = b->wire[(b->wire_head + b->wire_count) % kWireMax];
    w.byte = byte;
    w.arrives = b->wire_free;
    ++b->wire_count;
}

void openers_watch(Board *b) {
    if (b->pty.watch < 0) {
        // Then every character counts as sent with the settings of the
        // moment, and the port as always open.
        std::fprintf(stderr, "korvane-avr: characters a program writes just before it closes the port may count "
                     "as damaged\n");
        b->pty.openers = 1;
    }
}

// Takes in the opens and closes since the last look, and the settings of
// the moment. On the network, the client is the one opener, and the
// bridge's serial side is set as the firmware's.
void openers_update(Board *b) {
    if (b->network) {
        // The client counts as the one program holding the port.
        tool_net_accept(&b->net);
        b->pty.openers = b->net.client >= 0 ? 1 : 0;
        b->host = firmware_framing(b->avr);
        b->openers.last_open = b->host;
        return;
    }
    const bool opened = tool_pty_openers(&b->pty) > 0;
    // Looked at after the opens: a program sets the port up after it opens it.
    b->host = host_framing(b->pty.slave, b->host_line);
    // A program that came and went since the last look left the settings it
    // had, as far as can be told.
    if (b->pty.openers > 0 || opened) b->openers.last_open = b->host;
}

// The settings the characters now waiting on the pseudo-terminal were
// written with.
Framing written_with(Board *b) {
    openers_update(b);
    return b->pty.openers > 0 ? b->host : b->openers.last_open;
}

// The simulated UART's receive buffer has no room for another character.
bool uart_input_full(const avr_uart_t *uart) {
    if (uart == nullptr) return false;
    return ((uart->input.write + 1u) & (uart_fifo_fifo_size - 1u)) == uart->input.read;
}

// Puts the next staged character on the wire to the firmware when the line
// is free. The simulated UART raises "received" one character time after
// the character enters it, when its stop bit would be in.
void feed_firmware(Board *b) {
    if (b->staged.count == 0 || b->avr->cycle < b->next_to_firmware) return;
    const int at = b->staged.head;
    const uint8_t byte = b->staged.bytes[at];
    const Framing sent_with = b->staged.sent_with[at];
    b->staged.head = (b->staged.head + 1) % kStagedMax;
    --b->staged.count;
    const Framing firmware = firmware_framing(b->avr);
    ++b->counts.to_firmware;
    b->next_to_firmware = b->avr->cycle + character_cycles(firmware);
    // The receiver off, or its buffer full (then the simulated UART drops
    // the character and flags an overrun, as the chip does).
    const bool overrun = uart_input_full(b->uart) || (b->avr->data[kUcsr0a] & kDor0) != 0;
    if ((b->avr->data[kUcsr0b] & kRxen0) == 0 || overrun) {
        ++b->counts.to_firmware_lost;
        if (!overrun) return;
    }
    uint32_t value = byte;
    if (!framing_matches(sent_with, firmware)) {
        ++b->counts.to_firmware_damaged;
        value = (sent_with.rate > 0 ? damaged_byte(byte, sent_with, firmware) : byte) | UART_INPUT_FE;
    }
    avr_raise_irq(b->uart_in, value);
}

// Writes what arrived to the master side; 0 when all of it went, else the
// count that did not.
size_t write_host(int master, const uint8_t *bytes, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(master, bytes + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        break;
    }
    return n - done;
}

// The cycle up to which what has arrived goes on to the host: all of it
// without an adapter; with one, what arrived by the latency timer's last
// tick (the timer runs freely, as the adapter's does), or all of it once a
// packet is full.
avr_cycle_count_t delivered_by(const Board *b, avr_cycle_count_t cycle) {
    if (b->latency_cycles == 0) return cycle;
    int arrived = 0;
    for (int i = 0; i < b->wire_count && arrived < kAdapterPacket; ++i)
        if (b->wire[(b->wire_head + i) % kWireMax].arrives <= cycle) ++arrived;
    if (arrived >= kAdapterPacket) return cycle;
    return cycle / b->latency_cycles * b->latency_cycles;
}

// Hands the host the characters whose last bit is through by `cycle`, held
// back as the adapter's latency timer holds them.
void deliver_to_host(Board *b, avr_cycle_count_t cycle) {
    cycle = delivered_by(b, cycle);
    while (b->wire_count > 0 && b->wire[b->wire_head].arrives <= cycle) {
        uint8_t bytes[256];
        size_t n = 0;
        while (n < sizeof bytes && b->wire_count > 0 && b->wire[b->wire_head].arrives <= cycle) {
            bytes[n++] = b->wire[b->wire_head].byte;
            b->wire_head = (b->wire_head + 1) % kWireMax;
            --b->wire_count;
        }
        // The port closed while they were on the wire.
        if (b->pty.openers == 0) {
            b->counts.from_firmware_lost += static_cast<long>(n);
            continue;
        }
        if (b->network) {
            // A connection's queue cannot be emptied from this end: when the
            // client does not read, the new characters are the ones lost.
            const ssize_t went = tool_net_write(&b->net, bytes, n, 0);
            if (went < 0) {
                const std::string why = std::string("lost the connection: ") + std::strerror(errno);
                tool_net_drop(&b->net, why.c_str());
            }
            b->counts.from_firmware_lost += static_cast<long>(n) - (went < 0 ? 0 : static_cast<long>(went));
            continue;
        }
        const size_t left = write_host(b->pty.master, bytes, n);
        if (left == 0) continue;
        // Full: nobody reads the port (we hold it open ourselves). As with
        // korvane-device, the unread characters make way for new ones, so
        // that a program opening the port later meets recent ones.
        int waiting = 0;
        if (ioctl(b->pty.slave, FIONREAD, &waiting) != 0) waiting = 0;
        tcflush(b->pty.slave, TCIFLUSH);
        b->counts.from_firmware_lost += waiting;
        b->counts.from_firmware_lost += static_cast<long>(write_host(b->pty.master, bytes + (n - left), left));
    }
}

// Takes what the host wrote, as much as the staging area holds. 0, or -1
// when the pseudo-terminal or the socket failed.
int take_from_host(Board *b) {
    while (b->staged.count < kStagedMax) {
        const int tail = (b->staged.head + b->staged.count) % kStagedMax;
        const int room = tail >= b->staged.head ? kStagedMax - tail : b->staged.head - tail;
        // Data waiting was written after the settings seen now were made,
        // unless its writer has closed the port since.
        const Framing sent_with = written_with(b);
        uint8_t *into = &b->staged.bytes[tail];
        const ssize_t n = b->network ? tool_net_read(&b->net, into, static_cast<size_t>(room))
                                     : read(b->pty.master, into, static_cast<size_t>(room));
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) b->staged.sent_with[tail + i] = sent_with;
            b->staged.count += static_cast<int>(n);
            continue;
        }
        // EIO: no slave side open; we hold one, so this is only transient.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == EIO)) return 0;
        if (n == 0) return 0;
        return -1;
    }
    return 0;
}

void print_summary(const Board &b) {
    const Framing firmware = firmware_framing(b.avr);
    const Counts &c = b.counts;
    std::fprintf(stderr,
                 "korvane-avr: firmware %.0f bit/s, port %.0f bit/s; to firmware %ld (%ld framing errors, %ld lost), "
                 "from firmware %ld (%ld framing errors, %ld lost); lag %.1f ms, at most %.1f ms\n",
                 firmware.rate, b.host.rate, c.to_firmware, c.to_firmware_damaged,
                 c.to_firmware_lost, c.from_firmware, c.from_firmware_damaged, c.from_firmware_lost, c.lag * 1e3,
                 c.lag_max * 1e3);
    std::fflush(stderr);
}

// The simulator's own messages: warnings and errors, with our name, and at
// most a few of them so that a firmware that overruns its UART cannot flood
// the terminal. Its other output (trace, the UART echoed as text) is ours to
// show, and we do not.
int g_simulator_messages = 0;
constexpr int kSimulatorMessagesMax = 20;

void simulator_logger(avr_t *, const int level, const char *format, va_list args) {
    if (level > LOG_WARNING) return;
    if (g_simulator_messages > kSimulatorMessagesMax) return;
    if (++g_simulator_messages > kSimulatorMessagesMax) {
        std::fprintf(stderr, "korvane-avr: simulator: further messages not shown\n");
        return;
    }
    std::fputs("korvane-avr: simulator: ", stderr);
    std::vfprintf(stderr, format, args);
}

// The simulator would sleep in real time while the firmware sleeps; the
// slices keep real time here.
void no_sleep(avr_t *, avr_cycle_count_t) {}

avr_uart_t *find_uart0(avr_t *avr) {
    for (avr_io_t *io = avr->io_port; io != nullptr; io = io->next) {
        if (io->kind == nullptr || std::strcmp(io->kind, "uart") != 0) continue;
        avr_uart_t *uart = reinterpret_cast<avr_uart_t *>(io);
        if (uart->name == '0') return uart;
    }
    return nullptr;
}

// Refuses what is not AVR firmware, or is damaged, before the simulator
// reads it. 0, or -1 with the reason printed.
int check_elf(const std::string &path) {
    std::string why;
    if (avr_elf_check(path, kChipSizes, &why) == 0) return 0;
    std::fprintf(stderr, "korvane-avr: %s\n", why.c_str());
    return -1;
}

int board_load(Board *b, const Options &o) {
    if (check_elf(o.firmware) != 0) return -1;
    static elf_firmware_t firmware;   // large: not on the stack
    std::memset(&firmware, 0, sizeof firmware);
    if (elf_read_firmware(o.firmware.c_str(), &firmware) != 0) {
        std::fprintf(stderr, "korvane-avr: cannot read the firmware in %s\n", o.firmware.c_str());
        return -1;
    }
    if (firmware.mmcu[0] != '\0' && std::strcmp(firmware.mmcu, kChip) != 0) {
        std::fprintf(stderr, "korvane-avr: %s is built for %s; this board is an ATmega328P\n", o.firmware.c_str(),
                     firmware.mmcu);
        return -1;
    }
    b->avr = avr_make_mcu_by_name(kChip);
    if (b->avr == nullptr || avr_init(b->avr) != 0) {
        std::fprintf(stderr, "korvane-avr: the simulator cannot make an ATmega328P\n");
        return -1;
    }
    if (firmware.flashsize == 0) {
        std::fprintf(stderr, "korvane-avr: %s holds no program the simulator can read\n", o.firmware.c_str());
        return -1;
    }
    // Where the program starts comes from a symbol's value.
    if (static_cast<uint64_t>(firmware.flashbase) + firmware.flashsize > b->avr->flashend + 1ull) {
        std::fprintf(stderr,
                     "korvane-avr: %s holds %u bytes of program from address 0x%x, beyond the chip's %u bytes of "
                     "flash\n",
                     o.firmware.c_str(), firmware.flashsize, firmware.flashbase, b->avr->flashend + 1u);
        return -1;
    }
    avr_load_firmware(b->avr, &firmware);
    // The chip comes out of reset with its UART off; the simulator starts
    // it with the transmitter on, which would hide when the firmware turns
    // it on.
    b->avr->data[kUcsr0b] = 0;
    b->avr->frequency = static_cast<uint32_t>(kClockHz);
    b->avr->sleep = no_sleep;
    // No echo of the UART as text, no sleeping in the simulator when the
    // firmware polls its UART: both would disturb the line.
    uint32_t flags = 0;
    avr_ioctl(b->avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    b->uart = find_uart0(b->avr);
    b->uart_in = avr_io_getirq(b->avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_t *out = avr_io_getirq(b->avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT);
    if (b->uart_in == nullptr || out == nullptr) {
        std::fprintf(stderr, "korvane-avr: the simulated chip has no UART0\n");
        return -1;
    }
    avr_irq_register_notify(out, on_uart_output, b);
    return 0;
}

// ---- The run ----------------------------------------------------------------

// Runs the firmware, unpaced, until it has turned its UART on (at most
// kBootSeconds of simulated time), before the line is offered: a block that
// opens the port at once then meets a listening device, as it would meet a
// board that was switched on before the simulation started. 0, or the exit
// status when the firmware stopped already.
constexpr double kBootSeconds = 1.0;

int boot(Board *b) {
    avr_t *avr = b->avr;
    const avr_cycle_count_t limit = avr->cycle + static_cast<avr_cycle_count_t>(kBootSeconds * kClockHz);
    while (avr->cycle < limit && (avr->data[kUcsr0b] & (kRxen0 | kTxen0)) == 0) {
        const int state = avr_run(avr);
        if (state == cpu_Crashed) {
            std::fprintf(stderr, "korvane-avr: the firmware crashed at address 0x%04x while starting\n",
                         static_cast<unsigned>(avr->pc));
            return kExitFailure;
        }
        if (state == cpu_Done) {
            std::fprintf(stderr, "korvane-avr: the firmware stopped (it sleeps with interrupts off) while starting\n");
            return kExitFailure;
        }
    }
    return 0;
}

int run(Board *b, const Options &o) {
    avr_t *avr = b->avr;
    const double start = tool_now_seconds();
    const avr_cycle_count_t first_cycle = avr->cycle;
    double next_summary = o.summary > 0 && !o.quiet ? start + o.summary : -1.0;
    const avr_cycle_count_t catch_up = static_cast<avr_cycle_count_t>(kCatchUpSliceSeconds * kClockHz);
    while (!tool_stop_requested()) {
        openers_update(b);
        keep_uart_timing(b);
        const double wall = tool_now_seconds() - start;
        avr_cycle_count_t target = first_cycle + static_cast<avr_cycle_count_t>(wall * kClockHz);
        if (target > avr->cycle + catch_up) target = avr->cycle + catch_up;
        while (avr->cycle < target) {
            feed_firmware(b);
            const int state = avr_run(avr);
            if (state == cpu_Done || state == cpu_Crashed) {
                // What is on the wire still gets there, and an adapter
                // holds nothing back once the device has stopped.
                b->latency_cycles = 0;
                deliver_to_host(b, b->wire_free);
                if (state == cpu_Crashed) {
                    std::fprintf(stderr, "korvane-avr: the firmware crashed at address 0x%04x after %.3f s\n",
                                 static_cast<unsigned>(avr->pc),
                                 static_cast<double>(avr->cycle - first_cycle) / kClockHz);
                    return kExitFailure;
                }
                std::fprintf(stderr, "korvane-avr: the firmware stopped (it sleeps with interrupts off) after %.3f s\n",
                             static_cast<double>(avr->cycle - first_cycle) / kClockHz);
                return 0;
            }
        }
        deliver_to_host(b, avr->cycle);
        const double now = tool_now_seconds();
        const double lag = (now - start) - static_cast<double>(avr->cycle - first_cycle) / kClockHz;
        b->counts.lag = lag > 0 ? lag : 0;
        if (b->counts.lag > b->counts.lag_max) b->counts.lag_max = b->counts.lag;
        if (next_summary >= 0 && now >= next_summary) {
            print_summary(*b);
            next_summary += o.summary;
        }
        // Behind the clock: straight on. Otherwise wait for the host or the
        // next slice.
        const bool behind = lag > kCatchUpSliceSeconds;
        // No client yet: the wait is the pause of the slice.
        pollfd p{b->network ? tool_net_data_fd(b->net) : b->pty.master, POLLIN, 0};
        const bool room = b->staged.count < kStagedMax;
        const int ready = room ? poll(&p, 1, behind ? 0 : kSliceWaitMs) : 0;
        if (!room && !behind) {
            const timespec pause{0, kSliceWaitMs * 1000000L};
            nanosleep(&pause, nullptr);
        }
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "korvane-avr: poll: %s\n", std::strerror(errno));
            return kExitFailure;
        }
        if (ready > 0 && take_from_host(b) != 0) {
            std::fprintf(stderr, "korvane-avr: the %s failed: %s\n", b->network ? "port" : "pseudo-terminal",
                         std::strerror(errno));
            return kExitFailure;
        }
    }
    return 0;
}

// ---- Arguments --------------------------------------------------------------

int take_option(void *context, const ToolOption &option, const char *v) {
    Options *o = static_cast<Options *>(context);
    const std::string a = option.name;
    if (a == "--quiet") {
        o->quiet = true;
    } else if (a == "--summary") {
        if (tool_parse_double(v, &o->summary) != 0 || !std::isfinite(o->summary) || o->summary < 0)
            return usage_error(std::string("--summary: \"") + v + "\" is not a number of seconds");
    } else if (a == "--link") {
        o->link = v;
        if (o->link.empty()) return usage_error("--link: empty path");
    } else if (a == "--listen") {
        std::string why;
        if (tool_listen_parse(v, &o->listen_port, &why) != 0) return usage_error("--listen: " + why);
        o->listen = true;
    } else if (a == "--bind") {
        std::string why;
        if (tool_bind_parse(v, &o->bind, &why) != 0) return usage_error("--bind: " + why);
        o->has_bind = true;
    } else if (a == "--host-line") {
        LineSettings line;
        char why[200];
        if (line_settings_parse(v, &line, why, sizeof why) != 0)
            return usage_error(std::string("--host-line: \"") + v + "\" " + why);
        if (line.flow != kLineFlowNone)
            return usage_error(std::string("--host-line: \"") + v + "\" has a handshake; the firmware's line has none");
        o->host_line = line;
        o->has_host_line = true;
    } else if (a == "--latency-ms") {
        double ms = 0;
        if (tool_parse_double(v, &ms) != 0 || !(ms >= 0) || ms > kLatencyMsMax || ms != std::floor(ms))
            return usage_error(std::string("--latency-ms: \"") + v +
                               "\" is not a whole number of milliseconds from 0 to 255");
        o->latency_ms = static_cast<int>(ms);
    }
    return 0;
}

// 0 to run, kToolExitDone after --help or --version, or kExitUsage.
int parse_arguments(int argc, char **argv, Options *o) {
    std::vector<std::string> positional;
    const int parsed = tool_parse_arguments(kProgram, argc, argv, take_option, o, &positional);
    if (parsed != 0) return parsed;
    if (positional.empty()) return usage_error("missing FIRMWARE.elf");
    if (positional.size() > 1) return usage_error("too many arguments: one firmware file");
    o->firmware = positional[0];
    if (o->listen && !o->link.empty()) return usage_error("--link is for the pseudo-terminal, not a network port");
    if (o->has_bind && !o->listen) return usage_error("--bind needs --listen");
    if (o->has_host_line && o->listen)
        return usage_error("--host-line is for the pseudo-terminal; a network port's far end is set as the firmware's");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    static Board board;   // the wire's queue is large: not on the stack
    Options options;
    const int parsed = parse_arguments(argc, argv, &options);
    if (parsed == kToolExitDone) return 0;
    if (parsed != 0) return parsed;
    tool_stop_on_signals();

    avr_global_logger_set(simulator_logger);
    if (board_load(&board, options) != 0 || boot(&board) != 0) {
        if (board.avr != nullptr) avr_terminate(board.avr);
        return kExitFailure;
    }
    board.network = options.listen;
    board.host_line = options.has_host_line ? &options.host_line : nullptr;
    board.latency_cycles = static_cast<avr_cycle_count_t>(options.latency_ms * (kClockHz / 1000.0));
    const int opened = board.network
                           ? tool_net_open("korvane-avr", ToolNetKind::Tcp, options.bind, options.listen_port, &board.net)
                           : tool_pty_open("korvane-avr", options.link, &board.pty);
    if (opened != 0) {
        tool_net_close(&board.net);
        tool_pty_close(&board.pty);
        avr_terminate(board.avr);
        return kExitFailure;
    }
    if (!board.network) openers_watch(&board);
    std::printf("korvane-avr: listening on %s\n", board.network ? board.net.name.c_str() : board.pty.slave_path.c_str());
    std::fflush(stdout);
    const int rc = run(&board, options);
    print_summary(board);
    tool_net_close(&board.net);
    tool_pty_close(&board.pty);
    avr_terminate(board.avr);
    return rc;
}
