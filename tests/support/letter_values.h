// SPDX-License-Identifier: BSD-3-Clause
// Port values and what each letter brings back of them after one trip
// through a frame, written out by hand for the unit, block and tool tests.
// Integer letters send floor(v + 0.5) when it fits their intermediate (16
// bits for b c, 32 for w W s S, 64 for d D i I) and 0 otherwise, keep its
// low bits, and receive them unsigned or sign-extended.
#pragma once

#include <cmath>
#include <limits>
#include <string>

namespace letter_values {

struct Row {
    double sent;
    // Received by the letter, and by its big-endian twin.
    double b, c, w, s, d, i;
};

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline const Row kRows[] = {
    //  sent        b    c     w       s        d            i
    {-0.5,         0,   0,    0,      0,       0,           0},
    {-0.51,        255, -1,   65535,  -1,      4294967295., -1},
    {-1,           255, -1,   65535,  -1,      4294967295., -1},
    {-1.5,         255, -1,   65535,  -1,      4294967295., -1},
    {-2.5,         254, -2,   65534,  -2,      4294967294., -2},
    {-3,           253, -3,   65533,  -3,      4294967293., -3},
    {2.5,          3,   3,    3,      3,       3,           3},
    {-128,         128, -128, 65408,  -128,    4294967168., -128},
    {127,          127, 127,  127,    127,     127,         127},
    {128,          128, -128, 128,    128,     128,         128},
    {-32768,       0,   0,    32768,  -32768,  4294934528., -32768},
    {65535,        0,   0,    65535,  -1,      65535,       65535},
    {2147483648.,  0,   0,    0,      0,       2147483648., -2147483648.},
    {-2147483648., 0,   0,    0,      0,       2147483648., -2147483648.},
    {kNaN,         0,   0,    0,      0,       0,           0},
    {kInf,         0,   0,    0,      0,       0,           0},
    {-kInf,        0,   0,    0,      0,       0,           0},
};

// Every value letter, in the order the tests lay them out in one format.
inline const std::string kValueLetters = "bcwWsSdDiIfF";

// What `letter` brings back of row.sent; floats come back as the nearest
// single-precision value (every value of the table is within its range).
inline double received(const Row &row, char letter) {
    switch (letter) {
        case 'b': return row.b;
        case 'c': return row.c;
        case 'w': case 'W': return row.w;
        case 's': case 'S': return row.s;
        case 'd': case 'D': return row.d;
        case 'i': case 'I': return row.i;
        default: return static_cast<double>(static_cast<float>(row.sent));
    }
}

// The same value, NaN equal to NaN.
inline bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace letter_values
