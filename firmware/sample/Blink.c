/* The sample application: it says GREETING on its UART when it starts,
   at the boot loader's 2400 baud 8N1, so that a host can tell that it
   runs, and then the TORVI's status LED on PB0 changes every 100 ms, so it
   blinks at 5 Hz. It sits in the application area from address 0, where
   the boot loader writes it and starts it. */
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <util/delay.h>

#define BAUD 2400
#include <util/setbaud.h>

#define LED_PIN PB0
#define HALF_PERIOD_MS 100

/* Without the boot loader's answer "TORVI" in it: a host that asks for the
   boot loader just as the application starts must not take the greeting
   for one. */
static const char GREETING[] PROGMEM = "BLINK 1.0 ready\r\n";

static void Greet(void)
{
    UBRRH = UBRRH_VALUE;
    UBRRL = UBRRL_VALUE;
#if USE_2X
    UCSRA = _BV(U2X);
#endif
    UCSRC = _BV(URSEL) | _BV(UCSZ1) | _BV(UCSZ0); /* 8 data bits, no parity, 1 stop bit */
    UCSRB = _BV(TXEN);
    for (const char* next = GREETING; pgm_read_byte(next) != '\0'; ++next) {
        while (!(UCSRA & _BV(UDRE))) {}
        UDR = pgm_read_byte(next);
    }
}

int main(void)
{
    Greet();
    DDRB |= _BV(LED_PIN);
    for (;;) {
        PORTB ^= _BV(LED_PIN);
        _delay_ms(HALF_PERIOD_MS);
    }
}
