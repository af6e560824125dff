// SPDX-License-Identifier: BSD-3-Clause
// The frame CRC: reflected CRC-16 with polynomial 0x1021, one table lookup a
// byte (the FCS-16 step of RFC 1662).
#include <array>

#include "korvane.h"
#include "protocol/fields.h"

namespace {

constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i;
        for (int bit = 0; bit < 8; ++bit) v = (v & 1u) ? (v >> 1) ^ 0x8408u : v >> 1;
        table[i] = static_cast<uint16_t>(v);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = make_table();
static_assert(kTable[1] == 0x1189 && kTable[128] == 0x8408 && kTable[255] == 0x0F78);

// The step itself, for the loop below: the exported name may be interposed
// by the dynamic linker, so a call to it would not be inlined.
inline uint16_t crc_step(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>(kTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8));
}

}  // namespace

extern "C" uint16_t base64comm_crc(uint16_t crc, uint8_t byte) { return crc_step(crc, byte); }

uint16_t payload_crc(const uint8_t *payload, int size) {
    uint16_t crc = KORVANE_CRC_INIT;
    for (int i = 0; i < size; ++i) crc = crc_step(crc, payload[i]);
    return crc;
}
