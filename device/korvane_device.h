// SPDX-License-Identifier: BSD-3-Clause
/*
 * korvane_device: the device side of the korvane frame format, in portable
 * C99 for microcontrollers. Copy this header and korvane_device.c into an
 * Arduino sketch folder or a firmware project; nothing else is needed.
 *
 * No dynamic memory, no callbacks, no floating point (the float helpers at
 * the end are the only code that touches float, and they can be compiled
 * out). Correct where int is 16 bits. RAM: one korvane_decoder (about 110
 * bytes with the default payload limit) plus the frame buffers you give it.
 *
 * A frame on the line is "<", the base64 of the payload and its CRC-16 (low
 * byte first), then ">". The payload is laid out by a format string of type
 * letters, one field per letter, packed without gaps:
 *
 *   b      1 byte, unsigned             c      1 byte, signed
 *   w / W  2 bytes, unsigned, LE / BE   s / S  2 bytes, signed, LE / BE
 *   d / D  4 bytes, unsigned, LE / BE   i / I  4 bytes, signed, LE / BE
 *   f / F  4-byte IEEE float, LE / BE   _      1 zero byte, no value
 *   other letters: no byte, no value    (LE little endian, BE big endian)
 *
 * A count 1 to 98 right before a letter is that many fields of it in a row:
 * "w8f2b" is the fields of "wffffffffbb", which the block carries in three
 * ports of 1, 8 and 2 values. A count of 0, with a leading 0, above 98, or
 * with no letter of the table after it makes the format invalid.
 *
 * Values travel as uint32_t, one per value field (every sized letter but
 * `_`, a count's letter once per field), in field order: an integer field sends the low 8, 16 or 32 bits of
 * its value; an unsigned field receives that number, a signed field the
 * number sign-extended to 32 bits, so that korvane_value_signed gives the
 * int32_t the field holds (-128 to 127 for c, and so on). Signed values are
 * sent as korvane_signed_value(x): the same bytes as the block sends for x.
 * A float field carries the bit pattern of the float (see korvane_float_bits
 * / korvane_bits_float).
 *
 * Use the same format strings as the block: the device decodes with the
 * block's input format and encodes with its output format.
 */
#ifndef KORVANE_DEVICE_H
#define KORVANE_DEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest payload this build accepts, at most 98 (the block's limit).
 * Define it smaller before compiling korvane_device.c (and in every file
 * including this header) to save RAM in the decoder. */
#ifndef KORVANE_PAYLOAD_LIMIT
#define KORVANE_PAYLOAD_LIMIT 98
#endif
#if KORVANE_PAYLOAD_LIMIT > 98 || KORVANE_PAYLOAD_LIMIT < 0
#error "KORVANE_PAYLOAD_LIMIT must be between 0 and 98"
#endif

/* Characters of a frame carrying `payload` bytes: "<", base64 of the
 * payload and the two CRC bytes, ">". */
#define KORVANE_FRAME_LENGTH(payload) (2u + 4u * (((unsigned)(payload) + 4u) / 3u))
/* Longest frame of this build (138 characters for the default limit). */
#define KORVANE_FRAME_MAX KORVANE_FRAME_LENGTH(KORVANE_PAYLOAD_LIMIT)

/* Initial value of the frame CRC. */
#define KORVANE_CRC_START 0x43A6u

/* Decoder buffer: the payload, its CRC, and one byte more so that a body
 * longer than expected is seen as such, as the block's receiver sees it. */
#define KORVANE_DECODER_BUFFER \
    (KORVANE_PAYLOAD_LIMIT + 3 > 100 ? 100 : KORVANE_PAYLOAD_LIMIT + 3)

/* Results of korvane_decoder_put. */
#define KORVANE_NOTHING 0u      /* character taken; no frame ended */
#define KORVANE_FRAME_GOOD 1u   /* ">" ended a frame of the right length and CRC */
#define KORVANE_FRAME_BAD_CRC 2u /* ">" with the right length but a wrong CRC */
#define KORVANE_FRAME_BAD_LENGTH 3u /* ">" after the wrong number of bytes:
                                       no frame ends there, as on the block */

/* Payload bytes of a format, or -1 when they exceed KORVANE_PAYLOAD_LIMIT
 * or a count is invalid. */
int16_t korvane_format_size(const char *format);
/* Values a format carries (its fields of b c w W s S d D i I f F), or 0 for
 * an invalid format. */
uint8_t korvane_format_values(const char *format);

/* One step of the frame CRC (reflected CRC-16, polynomial 0x1021, no final
 * XOR); start from KORVANE_CRC_START. */
uint16_t korvane_crc_update(uint16_t crc, uint8_t byte);

/*
 * Builds the frame for `values` (korvane_format_values(format) of them) into
 * `out`, which has room for `capacity` characters. Returns the frame's
 * length, KORVANE_FRAME_LENGTH(size); a NUL follows it when there is room.
 * Returns 0, writing nothing, when the format is over the payload limit or
 * `out` is too small. `values` may be NULL for a format without values.
 */
uint8_t korvane_frame_build(const char *format, const uint32_t *values,
                            char *out, uint8_t capacity);

/*
 * Receiver of one link. Feed it every character from the line, in order,
 * with korvane_decoder_put; it follows the block's own receive rules:
 *   "<" starts a new frame; a ">" after exactly size + 2 decoded bytes tests
 *   the CRC; every other character, and a ">" after the wrong number of
 *   bytes, is a body character. "=" ends the body. Codes below 0x30 other
 *   than "+" and "/" (spaces, line ends) are skipped; codes from 0x30 up all
 *   decode, by ranges, whether or not they are base64 letters.
 * Only "<" restarts it, so a second ">" right after a good frame reports the
 * same frame again. Like the block, it decodes from the moment it is started,
 * before any "<".
 * The fields are private; the record is plain data, copied or zeroed freely.
 */
typedef struct korvane_decoder {
    const char *format;   /* not copied: must stay valid */
    uint8_t size;         /* payload bytes of the format */
    uint8_t capacity;     /* bytes the body may fill */
    uint8_t length;       /* complete bytes decoded */
    uint8_t phase;        /* position in the group of four characters */
    uint8_t finished;     /* "=" seen */
    uint8_t buffer[KORVANE_DECODER_BUFFER];
} korvane_decoder;

/* Starts a receiver for frames laid out by `format`. Returns 0, or -1 when
 * the format is over the payload limit (every ">" then reports a bad
 * length). */
int8_t korvane_decoder_init(korvane_decoder *decoder, const char *format);
/* Takes one character from the line; returns one of the KORVANE_ results. */
uint8_t korvane_decoder_put(korvane_decoder *decoder, uint8_t ch);
/* Unpacks the frame just reported good into `values` (one per value field)
 * and returns how many were written. Call it before feeding more: a "<"
 * starts overwriting the frame. */
uint8_t korvane_decoder_values(const korvane_decoder *decoder, uint32_t *values);
/* The value of value field `index` (from 0, in field order, a count's
 * fields one by one: in "w8f", index 1 is the first f) of the frame just
 * reported good, as korvane_decoder_values would write it; 0 past the last
 * field. Needs no array of all the values. */
uint32_t korvane_decoder_value(const korvane_decoder *decoder, uint8_t index);
/* A value of a signed field as the int32_t it holds, and an int32_t as the
 * value to send in a signed field; portable where a plain cast is not. */
int32_t korvane_value_signed(uint32_t value);
uint32_t korvane_signed_value(int32_t value);
/* Bytes decoded since the frame started: size + 2 when a ">" is tested. */
uint8_t korvane_decoder_length(const korvane_decoder *decoder);
/* The decoded bytes: payload, then CRC low and high byte. */
const uint8_t *korvane_decoder_bytes(const korvane_decoder *decoder);

#ifndef KORVANE_DEVICE_NO_FLOAT
/* The bit pattern a float field carries, and back (IEEE 754 single). */
uint32_t korvane_float_bits(float value);
float korvane_bits_float(uint32_t bits);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_DEVICE_H */
