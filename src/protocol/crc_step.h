// SPDX-License-Identifier: BSD-3-Clause
// The frame CRC's steps, inline for the transmit and receive paths: reflected
// CRC-16 with polynomial 0x1021, one table lookup a byte (the FCS-16 step of
// RFC 1662), and a payload eight bytes a step. The exported base64comm_crc
// and payload_crc are these same steps behind a call.
#pragma once

#include <array>
#include <cstdint>

#include "korvane.h"

namespace crc_detail {

constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i;
        for (int bit = 0; bit < 8; ++bit) v = (v & 1u) ? (v >> 1) ^ 0x8408u : v >> 1;
        table[i] = static_cast<uint16_t>(v);
    }
    return table;
}

// kSlices[k][b]: the CRC of byte b followed by k zero bytes, from 0; kSlices[0]
// is the byte table. The CRC is linear, so eight bytes are the xor of eight
// such lookups, which do not wait on each other as byte steps do.
using Slices = std::array<std::array<uint16_t, 256>, 8>;

constexpr Slices make_slices() {
    Slices t{};
    t[0] = make_table();
    for (int k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<uint16_t>(t[0][t[k - 1][i] & 0xFFu] ^ (t[k - 1][i] >> 8));
    return t;
}

inline constexpr Slices kSlices = make_slices();
static_assert(kSlices[0][1] == 0x1189 && kSlices[0][128] == 0x8408 && kSlices[0][255] == 0x0F78);

}  // namespace crc_detail

inline uint16_t crc_step(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>(crc_detail::kSlices[0][(crc ^ byte) & 0xFFu] ^ (crc >> 8));
}

// The CRC of `size` payload bytes from the frame's initial value.
inline uint16_t crc_of_payload(const uint8_t *payload, int size) {
    const auto &t = crc_detail::kSlices;
    uint16_t crc = KORVANE_CRC_INIT;
    int i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint8_t *p = payload + i;
        crc = static_cast<uint16_t>(t[7][(p[0] ^ crc) & 0xFFu] ^ t[6][p[1] ^ (crc >> 8)] ^ t[5][p[2]] ^ t[4][p[3]] ^
                                    t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; i < size; ++i) crc = crc_step(crc, payload[i]);
    return crc;
}
