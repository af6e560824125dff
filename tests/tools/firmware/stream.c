/*
 * Test firmware for korvane-avr's line: after reset it sends, without end
 * and as fast as its UART goes (115200 bit/s), the 64-character cycle
 * "0123...m" then a line end, whether or not anyone reads or answers.
 */
#ifndef F_CPU
#define F_CPU 16000000UL
#endif
#define BAUD 115200UL
#define BAUD_TOL 3

#include <avr/io.h>
#include <stdint.h>
#include <util/setbaud.h>

int main(void)
{
    uint8_t i = 0u;
    UBRR0H = UBRRH_VALUE;
    UBRR0L = UBRRL_VALUE;
#if USE_2X
    UCSR0A |= (uint8_t)(1u << U2X0);
#endif
    UCSR0B = (uint8_t)((1u << RXEN0) | (1u << TXEN0));
    UCSR0C = (uint8_t)((1u << UCSZ01) | (1u << UCSZ00));
    for (;;) {
        while (!(UCSR0A & (1u << UDRE0))) {
        }
        UDR0 = (uint8_t)(i < 63u ? '0' + i : '\n');
        i = (uint8_t)((i + 1u) & 63u);
    }
}
