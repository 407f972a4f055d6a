/* The sample application: the TORVI's status LED on PB0 changes every
   100 ms, so it blinks at 5 Hz. It sits in the application area from
   address 0, where the boot loader writes it and starts it. */
#include <avr/io.h>
#include <util/delay.h>

#define LED_PIN PB0
#define HALF_PERIOD_MS 100

int main(void)
{
    DDRB |= _BV(LED_PIN);
    for (;;) {
        PORTB ^= _BV(LED_PIN);
        _delay_ms(HALF_PERIOD_MS);
    }
}
