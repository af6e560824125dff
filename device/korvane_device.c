// SPDX-License-Identifier: BSD-3-Clause
/*
 * korvane_device: frame builder and receiver for the device end of a korvane
 * link. Written for 8-bit targets: every shift that can pass bit 15 is done
 * on an explicitly unsigned 16- or 32-bit value, because with a 16-bit int
 * (uint8_t << 8) is a signed int and can overflow.
 */
#include "korvane_device.h"

#include <stddef.h>

/* Field bytes of a type letter; 0 for letters outside the table. Tests, not
 * a switch: the compiler turns that switch into a lookup table, which an AVR
 * keeps in RAM. */
static uint8_t field_size(char letter)
{
    if (letter == 'b' || letter == 'c' || letter == '_') return 1u;
    if (letter == 'w' || letter == 'W' || letter == 's' || letter == 'S') return 2u;
    if (letter == 'd' || letter == 'D' || letter == 'i' || letter == 'I' || letter == 'f' || letter == 'F')
        return 4u;
    return 0u;
}

static uint8_t big_endian(char letter)
{
    return (uint8_t)(letter == 'W' || letter == 'S' || letter == 'D' || letter == 'I' || letter == 'F');
}

/* Letters whose fields are received sign-extended. */
static uint8_t is_signed(char letter)
{
    return (uint8_t)(letter == 'c' || letter == 's' || letter == 'S' || letter == 'i' || letter == 'I');
}

/* The count before the letter at *p: 1 when there is none; otherwise the
 * count, with *p moved on to its letter. 0 for a count that is malformed:
 * 0 or written with a leading 0, above 98, or with no letter of the table
 * after it. */
static uint8_t take_count(const char **p)
{
    const char *q = *p;
    uint8_t count = 0u;
    if (*q < '0' || *q > '9') return 1u;
    if (*q == '0') return 0u;
    while (*q >= '0' && *q <= '9') {
        /* A third digit: past 98 whatever it is. */
        if (count > 9u) return 0u;
        count = (uint8_t)(count * 10u + (uint8_t)(*q - '0'));
        ++q;
    }
    if (count > 98u || field_size(*q) == 0u) return 0u;
    *p = q;
    return count;
}

int16_t korvane_format_size(const char *format)
{
    uint16_t size = 0u;
    const char *p;
    for (p = format; *p != '\0'; ++p) {
        const uint8_t count = take_count(&p);
        if (count == 0u) return -1;
        size = (uint16_t)(size + (uint16_t)count * field_size(*p));
        /* Stop early so a long string cannot wrap the count. */
        if (size > KORVANE_PAYLOAD_LIMIT) return -1;
    }
    return (int16_t)size;
}

uint8_t korvane_format_values(const char *format)
{
    uint8_t values = 0u;
    const char *p;
    if (korvane_format_size(format) < 0) return 0u;
    for (p = format; *p != '\0'; ++p) {
        const uint8_t count = take_count(&p);
        if (*p != '_' && field_size(*p) != 0u) values = (uint8_t)(values + count);
    }
    return values;
}

uint16_t korvane_crc_update(uint16_t crc, uint8_t byte)
{
    /* The FCS-16 step without its 512-byte table, which would sit in RAM on
     * an AVR. */
    uint8_t data = (uint8_t)(byte ^ (uint8_t)(crc & 0xFFu));
    data = (uint8_t)(data ^ (uint8_t)(data << 4));
    return (uint16_t)((((uint16_t)data << 8) | (uint16_t)(crc >> 8))
                      ^ (uint16_t)(data >> 4) ^ (uint16_t)((uint16_t)data << 3));
}

/* ---- Building a frame ---------------------------------------------------- */

/* The base64 letter of a 6-bit value, computed so no alphabet table takes
 * RAM. */
static char base64_char(uint8_t v)
{
    if (v < 26u) return (char)('A' + v);
    if (v < 52u) return (char)('a' + (v - 26u));
    if (v < 62u) return (char)('0' + (v - 52u));
    return v == 62u ? '+' : '/';
}

/* Streams payload bytes into base64 three at a time, keeping the CRC. */
typedef struct frame_writer {
    char *out;
    uint8_t length;     /* characters written */
    uint8_t group[3];
    uint8_t count;      /* bytes waiting in group */
    uint16_t crc;
} frame_writer;

static void writer_flush(frame_writer *w)
{
    const uint8_t b0 = w->group[0];
    const uint8_t b1 = w->count > 1u ? w->group[1] : 0u;
    const uint8_t b2 = w->count > 2u ? w->group[2] : 0u;
    char *o = w->out + w->length;
    if (w->count == 0u) return;
    o[0] = base64_char((uint8_t)(b0 >> 2));
    o[1] = base64_char((uint8_t)(((b0 & 0x03u) << 4) | (b1 >> 4)));
    o[2] = w->count > 1u ? base64_char((uint8_t)(((b1 & 0x0Fu) << 2) | (b2 >> 6))) : '=';
    o[3] = w->count > 2u ? base64_char((uint8_t)(b2 & 0x3Fu)) : '=';
    w->length = (uint8_t)(w->length + 4u);
    w->count = 0u;
}

static void writer_byte(frame_writer *w, uint8_t byte)
{
    w->group[w->count] = byte;
    w->count = (uint8_t)(w->count + 1u);
    if (w->count == 3u) writer_flush(w);
}

static void writer_payload_byte(frame_writer *w, uint8_t byte)
{
    w->crc = korvane_crc_update(w->crc, byte);
    writer_byte(w, byte);
}

uint8_t korvane_frame_build(const char *format, const uint32_t *values,
                            char *out, uint8_t capacity)
{
    frame_writer w;
    const int16_t size = korvane_format_size(format);
    uint16_t need;
    uint8_t k = 0u;
    const char *p;

    if (size < 0) return 0u;
    need = (uint16_t)KORVANE_FRAME_LENGTH(size);
    if (need > capacity) return 0u;

    w.out = out;
    w.length = 0u;
    w.count = 0u;
    w.crc = KORVANE_CRC_START;
    out[w.length++] = '<';
    for (p = format; *p != '\0'; ++p) {
        uint8_t count = take_count(&p);
        const uint8_t n = field_size(*p);
        if (n == 0u) continue;
        for (; count > 0u; --count) {
            uint32_t v = 0u;
            uint8_t i;
            if (*p != '_') v = values[k++];
            /* Shifts by whole bytes only: cheap on an 8-bit core. */
            if (big_endian(*p)) {
                for (i = n; i < 4u; ++i) v <<= 8;
                for (i = 0u; i < n; ++i) {
                    writer_payload_byte(&w, (uint8_t)(v >> 24));
                    v <<= 8;
                }
            } else {
                for (i = 0u; i < n; ++i) {
                    writer_payload_byte(&w, (uint8_t)(v & 0xFFu));
                    v >>= 8;
                }
            }
        }
    }
    {
        const uint16_t crc = w.crc;
        writer_byte(&w, (uint8_t)(crc & 0xFFu));
        writer_byte(&w, (uint8_t)(crc >> 8));
    }
    writer_flush(&w);
    out[w.length++] = '>';
    if (w.length < capacity) out[w.length] = '\0';
    return w.length;
}

/* ---- Receiving frames ---------------------------------------------------- */

/* Marks a decoder whose format is over the limit: no count ever matches. */
#define SIZE_REFUSED 0xFFu

static void decoder_restart(korvane_decoder *d)
{
    const uint16_t wanted = (uint16_t)(d->size + 3u);
    /* Room for one byte past the frame, so an over-long body never counts
     * as the right length; the block's 100-byte buffer caps it the same. */
    d->capacity = (uint8_t)(d->size == SIZE_REFUSED || wanted > KORVANE_DECODER_BUFFER
                            ? KORVANE_DECODER_BUFFER : wanted);
    d->length = 0u;
    d->phase = 0u;
    d->finished = 0u;
}

int8_t korvane_decoder_init(korvane_decoder *decoder, const char *format)
{
    const int16_t size = korvane_format_size(format);
    decoder->format = format;
    decoder->size = SIZE_REFUSED;
    if (size >= 0) decoder->size = (uint8_t)size;
    decoder_restart(decoder);
    return (int8_t)(size < 0 ? -1 : 0);
}

/* 6-bit value of a body character, or 0xFF for a skipped one. Ranges, not a
 * table, so that every code from 0x30 up decodes as on the block. */
static uint8_t sextet(uint8_t ch)
{
    if (ch >= 0x61u) return (uint8_t)((ch - 0x47u) & 0x3Fu);
    if (ch >= 0x41u) return (uint8_t)(ch - 0x41u);
    if (ch >= 0x30u) return (uint8_t)((ch + 4u) & 0x3Fu);
    if (ch == '+') return 62u;
    if (ch == '/') return 63u;
    return 0xFFu;
}

static void decode_char(korvane_decoder *d, uint8_t ch)
{
    uint8_t x;
    uint8_t len;
    uint8_t *buf = d->buffer;
    if (ch == '=' || d->finished) {
        d->finished = 1u;
        return;
    }
    x = sextet(ch);
    len = d->length;
    if (x == 0xFFu || len >= d->capacity) return;
    /* Each character completes the byte in progress and starts the next,
     * unless the byte it completes is the last the capacity allows. */
    switch (d->phase) {
    case 0u:
        buf[len] = (uint8_t)(x << 2);
        d->phase = 1u;
        break;
    case 1u:
        buf[len] = (uint8_t)(buf[len] | (x >> 4));
        d->length = (uint8_t)(len + 1u);
        if (d->length < d->capacity) buf[d->length] = (uint8_t)((x & 0x0Fu) << 4);
        d->phase = 2u;
        break;
    case 2u:
        buf[len] = (uint8_t)(buf[len] | (x >> 2));
        d->length = (uint8_t)(len + 1u);
        if (d->length < d->capacity) buf[d->length] = (uint8_t)((x & 0x03u) << 6);
        d->phase = 3u;
        break;
    default:
        buf[len] = (uint8_t)(buf[len] | x);
        d->length = (uint8_t)(len + 1u);
        d->phase = 0u;
        break;
    }
}

uint8_t korvane_decoder_put(korvane_decoder *decoder, uint8_t ch)
{
    if (ch == '<') {
        decoder_restart(decoder);
        return KORVANE_NOTHING;
    }
    if (ch == '>') {
        if (decoder->size != SIZE_REFUSED && decoder->length == (uint16_t)(decoder->size + 2u)) {
            uint16_t crc = KORVANE_CRC_START;
            uint16_t received;
            uint8_t i;
            for (i = 0u; i < decoder->size; ++i) crc = korvane_crc_update(crc, decoder->buffer[i]);
            received = (uint16_t)(decoder->buffer[decoder->size]
                                  | (uint16_t)((uint16_t)decoder->buffer[decoder->size + 1u] << 8));
            /* The decoder is left as it is: only "<" starts a new frame. */
            return crc == received ? KORVANE_FRAME_GOOD : KORVANE_FRAME_BAD_CRC;
        }
        /* A ">" at the wrong count ends nothing: it is a body character. */
        decode_char(decoder, ch);
        return KORVANE_FRAME_BAD_LENGTH;
    }
    decode_char(decoder, ch);
    return KORVANE_NOTHING;
}

/* The value of a field of `letter` at `field`, sign-extended for a signed
 * letter. */
static uint32_t field_value(char letter, const uint8_t *field)
{
    const uint8_t n = field_size(letter);
    uint32_t v = 0u;
    uint8_t i;
    if (big_endian(letter)) {
        for (i = 0u; i < n; ++i) v = (v << 8) | field[i];
    } else {
        const uint8_t *b = field + n;
        while (b != field) v = (v << 8) | *--b;
    }
    /* A negative field: its top bit copied into the bits above it. */
    if (is_signed(letter) && n < 4u && (v & ((uint32_t)1u << (8u * n - 1u))) != 0u)
        v |= ~(((uint32_t)1u << (8u * n)) - 1u);
    return v;
}

uint8_t korvane_decoder_values(const korvane_decoder *decoder, uint32_t *values)
{
    const uint8_t *in = decoder->buffer;
    uint8_t r = 0u;
    uint8_t k = 0u;
    const char *p;
    if (decoder->size == SIZE_REFUSED) return 0u;
    for (p = decoder->format; *p != '\0'; ++p) {
        uint8_t count = take_count(&p);
        const uint8_t n = field_size(*p);
        if (n == 0u) continue;
        for (; count > 0u; --count) {
            if (*p != '_') values[k++] = field_value(*p, in + r);
            r = (uint8_t)(r + n);
        }
    }
    return k;
}

uint32_t korvane_decoder_value(const korvane_decoder *decoder, uint8_t index)
{
    uint8_t r = 0u;
    const char *p;
    if (decoder->size == SIZE_REFUSED) return 0u;
    for (p = decoder->format; *p != '\0'; ++p) {
        const uint8_t count = take_count(&p);
        const uint8_t n = field_size(*p);
        if (n == 0u) continue;
        if (*p != '_') {
            if (index < count) return field_value(*p, decoder->buffer + r + index * n);
            index = (uint8_t)(index - count);
        }
        r = (uint8_t)(r + count * n);
    }
    return 0u;
}

uint8_t korvane_decoder_length(const korvane_decoder *decoder) { return decoder->length; }

int32_t korvane_value_signed(uint32_t value)
{
    /* Spelt out: converting an unsigned value above INT32_MAX is
     * implementation-defined in C. */
    if (value <= 0x7FFFFFFFu) return (int32_t)value;
    return (int32_t)(-(int32_t)(0xFFFFFFFFu - value) - 1);
}

uint32_t korvane_signed_value(int32_t value) { return (uint32_t)value; }

const uint8_t *korvane_decoder_bytes(const korvane_decoder *decoder) { return decoder->buffer; }

#ifndef KORVANE_DEVICE_NO_FLOAT
#include <string.h>

/* Float fields carry IEEE 754 single precision; refuse to build elsewhere. */
typedef char korvane_float_is_32_bits[sizeof(float) == 4u ? 1 : -1];

uint32_t korvane_float_bits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

float korvane_bits_float(uint32_t bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}
#endif
