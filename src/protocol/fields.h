// Type letters: one letter of a format string names one payload field.
// Lower case is little-endian, upper case big-endian; `_` is a pad byte;
// any other letter takes no byte and no port.
#pragma once

#include <cstdint>

// Largest payload a frame carries: payload and CRC fit 100 bytes.
inline constexpr int kPayloadMax = 98;
inline constexpr int kPayloadBuffer = kPayloadMax + 2;
// Longest frame on the line: "<", base64 of 100 bytes, ">".
inline constexpr int kFrameMax = 2 + 4 * ((kPayloadBuffer + 2) / 3);
// Longest port name or format string a parameter vector may carry.
inline constexpr int kStringMax = 99;

// Payload bytes of one letter: 1, 2, 4, or 0 for a letter outside the table.
int field_size(char letter);
// True for the letters that read or write a port (every sized letter but `_`).
bool field_takes_port(char letter);

// Writes the field of `letter` for the port value `value` at `out` (room for
// field_size bytes). Integer letters send v + 0.5 truncated toward zero in
// the letter's signed intermediate (16, 32 or 64 bits) and keep its low bits;
// NaN and values outside the intermediate send all zero bits.
void field_pack(char letter, double value, uint8_t *out);
// Reads the field of `letter` at `in` as a port value; integers are unsigned.
double field_unpack(char letter, const uint8_t *in);

// CRC of a payload from the frame's initial value.
uint16_t payload_crc(const uint8_t *payload, int size);
