// SPDX-License-Identifier: BSD-3-Clause
/*
 * A device for an ATmega328P (16 MHz, as on an Arduino Uno) in plain C with
 * avr-libc: it answers every good frame from the block with a frame of its
 * own. Block parameters to match: input format "w" (a set-point the device
 * receives), output format "wb" (the set-point back, and a counter of the
 * frames the device accepted). Line: 115200 baud, 8 data bits, no parity.
 *
 * Build (korvane_device.c and .h beside this file, or -I to them):
 *   avr-gcc -mmcu=atmega328p -DF_CPU=16000000UL -Os -std=c99 \
 *       avr_uart.c korvane_device.c -o avr_uart.elf
 */
#ifndef F_CPU
#define F_CPU 16000000UL
#endif
#define BAUD 115200UL
/* 2.1 % off at 16 MHz with double speed, as every Uno runs it. */
#define BAUD_TOL 3

#include <avr/io.h>
#include <stdint.h>
#include <util/setbaud.h>

#include "korvane_device.h"

static void uart_init(void)
{
    UBRR0H = UBRRH_VALUE;
    UBRR0L = UBRRL_VALUE;
#if USE_2X
    UCSR0A |= (uint8_t)(1u << U2X0);
#else
    UCSR0A &= (uint8_t)~(1u << U2X0);
#endif
    UCSR0B = (uint8_t)((1u << RXEN0) | (1u << TXEN0));
    UCSR0C = (uint8_t)((1u << UCSZ01) | (1u << UCSZ00));
}

static uint8_t uart_ready(void) { return (uint8_t)(UCSR0A & (1u << RXC0)); }

static uint8_t uart_get(void) { return UDR0; }

static void uart_put(uint8_t ch)
{
    while (!(UCSR0A & (1u << UDRE0))) {
    }
    UDR0 = ch;
}

int main(void)
{
    static korvane_decoder rx;
    char frame[KORVANE_FRAME_LENGTH(3)];
    uint32_t setpoint = 0u;
    uint32_t answer[2];
    uint8_t accepted = 0u;

    uart_init();
    korvane_decoder_init(&rx, "w");
    for (;;) {
        uint8_t i;
        uint8_t n;
        if (!uart_ready()) continue;
        if (korvane_decoder_put(&rx, uart_get()) != KORVANE_FRAME_GOOD) continue;
        korvane_decoder_values(&rx, &setpoint);
        accepted = (uint8_t)(accepted + 1u);
        answer[0] = setpoint;
        answer[1] = accepted;
        n = korvane_frame_build("wb", answer, frame, (uint8_t)sizeof frame);
        for (i = 0u; i < n; ++i) uart_put((uint8_t)frame[i]);
    }
}
