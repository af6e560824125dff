// SPDX-License-Identifier: BSD-3-Clause
// Base64 stream coder: one character per call, either direction, over a
// buffer the caller owns (the steps are in base64_step.h).
#include "korvane.h"
#include "protocol/base64_step.h"

extern "C" {

void binarysource_init(binarysource *coder, uint8_t *buffer, uint16_t capacity) {
    base64_start(coder, buffer, capacity);
}

uint16_t binarysource_getlength(const binarysource *coder) { return coder->length; }

uint8_t binarysource_getnextbase64(binarysource *coder, char *out) { return base64_encode_step(coder, out); }

uint8_t binarysource_putnextbase64(binarysource *coder, uint8_t ch) { return base64_decode_step(coder, ch); }

}  // extern "C"
