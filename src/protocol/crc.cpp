// SPDX-License-Identifier: BSD-3-Clause
// The frame CRC: reflected CRC-16 with polynomial 0x1021, one table lookup a
// byte (the FCS-16 step of RFC 1662); a payload is taken eight bytes a step.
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

// kSlices[k][b]: the CRC of byte b followed by k zero bytes, from 0. The
// CRC is linear, so eight bytes are the xor of eight such lookups, which
// do not wait on each other as the byte-at-a-time steps do.
using Slices = std::array<std::array<uint16_t, 256>, 8>;

constexpr Slices make_slices() {
    Slices t{};
    t[0] = kTable;
    for (int k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<uint16_t>(kTable[t[k - 1][i] & 0xFFu] ^ (t[k - 1][i] >> 8));
    return t;
}

constexpr Slices kSlices = make_slices();

// The step itself, for the loop below: the exported name may be interposed
// by the dynamic linker, so a call to it would not be inlined.
inline uint16_t crc_step(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>(kTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8));
}

}  // namespace

extern "C" uint16_t base64comm_crc(uint16_t crc, uint8_t byte) { return crc_step(crc, byte); }

uint16_t payload_crc(const uint8_t *payload, int size) {
    uint16_t crc = KORVANE_CRC_INIT;
    int i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint8_t *p = payload + i;
        crc = static_cast<uint16_t>(kSlices[7][(p[0] ^ crc) & 0xFFu] ^ kSlices[6][p[1] ^ (crc >> 8)] ^
                                    kSlices[5][p[2]] ^ kSlices[4][p[3]] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^
                                    kSlices[1][p[6]] ^ kSlices[0][p[7]]);
    }
    for (; i < size; ++i) crc = crc_step(crc, payload[i]);
    return crc;
}
