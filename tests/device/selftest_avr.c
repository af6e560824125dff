// SPDX-License-Identifier: BSD-3-Clause
/* The transcript on an ATmega328P, out of its UART; the simulator prints
 * what the UART sends. Ends by sleeping with interrupts off, which ends the
 * simulation. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "selftest.h"

static void put(char c)
{
    while (!(UCSR0A & (1u << UDRE0))) {
    }
    UDR0 = (uint8_t)c;
}

int main(void)
{
    UCSR0B = (uint8_t)(1u << TXEN0);
    UCSR0C = (uint8_t)((1u << UCSZ01) | (1u << UCSZ00));
    selftest_run(put);
    cli();
    sleep_cpu();
    for (;;) {
    }
}
