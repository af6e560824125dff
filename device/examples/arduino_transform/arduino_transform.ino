// SPDX-License-Identifier: BSD-3-Clause
// A device as an Arduino sketch, for an Arduino Uno: it answers every good
// frame from the block with a frame of its own, computed from the values
// received, and counts the frames it accepted and rejected, so that the
// diagram can see how its line is doing.
//
// Block parameters to match: input format "wf" (a 16-bit number and a
// float from the diagram), output format "wfww":
//   the number doubled (its low 16 bits), the float halved,
//   the frames accepted so far, the frames rejected so far (a wrong CRC or
//   a wrong length: noise on the line, another format, another speed).
// Line: LINE_BAUD bit/s, LINE_CONFIG (8 data bits, no parity, 1 stop bit
// unless built otherwise: SERIAL_8E1 and the like).
//
// Build: put korvane_device.h and korvane_device.c beside this file, then
// build and upload with the Arduino IDE, or with arduino-mk (see the
// README's "Firmware in the loop"); or run it without a board under
// korvane-avr.
#include "korvane_device.h"

#ifndef LINE_BAUD
#define LINE_BAUD 115200
#endif
#ifndef LINE_CONFIG
#define LINE_CONFIG SERIAL_8N1
#endif

static korvane_decoder rx;
static const char kFromBlock[] = "wf";
static const char kToBlock[] = "wfww";
static uint16_t accepted;
static uint16_t rejected;

void setup() {
  Serial.begin(LINE_BAUD, LINE_CONFIG);
  korvane_decoder_init(&rx, kFromBlock);
}

void loop() {
  while (Serial.available() > 0) {
    const uint8_t result = korvane_decoder_put(&rx, (uint8_t)Serial.read());
    if (result == KORVANE_NOTHING) continue;
    if (result != KORVANE_FRAME_GOOD) {
      ++rejected;
      continue;
    }
    ++accepted;
    uint32_t in[2];
    korvane_decoder_values(&rx, in);
    uint32_t out[4];
    out[0] = (in[0] * 2u) & 0xFFFFu;
    out[1] = korvane_float_bits(korvane_bits_float(in[1]) / 2.0f);
    out[2] = accepted;
    out[3] = rejected;
    char frame[KORVANE_FRAME_LENGTH(10)];
    const uint8_t n = korvane_frame_build(kToBlock, out, frame, sizeof frame);
    Serial.write((const uint8_t *)frame, n);
  }
}
