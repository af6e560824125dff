// SPDX-License-Identifier: BSD-3-Clause
/*
 * A transcript of the device codec at work, printed through a character
 * output the caller gives: fixed frames, the CRC check value, and random
 * formats, values and noisy lines from a fixed seed. The same program built
 * for the host and for an AVR (int of 16 bits, run in a simulator) must print
 * the same transcript; the host build is tied to the library by the
 * GoogleTest suites.
 */
#include "selftest.h"

#include "korvane_device.h"

// Runs fixed, counted and pseudo-random formats through the device codec, printing either the
// resulting text or a hash of it. The sections share file state: the output function, the failure
// count, the random seed and the running hash. Mismatches found here go through fail, which both
// counts and prints them; the CRC and the hashes are just printed, so a change in those shows up
// by comparing transcripts. The random sections draw from one sequence, so their order and the
// number of draws are part of the expected output.
static void (*out_char)(char);
static uint16_t failures;

static void put_text(const char *s)
{
    while (*s != '\0') out_char(*s++);
}

// Prints the low digits * 4 bits of v, highest nibble first and with leading zeros: 400 with 4
// digits gives "0190". digits must not exceed 8, since a larger shift would pass the width of v.
static void put_hex(uint32_t v, uint8_t digits)
{
    while (digits > 0u) {
        const uint8_t nibble = (uint8_t)((v >> (4u * (digits - 1u))) & 0xFu);
        out_char("0123456789abcdef"[nibble]);
        --digits;
    }
}

/* xorshift32: the same sequence wherever int has 16 or 32 bits. */
static uint32_t seed = 2463534242u;

// The state must stay nonzero, because zero would map to itself for good. selftest_run does not
// reset it, so a second run in the same process continues the sequence and prints other hashes.
static uint32_t next_random(void)
{
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

/* FNV-1a over the bytes that a section produces. */
static uint32_t hash;

static void hash_byte(uint8_t b)
{
    hash ^= b;
    hash *= 16777619u;
}

// Takes the bytes by shifting, low byte first, so the hash does not depend on how the target
// stores a word in memory.
static void hash_word(uint32_t v)
{
    uint8_t i;
    for (i = 0u; i < 4u; ++i) {
        hash_byte((uint8_t)(v & 0xFFu));
        v >>= 8;
    }
}

// The message goes into the transcript itself, so a failing run also differs there. One frame may
// be counted several times, once for each wrong field.
static void fail(const char *what, const char *format)
{
    ++failures;
    put_text("FAIL ");
    put_text(what);
    put_text(" \"");
    put_text(format);
    put_text("\"\n");
}

/* Builds, then decodes what was built; both must agree. Returns the frame
 * length. */
static uint8_t round_trip(const char *format, const uint32_t *values, char *frame, uint8_t room)
{
    korvane_decoder d;
    uint32_t back[KORVANE_PAYLOAD_LIMIT];
    const uint8_t n = korvane_frame_build(format, values, frame, room);
    const uint8_t count = korvane_format_values(format);
    uint8_t i;
    uint8_t last = KORVANE_NOTHING;
    if (n == 0u) {
        fail("build", format);
        return 0u;
    }
    korvane_decoder_init(&d, format);
    for (i = 0u; i < n; ++i) last = korvane_decoder_put(&d, (uint8_t)frame[i]);
    if (last != KORVANE_FRAME_GOOD) {
        fail("decode", format);
        return n;
    }
    if (korvane_decoder_values(&d, back) != count) fail("count", format);
    // Works out what each value should come back as from its letter, independently of the decoder.
    // Float fields keep the full mask, so they are compared as raw bits and a NaN pattern needs no
    // special case.
    for (i = 0u; i < count; ++i) {
        /* Integer fields keep only their low bits; signed ones come back
         * sign-extended. */
        uint32_t mask = 0xFFFFFFFFu;
        uint8_t sign = 0u;
        uint8_t k = 0u;
        const char *p;
        uint32_t expected;
        for (p = format; *p != '\0'; ++p) {
            const char l = *p;
            const char one[2] = {l, '\0'};
            // Asks the codec about the letter alone, so that k counts just the letters that use a
            // value: in "b_b" the second b has k = 1. A digit would be taken as a letter without a
            // value, so formats with counts must not be passed here.
            if (korvane_format_values(one) == 0u) continue;
            if (k == i) {
                mask = (l == 'b' || l == 'c') ? 0xFFu : (l == 'w' || l == 'W' || l == 's' || l == 'S') ? 0xFFFFu
                                                                                                      : 0xFFFFFFFFu;
                sign = (uint8_t)(l == 'c' || l == 's' || l == 'S' || l == 'i' || l == 'I');
            }
            ++k;
        }
        expected = values[i] & mask;
        // The masked expression isolates the field's top bit. For s, 0xFFFF8000 is masked to
        // 0x8000, has that bit set and is extended back to 0xFFFF8000; 0x7FFF stays as it is.
        if (sign && (expected & ~(mask >> 1) & mask) != 0u) expected |= ~mask;
        if (back[i] != expected) fail("value", format);
    }
    return n;
}

static const char *const kFixedFormats[] = {"", "b", "wW", "bwd", "b_b", "w", "W", "D", "d", "f", "F",
                                            "csS", "iI"};
// Row i belongs to kFixedFormats[i], so both tables must change together, and a format here may
// use at most three values. 258 is 0x0102, whose two bytes differ, so w and W give different
// payloads.
static const uint32_t kFixedValues[][3] = {{0u, 0u, 0u},   {65u, 0u, 0u}, {258u, 258u, 0u}, {1u, 2u, 3u},
                                           {65u, 66u, 0u}, {513u, 0u, 0u}, {258u, 0u, 0u},  {258u, 0u, 0u},
                                           {0xFFFFFFFFu, 0u, 0u}, {0x3F800000u, 0u, 0u}, {0x3F800000u, 0u, 0u},
                                           {0xFFFFFFFBu, 0xFFFF8000u, 0x7FFFu}, {0xFFFFFFFBu, 0x80000000u, 0u}};

static void fixed_frames(void)
{
    char frame[KORVANE_FRAME_MAX + 1];
    uint8_t i;
    for (i = 0u; i < (uint8_t)(sizeof kFixedFormats / sizeof kFixedFormats[0]); ++i) {
        const uint8_t n = round_trip(kFixedFormats[i], kFixedValues[i], frame, (uint8_t)sizeof frame);
        uint8_t j;
        put_text("frame \"");
        put_text(kFixedFormats[i]);
        put_text("\" ");
        for (j = 0u; j < n; ++j) out_char(frame[j]);
        out_char('\n');
    }
}

/* Counts: "3w2_2c" builds the frame of "www__cc", and each value field
 * reads back by its index. */
static void count_frames(void)
{
    static const uint32_t values[5] = {0x1234u, 0xFFFFu, 7u, 0x80u, 0x7Fu};
    char counted[KORVANE_FRAME_MAX + 1];
    char spelled[KORVANE_FRAME_MAX + 1];
    korvane_decoder d;
    uint8_t i, n;
    n = korvane_frame_build("3w2_2c", values, counted, (uint8_t)sizeof counted);
    // Testing n first keeps two failed builds, both of length 0, from passing as equal.
    if (n == 0u || n != korvane_frame_build("www__cc", values, spelled, (uint8_t)sizeof spelled)) fail("count build", "3w2_2c");
    for (i = 0u; i < n; ++i)
        if (counted[i] != spelled[i]) fail("count frame", "3w2_2c");
    korvane_decoder_init(&d, "3w2_2c");
    for (i = 0u; i < n; ++i) korvane_decoder_put(&d, (uint8_t)counted[i]);
    put_text("counts ");
    for (i = 0u; i < 6u; ++i) {
        /* The c fields sign-extended; nothing past the last field. */
        static const uint32_t expected[6] = {0x1234u, 0xFFFFu, 7u, 0xFFFFFF80u, 0x7Fu, 0u};
        const uint32_t v = korvane_decoder_value(&d, i);
        if (v != expected[i]) fail("count value", "3w2_2c");
        put_hex(v, 8u);
        out_char(i < 5u ? ' ' : '\n');
    }
    // Formats the codec must refuse: 99 bytes exceed the payload limit, and "b0" ends in a digit
    // with no letter after it.
    if (korvane_format_size("99b") != -1 || korvane_format_size("b0") != -1) fail("count refused", "99b b0");
}

// The result is printed without being compared, so it leaves the failure count alone.
static void crc_check(void)
{
    const char *digits = "123456789";
    uint16_t crc = KORVANE_CRC_START;
    while (*digits != '\0') crc = korvane_crc_update(crc, (uint8_t)*digits++);
    put_text("crc ");
    put_hex(crc, 4u);
    out_char('\n');
}

// Writes at most 12 letters and the terminator, which sets the size of the callers' buffers: 16
// characters for the format and 12 values.
static void random_format(char *format)
{
    static const char kLetters[] = "bwWdDfF_xcsSiI";
    const uint8_t letters = (uint8_t)(next_random() % 13u);
    uint8_t i, n = 0u;
    int16_t size = 0;
    for (i = 0u; i < letters; ++i) {
        format[n] = kLetters[next_random() % (sizeof kLetters - 1u)];
        format[n + 1u] = '\0';
        // The format is tested after every added letter. On a refusal n is not advanced, so the
        // final terminator overwrites the refused letter and an accepted format remains.
        size = korvane_format_size(format);
        if (size < 0) break;
        ++n;
    }
    format[n] = '\0';
}

static void random_frames(uint16_t cases)
{
    char format[16];
    char frame[KORVANE_FRAME_MAX + 1];
    uint32_t values[12];
    uint16_t c;
    hash = 2166136261u;
    for (c = 0u; c < cases; ++c) {
        uint8_t i, n;
        random_format(format);
        // Fills all 12 values whatever the format uses, so the number of draws here does not
        // depend on it.
        for (i = 0u; i < 12u; ++i) values[i] = next_random();
        n = round_trip(format, values, frame, (uint8_t)sizeof frame);
        for (i = 0u; i < n; ++i) hash_byte((uint8_t)frame[i]);
    }
    put_text("random frames ");
    put_hex(cases, 4u);
    out_char(' ');
    put_hex(hash, 8u);
    out_char('\n');
}

/* Random lines of frames, damaged frames and noise through one decoder:
 * every result and every good frame's values go into the hash. */
static void noisy_lines(uint16_t lines)
{
    static const char kNoise[] = "<>=+/ \r\n,-.AZaz09:;?@[`{\x7f\x80\xff";
    char format[16];
    char frame[KORVANE_FRAME_MAX + 1];
    uint32_t values[12];
    uint16_t l;
    uint16_t good = 0u;
    korvane_decoder d;
    hash = 2166136261u;
    for (l = 0u; l < lines; ++l) {
        uint8_t piece;
        random_format(format);
        // Set up once per line, not per piece, so a cut frame or noise leaves its state for the
        // next piece to meet.
        korvane_decoder_init(&d, format);
        for (piece = 0u; piece < 6u; ++piece) {
            uint8_t i, n;
            const uint32_t kind = next_random() % 5u;
            for (i = 0u; i < 12u; ++i) values[i] = next_random();
            n = korvane_frame_build(format, values, frame, (uint8_t)sizeof frame);
            // The index runs from 1 to n - 2, so the first and last characters survive and the
            // damage falls between them. The remainder needs n above 2. Kinds 0 and 4 send the
            // frame unchanged.
            if (kind == 1u) frame[1u + next_random() % (uint32_t)(n - 2u)] ^= 0x11;
            // Keeps 0 to n - 1 characters, so at least the closing one is lost.
            if (kind == 2u) n = (uint8_t)(next_random() % n);
            if (kind == 3u) {
                n = (uint8_t)(next_random() % 20u);
                for (i = 0u; i < n; ++i) frame[i] = kNoise[next_random() % (sizeof kNoise - 1u)];
            }
            for (i = 0u; i < n; ++i) {
                const uint8_t r = korvane_decoder_put(&d, (uint8_t)frame[i]);
                hash_byte(r);
                if (r == KORVANE_FRAME_GOOD) {
                    // Reusing values as the output is fine: the frame is already built, and the
                    // array is refilled before the next build.
                    const uint8_t count = korvane_decoder_values(&d, values);
                    uint8_t k;
                    for (k = 0u; k < count; ++k) hash_word(values[k]);
                    ++good;
                }
            }
        }
    }
    put_text("noisy lines ");
    put_hex(lines, 4u);
    out_char(' ');
    put_hex(good, 4u);
    out_char(' ');
    put_hex(hash, 8u);
    out_char('\n');
}

// The output function must be set before the first section, since they all print through it.
// Returns the number of recorded mismatches, 0 when there were none.
uint16_t selftest_run(void (*put)(char))
{
    out_char = put;
    failures = 0u;
    crc_check();
    fixed_frames();
    count_frames();
    random_frames(400u);
    noisy_lines(200u);
    put_text(failures == 0u ? "selftest passed\n" : "selftest FAILED\n");
    return failures;
}
