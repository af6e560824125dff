// SPDX-License-Identifier: BSD-3-Clause
// The frame CRC behind a call (the steps are in crc_step.h).
#include "korvane.h"
#include "protocol/crc_step.h"
#include "protocol/fields.h"

extern "C" uint16_t base64comm_crc(uint16_t crc, uint8_t byte) { return crc_step(crc, byte); }

uint16_t payload_crc(const uint8_t *payload, int size) { return crc_of_payload(payload, size); }
