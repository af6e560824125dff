// SPDX-License-Identifier: BSD-3-Clause
/* The exported header compiled as C99 with warnings as errors, and its
 * building blocks called from C. Exits 0 when every check holds. */
#include <scicos_block4.h>

#include "korvane.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    static SerialFIFO fifo;
    const uint8_t digits[] = "123456789";
    uint8_t byte = 'A';
    uint8_t body[3] = {'a', 'b', 'c'};
    uint8_t decoded[4] = {0, 0, 0, 0};
    char text[8];
    int n = 0;
    char ch;
    binarysource coder;
    uint16_t crc = 0;
    size_t i;
    void (*fnc)(scicos_block *, int) = korvane_fnc;

    for (i = 0; i < 9; ++i) crc = base64comm_crc(crc, digits[i]);
    check(crc == 0x2189, "CRC check value from 0");
    check(base64comm_crc(KORVANE_CRC_INIT, '1') == 0xE075, "CRC from the frame's initial value");

    SerialFIFOInit(&fifo);
    check(SerialFIFOWrite(&fifo, &byte) == 0, "queue write");
    byte = 0;
    check(SerialFIFORead(&fifo, &byte) == 0 && byte == 'A', "queue read");
    check(SerialFIFORead(&fifo, &byte) == -1, "queue empty");

    binarysource_init(&coder, body, 3);
    while (n < 7 && binarysource_getnextbase64(&coder, &ch) == BINARYSOURCE_DONE) text[n++] = ch;
    text[n] = '\0';
    check(strcmp(text, "YWJj") == 0, "encode abc");

    binarysource_init(&coder, decoded, sizeof decoded);
    for (i = 0; text[i]; ++i) binarysource_putnextbase64(&coder, (uint8_t)text[i]);
    check(binarysource_putnextbase64(&coder, '=') == BINARYSOURCE_END, "decode end");
    check(binarysource_getlength(&coder) == 3 && memcmp(decoded, "abc", 3) == 0, "decode abc");

    check(TaskCyclicc(NULL) == 0, "worker task");
    check(fnc != NULL, "computational function");
    /* The listing's length, whatever the machine has; a buffer of 1 gets its NUL. */
    text[0] = 'x';
    check(korvane_list_ports(text, 1) > 0 && text[0] == '\0', "serial device listing");
    return failures == 0 ? 0 : 1;
}
