// SPDX-License-Identifier: BSD-3-Clause
// A device as an Arduino sketch, for an Arduino Uno: it sends every good
// frame from the block back with the same values, the device the demo
// (scripts/demo.sh) expects on its port.
//
// Block parameters to match: input and output format "fw" (a float and a
// 16-bit number). Line: LINE_BAUD bit/s, LINE_CONFIG (8N1 unless built
// otherwise).
//
// Build: put korvane_device.h and korvane_device.c beside this file, then
// build and upload with the Arduino IDE or arduino-mk, or run it without a
// board under korvane-avr.
#include "korvane_device.h"

#ifndef LINE_BAUD
#define LINE_BAUD 115200
#endif
#ifndef LINE_CONFIG
#define LINE_CONFIG SERIAL_8N1
#endif

static korvane_decoder rx;
static const char kFormat[] = "fw";

void setup() {
  Serial.begin(LINE_BAUD, LINE_CONFIG);
  korvane_decoder_init(&rx, kFormat);
}

void loop() {
  while (Serial.available() > 0) {
    if (korvane_decoder_put(&rx, (uint8_t)Serial.read()) != KORVANE_FRAME_GOOD) continue;
    uint32_t values[2];
    korvane_decoder_values(&rx, values);
    char frame[KORVANE_FRAME_LENGTH(6)];
    const uint8_t n = korvane_frame_build(kFormat, values, frame, sizeof frame);
    Serial.write((const uint8_t *)frame, n);
  }
}
