// SPDX-License-Identifier: BSD-3-Clause
/*
 * Test firmware for korvane-avr's line: after reset it sends, without end
 * and as fast as its UART goes (BAUD, 115200 bit/s unless defined), the
 * cycle of the 63 characters from "0" then a line end, whether or not
 * anyone reads or answers. With STOP_AFTER defined, it stops after that
 * many characters: interrupts off, asleep for good. With EVEN_PARITY
 * defined, its characters carry an even parity bit (8E1).
 */
#ifndef F_CPU
#define F_CPU 16000000UL
#endif
#ifndef BAUD
#define BAUD 115200UL
#endif
#define BAUD_TOL 3

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <stdint.h>
#include <util/setbaud.h>

int main(void)
{
    uint8_t i = 0u;
#ifdef STOP_AFTER
    uint16_t left = STOP_AFTER;
#endif
    UBRR0H = UBRRH_VALUE;
    UBRR0L = UBRRL_VALUE;
#if USE_2X
    UCSR0A |= (uint8_t)(1u << U2X0);
#endif
#ifdef STOP_AFTER
    UCSR0B = (uint8_t)(1u << TXEN0);   /* a sender only */
#else
    UCSR0B = (uint8_t)((1u << RXEN0) | (1u << TXEN0));
#endif
    UCSR0C = (uint8_t)((1u << UCSZ01) | (1u << UCSZ00));
#ifdef EVEN_PARITY
    UCSR0C |= (uint8_t)(1u << UPM01);
#endif
    for (;;) {
        while (!(UCSR0A & (1u << UDRE0))) {
        }
        UDR0 = (uint8_t)(i < 63u ? '0' + i : '\n');
        i = (uint8_t)((i + 1u) & 63u);
#ifdef STOP_AFTER
        if (--left == 0u) {
            while (!(UCSR0A & (1u << TXC0))) {
            }
            cli();
            sleep_cpu();
        }
#endif
    }
}
