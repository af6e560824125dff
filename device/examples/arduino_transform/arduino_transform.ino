// A device as an Arduino sketch. Copy korvane_device.h and korvane_device.c
// into this sketch's folder (beside this file), then build and upload.
//
// Block parameters to match: input format "wf" (a 16-bit number and a float
// from the diagram), output format "wwf": the number doubled, the reading of
// analog pin A0, and the float halved. Line: 115200 baud.
#include "korvane_device.h"

static korvane_decoder rx;
static const char kFromBlock[] = "wf";
static const char kToBlock[] = "wwf";

void setup() {
  Serial.begin(115200);
  korvane_decoder_init(&rx, kFromBlock);
}

void loop() {
  while (Serial.available() > 0) {
    if (korvane_decoder_put(&rx, (uint8_t)Serial.read()) != KORVANE_FRAME_GOOD) continue;
    uint32_t in[2];
    korvane_decoder_values(&rx, in);
    uint32_t out[3];
    out[0] = in[0] * 2u;
    out[1] = (uint32_t)analogRead(A0);
    out[2] = korvane_float_bits(korvane_bits_float(in[1]) / 2.0f);
    char frame[KORVANE_FRAME_LENGTH(8)];
    const uint8_t n = korvane_frame_build(kToBlock, out, frame, sizeof frame);
    Serial.write((const uint8_t *)frame, n);
  }
}
